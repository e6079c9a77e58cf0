#include "qv/usage/records.h"

#include <dirent.h>

#include <algorithm>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "qv/usage/accounts.h"

namespace qv::usage {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Files of <StateDir>/usage named <prefix>*.json, in byte order of the path.
std::vector<std::string> listRecords(const Env& env, std::string_view prefix) {
  std::vector<std::string> out;
  const std::string dir = usageDir(env);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n.size() > prefix.size() + 5 && n.starts_with(prefix) && n.ends_with(".json"))
      out.push_back(base::join(dir, n));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// A key of the wrong type makes the record unreadable, as a strict decoder
// would; null reads as absent.
template <class T, class Check>
bool take(const json& o, const char* key, T& into, Check ok) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!ok(*it)) return false;
  into = it->get<T>();
  return true;
}

bool is_text(const json& v) {
  return v.is_string();
}
bool is_int(const json& v) {
  return v.is_number_integer();
}
bool is_num(const json& v) {
  return v.is_number();
}
bool is_bool(const json& v) {
  return v.is_boolean();
}

std::optional<Window> parseWindow(const json& w) {
  if (!w.is_object()) return std::nullopt;
  Window out;
  if (!take(w, "id", out.id, is_text) || !take(w, "kind", out.kind, is_text) ||
      !take(w, "label", out.label, is_text) || !take(w, "minutes", out.minutes, is_int) ||
      !take(w, "usedPercent", out.usedPercent, is_num) ||
      !take(w, "resetsAt", out.resetsAt, is_int) || !take(w, "reset", out.reset, is_bool))
    return std::nullopt;
  return out;
}

bool parseAccount(const json& j, std::optional<AccountInfo>& into) {
  auto it = j.find("account");
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_object()) return false;
  AccountInfo a;
  if (!take(*it, "id", a.id, is_text) || !take(*it, "label", a.label, is_text) ||
      !take(*it, "plan", a.plan, is_text))
    return false;
  into = std::move(a);
  return true;
}

}  // namespace

ojson toJSON(const Window& w) {
  ojson j;
  j["id"] = w.id;
  j["kind"] = w.kind;
  if (!w.label.empty()) j["label"] = w.label;
  j["minutes"] = w.minutes;
  j["usedPercent"] = w.usedPercent;
  if (w.resetsAt != 0) j["resetsAt"] = w.resetsAt;
  if (w.reset) j["reset"] = true;
  return j;
}

ojson toJSON(const AccountInfo& a) {
  ojson j;
  j["id"] = a.id;
  if (!a.label.empty()) j["label"] = a.label;
  if (!a.plan.empty()) j["plan"] = a.plan;
  return j;
}

namespace {
ojson windowsJSON(const std::vector<Window>& ws) {
  ojson out = ojson::array();
  for (const auto& w : ws) out.push_back(toJSON(w));
  return out;
}
}  // namespace

ojson toJSON(const Agent& a) {
  ojson j;
  j["agent"] = a.agent;
  j["state"] = a.state;
  if (!a.source.empty()) j["source"] = a.source;
  if (a.observedAt != 0) j["observedAt"] = a.observedAt;
  if (!a.plan.empty()) j["plan"] = a.plan;
  j["windows"] = windowsJSON(a.windows);
  if (a.account) j["account"] = toJSON(*a.account);
  if (!a.profile.empty()) j["profile"] = a.profile;
  return j;
}

ojson statuslineJSON(const Record& r) {
  ojson j;
  if (!r.configDir.empty()) j["configDir"] = r.configDir;
  j["observedAt"] = r.observedAt;
  j["windows"] = windowsJSON(r.windows);
  if (r.account) j["account"] = toJSON(*r.account);
  return j;
}

ojson pollJSON(const Record& r) {
  ojson j;
  j["agent"] = r.agent;
  if (!r.configDir.empty()) j["configDir"] = r.configDir;
  j["observedAt"] = r.observedAt;
  if (!r.plan.empty()) j["plan"] = r.plan;
  j["windows"] = windowsJSON(r.windows);
  if (r.account) j["account"] = toJSON(*r.account);
  return j;
}

