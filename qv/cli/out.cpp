#include "qv/cli/out.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/wire/error.h"

namespace qv::cli {

bool colourWanted(bool terminal, const char* noColor) {
  return terminal && (noColor == nullptr || *noColor == '\0');
}

bool onTerminal(std::FILE* stream) {
  return stream && ::isatty(::fileno(stream)) == 1;
}

std::optional<std::string> readLine(std::FILE* in) {
  std::string line;
  int ch;
  bool any = false;
  while ((ch = std::fgetc(in)) != EOF) {
    any = true;
    if (ch == '\n') return line;
    if (line.size() < 4096) line.push_back(static_cast<char>(ch));
  }
  if (!any) return std::nullopt;
  return line;
}

bool colourOn(std::FILE* stream) {
  return colourWanted(onTerminal(stream), std::getenv("NO_COLOR"));
}

const Palette& colours(std::FILE* stream) {
  return colourOn(stream) ? kColours : kNoColours;
}

bool hasJSON(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--json") != args.end();
}

std::string jsonLine(const nlohmann::json& value) {
  // nlohmann::json keeps object keys sorted; an ordered value is re-read into it.
  std::string text =
      nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  // Outside strings JSON has no "<", ">" or "&", so every one found is inside a string.
  for (char c : text) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void die(bool json, nlohmann::json answer, std::string_view text) {
  std::fflush(stdout);
  if (json) {
    if (!answer.is_object()) answer = nlohmann::json::object();
    base::records::write_into(answer, base::wire::CommandFailed{.error = std::string(text)});
    std::string line = jsonLine(answer) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  } else {
    std::string line = "  " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  throw Exit{1};
}

void die(const std::vector<std::string>& args, std::string_view text, nlohmann::json fields) {
  die(hasJSON(args), std::move(fields), text);
}

std::string joined(const std::vector<std::string>& words, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += sep;
    out += words[i];
  }
  return out;
}

void put(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void failText(std::string_view text) {
  std::fflush(stdout);
  std::string line = std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  throw Exit{1};
}

}  // namespace qv::cli
