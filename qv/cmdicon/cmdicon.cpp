#include "qv/cmdicon/cmdicon.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "base/agents/kinds.h"
#include "base/html_escape.h"
#include "base/utf8_text.h"

extern "C" {
extern const char qv_cmdicon_registry[];
extern const char qv_cmdicon_registry_end[];
extern const char qv_cmdicon_paths[];
extern const char qv_cmdicon_paths_end[];
}

namespace qv::cmdicon {
namespace {

struct Entry {
  std::string icon;
  std::string label;
  std::string category;
};

struct Registry {
  int icons_version = 0;
  std::unordered_map<std::string, std::string> titles;  // icon id -> title
  std::unordered_map<std::string, std::string> paths;   // icon id -> path data
  std::vector<Entry> entries;
  std::unordered_map<std::string, size_t> index;  // match name -> entry
  base::Status status;
};

// A constant set of words, in order (checked when compiled) for a binary
// search: nothing is built when the program starts.
template <size_t N>
struct Words {
  consteval Words(const std::string_view (&w)[N]) {
    std::ranges::copy(w, words.begin());
    if (!std::ranges::is_sorted(words)) throw "the words are not in order";
  }
  bool contains(std::string_view w) const { return std::ranges::binary_search(words, w); }
  std::array<std::string_view, N> words{};
};

constexpr Words kWrappers({"bun",    "bunx", "caffeinate", "deno", "doas", "env",  "node", "nodejs",
                           "nohup",  "npm",  "npx",        "perl", "php",  "pipx", "pnpm", "pnpx",
                           "python", "ruby", "sudo",       "time", "uv",   "uvx",  "yarn"});
constexpr Words kSubcommands({"--", "dlx", "exec", "run", "tool", "x"});
const char* const kScriptSuffixes[] = {".js", ".mjs", ".cjs", ".ts", ".py", ".rb", ".pl", ".php"};

const RE2& version_number() {
  static const RE2 re(R"(^\d+(\.\d+)+$)");
  return re;
}
const RE2& version_suffix() {
  static const RE2 re(R"(^(.*[a-z+])[-_v]?\d+(\.\d+)*$)");
  return re;
}
const RE2& icon_id() {
  static const RE2 re(R"(^[a-z0-9-]{1,40}$)");
  return re;
}

Registry decode() {
  Registry r;
  try {
    auto reg = nlohmann::json::parse(qv_cmdicon_registry, qv_cmdicon_registry_end);
    auto paths = nlohmann::json::parse(qv_cmdicon_paths, qv_cmdicon_paths_end);
    r.icons_version = reg.at("iconsVersion").get<int>();
    for (const auto& [id, icon] : reg.at("icons").items()) {
      if (icon.contains("title")) r.titles[id] = icon.at("title").get<std::string>();
    }
    for (const auto& [id, d] : paths.items()) r.paths[id] = d.get<std::string>();
    for (const auto& e : reg.at("commands")) {
      r.entries.push_back({e.at("icon").get<std::string>(), e.at("label").get<std::string>(),
                           e.value("category", std::string())});
    }
    size_t i = 0;
    for (const auto& e : reg.at("commands")) {
      for (const auto& m : e.at("match")) r.index.emplace(m.get<std::string>(), i);
      ++i;
    }
  } catch (const std::exception& ex) {
    Registry failed;
    failed.status = base::fail(ex.what());
    return failed;
  }
  return r;
}

const Registry& registry() {
  static const Registry r = decode();
  return r;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

const Entry* lookup(std::string_view name) {
  const auto& r = registry();
  auto it = r.index.find(std::string(name));
  if (it != r.index.end()) return &r.entries[it->second];
  std::string stem;
  if (RE2::FullMatch(name, version_suffix(), &stem)) {
    it = r.index.find(stem);
    if (it != r.index.end()) return &r.entries[it->second];
  }
  return nullptr;
}

std::string clean_label(std::string_view name) {
  std::string out;
  for (char c : name) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                c == '+' || c == '-';
    if (keep) out += c;
  }
  if (out.size() > 40) out.resize(40);
  return out;
}

}  // namespace

base::Status Load() {
  return registry().status;
}

int IconsVersion() {
  return registry().icons_version;
}

std::string Normalize(std::string_view command) {
  auto b = command.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return "";
  auto e = command.find_last_not_of(" \t\r\n\v\f");
  std::string_view s = command.substr(b, e - b + 1);
  auto slash = s.find_last_of("/\\");
  if (slash != std::string_view::npos) s = s.substr(slash + 1);
  std::string name = base::ascii_lower(s);
  if (!name.empty() && name[0] == '-') name.erase(0, 1);
  if (ends_with(name, ".exe")) name.resize(name.size() - 4);
  return name;
}

bool IsWrapper(std::string_view command) {
  std::string name = Normalize(command);
  if (kWrappers.contains(name)) return true;
  std::string stem;
  return RE2::FullMatch(name, version_suffix(), &stem) && kWrappers.contains(stem);
}

namespace internal {

std::optional<std::string> lookup_label(std::string_view name) {
  const Entry* e = lookup(name);
  if (!e) return std::nullopt;
  return e->label;
}

std::string candidate(std::string_view arg) {
  std::string a(arg);
  std::replace(a.begin(), a.end(), '\\', '/');
  std::string name;
  constexpr std::string_view kModules = "node_modules/";
  if (auto pos = a.rfind(kModules); pos != std::string::npos) {
    std::string rest = a.substr(pos + kModules.size());
    auto slash = rest.find('/');
    name = rest.substr(0, slash);
    if (!name.empty() && name[0] == '@' && slash != std::string::npos) {
      std::string second = rest.substr(slash + 1);
      name = second.substr(0, second.find('/'));
    }
  } else {
    if (!a.empty() && a[0] == '@') {
      if (auto slash = a.find('/'); slash != std::string::npos) a.erase(0, slash + 1);
    }
    auto last = a.rfind('/');
    name = last == std::string::npos ? a : a.substr(last + 1);
  }
  if (auto at = name.find('@', 1); at != std::string::npos && !name.empty()) name.resize(at);
  name = base::ascii_lower(name);
  for (const char* suffix : kScriptSuffixes) {
    if (ends_with(name, suffix)) {
      name.resize(name.size() - std::string_view(suffix).size());
      break;
    }
  }
  if (name.empty() || !lookup(name) || kWrappers.contains(name)) return "";
  return name;
}

std::string target(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-m" && i + 1 < args.size()) return candidate(args[i + 1]);
    if (a == "-e" || a == "-c" || a == "-p" || a == "--eval" || a == "--print") return "";
    if ((!a.empty() && a[0] == '-') || kSubcommands.contains(a)) continue;
    if (a.find('=') != std::string::npos && a.find('/') == std::string::npos) continue;
    return candidate(a);
  }
  return "";
}

}  // namespace internal

