#include "qv/usage/chains.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "base/fs.h"
#include "qv/usage/records.h"

namespace qv::usage {

namespace {

using json = nlohmann::json;

size_t skipSpace(std::string_view t, size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

// The end of the string token that begins at i (its opening quote).
std::optional<size_t> skipString(std::string_view t, size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return std::nullopt;
}

// The end of the JSON value that begins at i. The text is known to parse.
std::optional<size_t> skipValue(std::string_view t, size_t i) {
  if (i >= t.size()) return std::nullopt;
  if (t[i] == '"') return skipString(t, i);
  if (t[i] != '{' && t[i] != '[') {
    while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' &&
           t[i] != '\t' && t[i] != '\n' && t[i] != '\r')
      ++i;
    return i;
  }
  int depth = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c == '"') {
      auto end = skipString(t, i);
      if (!end) return std::nullopt;
      i = *end - 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return std::nullopt;
}

// Calls `member` with each member's decoded key and the span of its value,
// for the object that begins at i.
template <class F>
bool eachMember(std::string_view t, size_t i, F member) {
  i = skipSpace(t, i);
  if (i >= t.size() || t[i] != '{') return false;
  i = skipSpace(t, i + 1);
  if (i < t.size() && t[i] == '}') return true;
  while (i < t.size()) {
    auto keyEnd = skipString(t, i);
    if (!keyEnd) return false;
    std::string key = json::parse(t.substr(i, *keyEnd - i)).get<std::string>();
    i = skipSpace(t, *keyEnd);
    if (i >= t.size() || t[i] != ':') return false;
    i = skipSpace(t, i + 1);
    auto end = skipValue(t, i);
    if (!end) return false;
    member(key, i, *end);
    i = skipSpace(t, *end);
    if (i < t.size() && t[i] == '}') return true;
    if (i >= t.size() || t[i] != ',') return false;
    i = skipSpace(t, i + 1);
  }
  return false;
}

// Raw JSON laid out with two blanks a level, its first line where it stands
// and the others `depth` levels in. Strings and numbers stay as written.
std::string indentRaw(std::string_view t, int depth) {
  std::string out;
  auto newline = [&](int d) { out += "\n" + std::string(static_cast<size_t>(2 * d), ' '); };
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '"') {
      size_t end = skipString(t, i).value_or(t.size());
      out.append(t.substr(i, end - i));
      i = end - 1;
    } else if (c == '{' || c == '[') {
      size_t next = skipSpace(t, i + 1);
      if (next < t.size() && (t[next] == '}' || t[next] == ']')) {
        out += c;
        out += t[next];
        i = next;
        continue;
      }
      out += c;
      newline(++depth);
    } else if (c == '}' || c == ']') {
      newline(--depth);
      out += c;
    } else if (c == ',') {
      out += ',';
      newline(depth);
    } else if (c == ':') {
      out += ": ";
    } else {
      out += c;
    }
  }
  return out;
}

std::string quoted(const std::string& s) {
  return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string ChainsFile(const std::string& folder) {
  return base::join(folder, "statusline.json");
}

std::map<std::string, Chain> ReadChains(const std::string& folder) {
  std::map<std::string, Chain> out;
  auto text = base::read_file(ChainsFile(folder));
  if (!text) return out;
  json j = json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return out;
  std::string_view t = *text;
  eachMember(t, 0, [&](const std::string& key, size_t from, size_t to) {
    const json& v = j[key];
    if (!v.is_object()) return;
    Chain c;
    if (auto cmd = v.find("command"); cmd != v.end() && cmd->is_string()) c.Command = *cmd;
    if (auto at = v.find("installedAt"); at != v.end() && at->is_number_integer())
      c.InstalledAt = at->get<int64_t>();
    eachMember(t.substr(0, to), from, [&](const std::string& k, size_t a, size_t b) {
      if (k == "previous") c.Previous = std::string(t.substr(a, b - a));
    });
    out[key] = c;
  });
  return out;
}

base::Status WriteChains(const std::string& folder, const std::map<std::string, Chain>& chains) {
  const std::string path = ChainsFile(folder);
  if (chains.empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return base::fail(base::sys_error(errno, "removing " + path));
    return {};
  }
  std::string text = "{";
  bool first = true;
  for (auto& [key, c] : chains) {
    std::string previous = c.Previous.empty() ? "null" : c.Previous;
    if (!json::accept(previous)) return base::fail("the status line to keep is not valid JSON");
    text += first ? "\n  " : ",\n  ";
    first = false;
    text += quoted(key) + ": {\n    \"previous\": " + indentRaw(previous, 2);
    if (!c.Command.empty()) text += ",\n    \"command\": " + quoted(c.Command);
    text += ",\n    \"installedAt\": " + std::to_string(c.InstalledAt) + "\n  }";
  }
  text += "\n}\n";
  if (auto r = base::make_dirs(folder, 0700); !r) return r;
  return writeFile(path, text);
}

}  // namespace qv::usage
