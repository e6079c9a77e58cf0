// A stand-in for Codex: `codex [<event>...]` fires the events given, then
// one event a line from standard input, running the hooks of hooks.json in
// its folder (CODEX_HOME, else ~/.codex). Like Codex it runs a hook only
// when config.toml trusts it: a [hooks.state."<hooks.json>:<event>:<group>:
// <handler>"] table whose trusted_hash is the digest of the hook's
// definition, worked out here from the file as Codex would. It ends with 3
// when any hook was untrusted.
#include <climits>
#include <cstdlib>
#include <map>

#include "agent_hooks.h"
#include "base/crypto.h"
#include "base/regex_instances.h"

namespace {

std::string snake(const std::string& camel) {
  std::string out;
  for (char c : camel) {
    if (std::isupper(static_cast<unsigned char>(c))) {
      if (!out.empty()) out += '_';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}

// The trust tables: key to hash. Keys and hashes are plain here (a quote or
// a backslash escaped); anything else is not trusted.
std::map<std::string, std::string> trust(const std::string& config) {
  std::map<std::string, std::string> out;
  static const std::regex header(
      R"re(^\s*\[\s*hooks\.state\.(?:"((?:[^"\\]|\\.)*)"|'([^']*)')\s*\]\s*$)re");
  static const std::regex hash(R"re(^\s*trusted_hash\s*=\s*"([^"]*)"\s*$)re");
  std::string key;
  size_t start = 0;
  while (start <= config.size()) {
    size_t end = config.find('\n', start);
    std::string line =
        config.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::smatch m;
    if (std::regex_match(line, m, header)) {
      key =
          m[1].matched ? std::regex_replace(m[1].str(), std::regex(R"(\\(.))"), "$1") : m[2].str();
    } else if (!line.empty() && line.find_first_not_of(" \t") != std::string::npos &&
               line[line.find_first_not_of(" \t")] == '[') {
      key.clear();
    } else if (!key.empty() && std::regex_match(line, m, hash)) {
      out[key] = m[1];
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = fakes::env("CODEX_HOME");
  if (dir.empty()) dir = base::join(fakes::env("HOME"), ".codex");
  char real[PATH_MAX];
  std::string source = base::join(::realpath(dir.c_str(), real) ? real : dir, "hooks.json");
  auto find = [&](const std::string& event) {
    std::vector<fakes::Hook> out;
    auto doc = nlohmann::ordered_json::parse(
        base::read_file(base::join(dir, "hooks.json")).value_or("{}"), nullptr, false);
    auto trusted = trust(base::read_file(base::join(dir, "config.toml")).value_or(""));
    if (doc.is_discarded() || !doc.contains("hooks") || !doc["hooks"].contains(event)) return out;
    auto& groups = doc["hooks"][event];
    for (size_t g = 0; g < groups.size(); ++g) {
      auto& handlers = groups[g]["hooks"];
      for (size_t h = 0; h < handlers.size(); ++h) {
        auto& hd = handlers[h];
        fakes::Hook hook;
        hook.command = hd.value("command", "");
        hook.timeout = hd.value("timeout", 600);
        // Keys sorted, no white space: the digest of the hook's definition.
        nlohmann::json def = {{"event_name", snake(event)},
                              {"hooks",
                               {{{"type", hd.value("type", "command")},
                                 {"command", hook.command},
                                 {"timeout", hook.timeout},
                                 {"async", hd.value("async", false)}}}}};
        std::string digest = "sha256:" + base::sha256_hex(def.dump());
        hook.where =
            source + ":" + snake(event) + ":" + std::to_string(g) + ":" + std::to_string(h);
        auto t = trusted.find(hook.where);
        hook.trusted = t != trusted.end() && t->second == digest;
        out.push_back(hook);
      }
    }
    return out;
  };
  return fakes::run(std::vector<std::string>(argv + 1, argv + argc), find);
}