Resolved Resolve(std::string_view agent, std::string_view command, const ArgSource& args) {
  const auto& r = registry();
  if (!agent.empty()) {
    auto it = r.index.find(std::string(agent));
    if (it != r.index.end()) return {r.entries[it->second].icon, std::string(agent)};
  }
  std::string name = Normalize(command);
  if (name.empty()) return {};
  if (RE2::FullMatch(name, version_number())) {
    const std::string_view versioned = base::agents::kClaude.id;
    const Entry* e = lookup(std::string(versioned));
    return {e ? e->icon : "generic", std::string(versioned)};
  }
  const Entry* entry = lookup(name);
  if (args && IsWrapper(name)) {
    std::string t = internal::target(args());
    if (!t.empty()) {
      const Entry* te = lookup(t);
      return {te ? te->icon : "generic", t};
    }
  }
  return {entry ? entry->icon : "generic", clean_label(name)};
}

std::optional<std::string> SVG(std::string_view id) {
  if (!RE2::FullMatch(id, icon_id())) return std::nullopt;
  const auto& r = registry();
  auto path = r.paths.find(std::string(id));
  if (path == r.paths.end()) return std::nullopt;
  auto title = r.titles.find(std::string(id));
  std::string t = title != r.titles.end() ? title->second : std::string(id);
  return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="currentColor"><title>)" +
         base::html_escape(t) + R"(</title><path d=")" + path->second + "\"/></svg>\n";
}

}  // namespace qv::cmdicon
