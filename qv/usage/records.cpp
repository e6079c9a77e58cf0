#include "qv/usage/records.h"

#include <dirent.h>

#include <algorithm>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "base/record.h"
#include "base/wire/usage.h"
#include "qv/usage/accounts.h"

// A window as the share writes it and its readings keep it
// (base/wire/usage.h).
template <>
struct base::records::Decl<qv::usage::Window> {
  using R = qv::usage::Window;
  static constexpr auto fields = std::tuple_cat(base::wire::usage_window_fields<R>(),
                                                base::wire::usage_window_more_fields<R>());
};

template <>
struct base::records::Decl<qv::usage::AccountInfo> {
  static constexpr auto fields = base::wire::usage_account_fields<qv::usage::AccountInfo>();
};

// configDir stays out: it is the reading's own.
template <>
struct base::records::Decl<qv::usage::Agent> {
  static constexpr auto fields = base::wire::usage_agent_share_fields<qv::usage::Agent>();
};

// A status-line record has no agent and no plan; a poll record has both.
template <>
struct base::records::Decl<qv::usage::Record> {
  using R = qv::usage::Record;
  static constexpr auto fields =
      std::tuple{omit_empty("agent", &R::agent),          omit_empty("configDir", &R::configDir),
                 defaulted("observedAt", &R::observedAt), omit_empty("plan", &R::plan),
                 defaulted("windows", &R::windows),       omit_empty("account", &R::account)};
};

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

}  // namespace

ojson toJSON(const Window& w) {
  return base::records::write(w);
}

ojson toJSON(const AccountInfo& a) {
  return base::records::write(a);
}

ojson toJSON(const Agent& a) {
  return base::records::write(a);
}

ojson toJSON(const Record& r) {
  return base::records::write(r);
}

std::optional<Record> readRecord(const std::string& path) {
  auto bytes = base::read_file(path);
  if (!bytes) return std::nullopt;
  // A key of the wrong type makes the record unreadable, as a strict decoder
  // would; null reads as absent.
  auto r = base::records::read<Record>(json::parse(*bytes, nullptr, false), base::records::kStrict);
  if (!r || r->windows.empty()) return std::nullopt;
  return std::move(*r);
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
