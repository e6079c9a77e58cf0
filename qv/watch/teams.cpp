// Claude agent teams: reading their configurations and teammates'
// arguments, and marking each Claude pane with its place in a team.
#include "qv/watch/teams.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "base/fs.h"
#include "qv/watch/record_fields.h"
#include "qv/watch/watcher.h"

namespace qv::watch {

namespace {

constexpr size_t kTeamEntries = 64;
constexpr off_t kConfigLimit = 1 << 20;
constexpr auto kArgsAgain = std::chrono::seconds(30);

std::optional<TeamConfig> readConfig(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kConfigLimit)
    return std::nullopt;
  auto body = base::read_file(path);
  if (!body) return std::nullopt;
  auto j = nlohmann::json::parse(*body, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  // Loose, but for the member list: it and each member must be what they are.
  auto c = base::records::read<TeamConfig>(j);
  if (!c) return std::nullopt;
  if (auto m = j.find("members"); m != j.end() && !m->is_null()) {
    if (!m->is_array()) return std::nullopt;
    for (const auto& e : *m) {
      auto member = base::records::read<TeamMember>(e);
      if (!member) return std::nullopt;
      c->Members.push_back(std::move(*member));
    }
  }
  return std::move(*c);
}

std::string unquote(std::string v) {
  while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.erase(0, 1);
  while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.pop_back();
  return v;
}

}  // namespace

bool needArgs(const ArgsSeen& seen, const std::string& command, const std::string& tty,
              TimePoint now) {
  if (AgentFor(command) != "claude" || tty.empty()) return false;
  if (!seen.known) return true;
  if (seen.key != command + "|" + tty) return true;
  if (seen.hasTeam) return false;
  return now - seen.at > kArgsAgain;
}

std::optional<TeamArgs> parseTeamArgs(const std::vector<std::string>& args) {
  static const std::set<std::string> names = {"--agent-id", "--team-name", "--agent-name",
                                              "--parent-session-id"};
  TeamArgs out;
  bool agentID = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    } else {
      if (i + 1 < args.size()) value = args[i + 1];
      if (names.count(name) && i + 1 < args.size()) ++i;
    }
    value = unquote(value);
    if (name == "--agent-id")
      agentID = true;
    else if (name == "--team-name")
      out.team = value;
    else if (name == "--agent-name")
      out.member = value;
    else if (name == "--parent-session-id")
      out.parent = value;
  }
  if (!agentID || out.team.empty()) return std::nullopt;
  return out;
}

std::pair<std::map<std::string, TeamConfig>, bool> loadTeams(const std::vector<std::string>& dirs,
                                                             std::set<std::string>* folders) {
  std::map<std::string, TeamConfig> teams;
  bool listed = false;
  for (const auto& dir : dirs) {
    if (dir.empty()) continue;
    const std::string root = base::join(dir, "teams");
    if (folders) folders->insert({dir, root});
    std::vector<std::string> entries;
    std::error_code ec;
    std::filesystem::directory_iterator it(root, ec);
    if (ec) continue;
    listed = true;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      entries.push_back(it->path().filename().string());
    }
    std::sort(entries.begin(), entries.end());
    if (entries.size() > kTeamEntries) entries.resize(kTeamEntries);
    for (const auto& e : entries) {
      if (!base::is_dir(base::join(root, e))) continue;
      if (folders) folders->insert(base::join(root, e));
      auto c = readConfig(base::join(base::join(root, e), "config.json"));
      if (!c) continue;
      if (c->Name.empty()) c->Name = e;
      teams[c->Name] = std::move(*c);
    }
  }
  return {std::move(teams), listed};
}

std::map<std::string, std::optional<Team>> assignTeams(
    const std::vector<TeamPane>& panes, const std::map<std::string, TeamConfig>& teams, bool listed,
    std::map<std::string, int>& missing, bool psmux) {
  // Lead panes by their Claude conversation.
  std::map<std::string, std::string> leadOf;
  std::map<std::string, const TeamPane*> byID;
  for (const auto& p : panes) {
    byID[p.id] = &p;
    if (p.agent == "claude" && !p.resumeID.empty()) leadOf[p.resumeID] = p.id;
  }
  auto lead = [&](const std::string& conversation) -> std::string {
    auto it = leadOf.find(conversation);
    return it == leadOf.end() ? std::string() : it->second;
  };
  std::map<std::string, int> counts;
  auto gone = [&](const std::string& name) {
    auto old = missing.find(name);
    int n = (old == missing.end() ? 0 : old->second) + 1;
    counts[name] = n;
    return n > 1;
  };
  auto names = [&](const TeamMember& m, const std::string& id) {
    if (m.TmuxPaneID.empty()) return false;
    if (m.TmuxPaneID == id) return true;
    return psmux && id.ends_with(":" + m.TmuxPaneID);
  };

  std::map<std::string, std::optional<Team>> out;
  for (const auto& p : panes) {
    std::optional<Team> t;
    if (p.agent != "claude" && p.cmdAgent != "claude") {
      out[p.id] = std::nullopt;
      continue;
    }
    // A configured member, only from a team of this share (its lead's
    // conversation is one of our panes, or was when the pane was marked) or
    // one the pane's own arguments name: configurations outlive tmux
    // servers, whose pane ids start again.
    for (const auto& [name, c] : teams) {
      const std::string leadPane = lead(c.LeadSessionID);
      const bool ours = !c.LeadSessionID.empty() && !leadPane.empty();
      const bool named = p.args && p.args->team == name;
      const bool marked = p.team && p.team->name == name;
      if (!ours && !named && !marked) continue;
      for (const auto& m : c.Members)
        if (names(m, p.id)) t = Team{name, "teammate", m.Name, leadPane, false};
    }
    if (!t && p.args) {
      t = Team{p.args->team, "teammate", p.args->member, lead(p.args->parent), false};
      if (listed && !teams.count(p.args->team)) t->ended = gone(p.args->team);
    }
    if (!t && !p.resumeID.empty()) {
      for (const auto& [name, c] : teams)
        if (c.LeadSessionID == p.resumeID && c.Members.size() > 1)
          t = Team{name, "lead", "team-lead", p.id, false};
    }
    if (!t && p.team && p.team->role == "teammate" && !teams.count(p.team->name)) {
      t = p.team;
      if (!t->ended) t->ended = gone(t->name);
    }
    if (t && t->role == "teammate") {
      if (t->leadPane.empty() && p.team && p.team->name == t->name) t->leadPane = p.team->leadPane;
      if (!t->leadPane.empty()) {
        auto it = byID.find(t->leadPane);
        if (it == byID.end() || (it->second->agent != "claude" && it->second->cmdAgent != "claude"))
          t->ended = true;
      }
    }
    out[p.id] = t;
  }
  missing = std::move(counts);
  return out;
}

}  // namespace qv::watch
