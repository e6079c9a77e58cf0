// A stand-in for Kimi Code: `kimi [<event>...]` fires the events given, then
// one event a line from standard input, running the hooks of the
// [[hooks]] tables in config.toml in its folder (KIMI_CODE_HOME, else
// ~/.kimi-code) whose event matches.
#include <map>

#include "agent_hooks.h"
#include "base/regex_instances.h"

namespace {

// A TOML string as the tables write it: basic (its escapes undone) or literal.
std::string unquote(const std::string& v) {
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return v.substr(1, v.size() - 2);
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return v;
  std::string out;
  for (size_t i = 1; i + 1 < v.size(); ++i) {
    if (v[i] != '\\') {
      out += v[i];
      continue;
    }
    char e = v[++i];
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'x':
        out += static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16));
        i += 2;
        break;
      default:
        out += e;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = fakes::env("KIMI_CODE_HOME");
  if (dir.empty()) dir = base::join(fakes::env("HOME"), ".kimi-code");
  auto find = [&](const std::string& event) {
    static const std::regex key(R"re(^\s*(\w+)\s*=\s*(.*?)\s*$)re");
    std::vector<fakes::Hook> out;
    std::string text = base::read_file(base::join(dir, "config.toml")).value_or("");
    bool inHooks = false;
    std::map<std::string, std::string> table;
    auto done = [&] {
      if (inHooks && unquote(table["event"]) == event) {
        fakes::Hook h;
        h.command = unquote(table["command"]);
        if (table.count("timeout")) h.timeout = std::stoi(table["timeout"]);
        out.push_back(h);
      }
      table.clear();
    };
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      std::string line =
          text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      std::smatch m;
      size_t lead = line.find_first_not_of(" \t");
      if (lead != std::string::npos && line[lead] == '[') {
        done();
        inHooks = line.find("[[hooks]]") != std::string::npos;
      } else if (std::regex_match(line, m, key)) {
        table[m[1]] = m[2];
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
    done();
    return out;
  };
  return fakes::run(std::vector<std::string>(argv + 1, argv + argc), find);
}