std::optional<Record> readRecord(const std::string& path) {
  auto bytes = base::read_file(path);
  if (!bytes) return std::nullopt;
  json j = json::parse(*bytes, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  Record r;
  if (!take(j, "agent", r.agent, is_text) || !take(j, "configDir", r.configDir, is_text) ||
      !take(j, "observedAt", r.observedAt, is_int) || !take(j, "plan", r.plan, is_text) ||
      !parseAccount(j, r.account))
    return std::nullopt;
  if (auto it = j.find("windows"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& w : *it) {
      auto win = parseWindow(w);
      if (!win) return std::nullopt;
      r.windows.push_back(std::move(*win));
    }
  }
  if (r.windows.empty()) return std::nullopt;
  return r;
}

std::optional<Record> readPoll(const std::string& path) {
  return readRecord(path);
}

base::Status writeFile(const std::string& path, std::string_view bytes) {
  // Each write has a temporary name of its own: two writers of one record
  // (two status lines of a profile, the share and the command line) never
  // mix their bytes, and the last rename wins whole.
  return base::write_file_atomic(path, bytes, 0600);
}

std::string usageDir(const Env& env) {
  return base::join(env.StateDir, "usage");
}

std::string profileKey(std::string_view configDir) {
  if (configDir.empty()) return "default";
  return base::hex_encode(base::sha256(base::clean_path(configDir)).substr(0, 6));
}

std::string claudeFile(const std::string& stateDir, std::string_view configDir) {
  return base::join(base::join(stateDir, "usage"), "claude-" + profileKey(configDir) + ".json");
}

std::string pollFile(const std::string& agent, std::string_view configDir, const Env& env) {
  if (agent == "claude")
    return base::join(usageDir(env), "poll-claude-" + profileKey(configDir) + ".json");
  return base::join(usageDir(env), "poll-" + agent + ".json");
}

std::map<std::string, Record> polledClaude(const Env& env) {
  std::map<std::string, Record> out;
  for (const auto& path : listRecords(env, "poll-claude-"))
    if (auto r = readPoll(path)) out[r->configDir] = std::move(*r);
  return out;
}

std::string profileOf(std::string_view configDir) {
  while (configDir.size() > 1 && configDir.back() == '/') configDir.remove_suffix(1);
  if (configDir.empty()) return "";
  size_t slash = configDir.rfind('/');
  if (slash != std::string_view::npos && configDir.size() > 1) configDir.remove_prefix(slash + 1);
  return std::string(configDir);
}

std::vector<Agent> readClaude(const Env& env) {
  std::vector<Agent> out;
  auto polls = polledClaude(env);
  std::vector<std::string> seen;
  auto finish = [&](Agent a, const std::string& configDir) {
    a.agent = "claude";
    a.state = "ok";
    a.profile = profileOf(configDir);
    a.configDir = configDir;
    if (!a.account) a.account = ClaudeAccount(env.Home, configDir);
    if (a.account) a.plan = a.account->plan;
    out.push_back(std::move(a));
  };
  for (const auto& path : listRecords(env, "claude-")) {
    auto rec = readRecord(path);
    if (!rec) continue;
    Agent a;
    a.source = "statusline";
    a.observedAt = rec->observedAt;
    a.windows = std::move(rec->windows);
    a.account = std::move(rec->account);
    if (auto p = polls.find(rec->configDir);
        p != polls.end() && p->second.observedAt > a.observedAt) {
      a.source = "poll";
      a.observedAt = p->second.observedAt;
      a.windows = p->second.windows;
      if (p->second.account) a.account = p->second.account;
    }
    seen.push_back(rec->configDir);
    finish(std::move(a), rec->configDir);
  }
  for (auto& [configDir, rec] : polls) {
    if (std::find(seen.begin(), seen.end(), configDir) != seen.end()) continue;
    Agent a;
    a.source = "poll";
    a.observedAt = rec.observedAt;
    a.windows = rec.windows;
    a.account = rec.account;
    finish(std::move(a), configDir);
  }
  return out;
}

void expire(std::vector<Agent>& agents, int64_t now) {
  for (auto& a : agents)
    for (auto& w : a.windows)
      if (w.resetsAt > 0 && w.resetsAt <= now) {
        w.usedPercent = 0;
        w.reset = true;
      }
}

}  // namespace qv::usage
