#include "qv/cli/share/name_session.h"

#include <optional>

#include "qv/cli/flags.h"
#include "qv/cli/out.h"
#include "qv/mux/mux.h"

namespace qv::cli {

namespace {

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n\v\f") - b + 1);
}

}  // namespace

std::string askName(std::FILE* in, std::FILE* out, const std::string& fallback) {
  const Palette& c = colours(out);
  std::fprintf(out,
               "\n  %snothing running here yet \u2014 name the session, or Enter for %s%s%s%s\n",
               c.dim, c.reset, c.cyan, fallback.c_str(), c.reset);
  std::string name = fallback;
  for (;;) {
    std::fprintf(out, "  %s\u25b8%s ", c.cyan, c.reset);
    std::fflush(out);
    std::string line;
    bool ended = true;
    for (int ch; (ch = std::fgetc(in)) != EOF;) {
      if (ch == '\n') {
        ended = false;
        break;
      }
      if (line.size() < 4096) line.push_back(static_cast<char>(ch));
    }
    line = trim(line);
    if (line.empty()) break;
    if (mux::ValidName(line)) {
      name = line;
      break;
    }
    std::fprintf(out, "  %sletters, digits, - and _ only%s\n", c.yellow, c.reset);
    if (ended) break;
  }
  std::fputs("\n", out);
  std::fflush(out);
  return name;
}

std::string nameSession(const std::vector<std::string>& args, const std::string& session,
                        bool given) {
  // A console, not any character device: /dev/null answers nobody.
  if (given || !onTerminal(stdin) || !onTerminal(stdout)) return session;
  std::string command = flagValue(args, "--command").value_or("");
  std::string choice = flagValue(args, "--mux").value_or("auto");
  if (choice == "none") return session;
  auto m = mux::Resolve(mux::Background(), choice, command);
  if (!m || (*m)->ID() == "none" || (*m)->HasSession(mux::Background(), session)) return session;
  return askName(stdin, stdout, session);
}

}  // namespace qv::cli
