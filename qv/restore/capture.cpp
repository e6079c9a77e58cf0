#include "qv/restore/capture.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "base/run.h"
#include "qv/mux/exec.h"
#include "qv/mux/tmux.h"

namespace qv::restore {

namespace {

using namespace std::chrono_literals;

constexpr size_t kFields = 16;
constexpr size_t kArgsMax = 300;
constexpr size_t kCacheMax = 500;
constexpr auto kCacheAge = 60s;

// The fields of a capture row, by place.
enum Field : size_t {
  fSession,
  fGroup,
  fCreated,
  fWindow,
  fWindowActive,
  fLayout,
  fPane,
  fPaneID,
  fPaneActive,
  fTty,
  fCommand,
  fRestored,
  fKey,
  fWindowName,
  fPath,
  fTitle,
};

struct ArgsEntry {
  std::string args;
  std::chrono::steady_clock::time_point at;
};

std::mutex g_cacheMu;
// Built on first use, not at every start of qv.
std::unordered_map<std::string, ArgsEntry>& argsCache() {
  static std::unordered_map<std::string, ArgsEntry> cache;
  return cache;
}

int toInt(const std::string& s) {
  return static_cast<int>(mux::num(s));
}

}  // namespace

std::string captureFormat() {
  static const char* const fields[kFields] = {
      "#{session_name}",  "#{session_group}", "#{session_created}",      "#{window_index}",
      "#{window_active}", "#{window_layout}", "#{pane_index}",           "#{pane_id}",
      "#{pane_active}",   "#{pane_tty}",      "#{pane_current_command}", "#{@qv_restored}",
      "#{@qv-key}",       "#{window_name}",   "#{pane_current_path}",    "#{pane_title}",
  };
  std::string out;
  for (size_t i = 0; i < kFields; ++i) {
    if (i) out += mux::kSep;
    out += fields[i];
  }
  return out + std::string(kRowEnd);
}

bool IsShell(std::string_view command) {
  static const std::set<std::string_view> names = {"bash",  "zsh",    "fish", "sh",   "dash",
                                                   "ksh",   "mksh",   "tcsh", "csh",  "nu",
                                                   "xonsh", "elvish", "pwsh", "login"};
  size_t slash = command.find_last_of('/');
  if (slash != std::string_view::npos) command.remove_prefix(slash + 1);
  if (command.starts_with('-')) command.remove_prefix(1);
  return names.contains(command);
}

Snapshot captureListing(std::string_view listing, const Server& server, const SkipSession& skip,
                        const ArgsOf& args) {
  std::vector<std::vector<std::string>> table;
  for (const auto& row : rows(listing)) {
    auto parts = mux::splitN(row, mux::kSep, kFields, false);
    if (parts.size() == kFields) table.push_back(std::move(parts));
  }
  auto leftOut = [&](const std::string& name, const std::string& group,
                     const std::map<std::string, std::vector<std::string>>& members) {
    if (!skip) return false;
    static const std::vector<std::string> none;
    auto it = members.find(group);
    return skip(name, group, group.empty() || it == members.end() ? none : it->second);
  };

  // Group members, in the order of their first rows.
  std::map<std::string, std::vector<std::string>> members;
  std::set<std::string> seen;
  for (const auto& r : table) {
    if (!r[fGroup].empty() && !seen.contains(r[fSession]))
      members[r[fGroup]].push_back(r[fSession]);
    seen.insert(r[fSession]);
  }
  // Leaders: the session named like its group, else the smallest name.
  std::map<std::string, std::string> leader;
  for (const auto& r : table) {
    const std::string& group = r[fGroup];
    if (group.empty() || leftOut(r[fSession], group, members)) continue;
    auto it = leader.find(group);
    if (it == leader.end()) {
      leader[group] = r[fSession];
    } else if (it->second != group && (r[fSession] == group || r[fSession] < it->second)) {
      it->second = r[fSession];
    }
  }

  Snapshot s;
  s.server = server;
  std::map<std::string, size_t> at;  // session -> its place in s.sessions
  for (const auto& r : table) {
    const std::string& name = r[fSession];
    const std::string& group = r[fGroup];
    if (leftOut(name, group, members)) continue;
    auto it = at.find(name);
    if (it == at.end()) {
      Session session;
      session.name = name;
      session.created = mux::num(r[fCreated]);
      if (!group.empty()) {
        auto l = leader.find(group);
        if (l != leader.end() && l->second != name) session.groupOf = l->second;
      }
      it = at.emplace(name, s.sessions.size()).first;
      s.sessions.push_back(std::move(session));
    }
    Session& session = s.sessions[it->second];
    if (!session.groupOf.empty()) continue;
    int index = toInt(r[fWindow]);
    auto w = std::find_if(session.windows.begin(), session.windows.end(),
                          [&](const Window& x) { return x.index == index; });
    if (w == session.windows.end()) {
      Window made;
      made.index = index;
      made.active = r[fWindowActive] == "1";
      made.layout = r[fLayout];
      made.name = r[fWindowName];
      made.restored = r[fRestored];
      session.windows.push_back(std::move(made));
      w = session.windows.end() - 1;
    }
    Pane p;
    p.index = toInt(r[fPane]);
    p.id = r[fPaneID];
    p.active = r[fPaneActive] == "1";
    p.command = r[fCommand];
    p.cwd = r[fPath];
    p.title = r[fTitle];
    p.key = r[fKey];
    if (args) p.args = args(r[fTty], r[fCommand]);
    w->panes.push_back(std::move(p));
  }

  std::stable_sort(s.sessions.begin(), s.sessions.end(),
                   [](const Session& a, const Session& b) { return a.name < b.name; });
  for (auto& session : s.sessions) {
    std::stable_sort(session.windows.begin(), session.windows.end(),
                     [](const Window& a, const Window& b) { return a.index < b.index; });
    for (auto& w : session.windows)
      std::stable_sort(w.panes.begin(), w.panes.end(),
                       [](const Pane& a, const Pane& b) { return a.index < b.index; });
  }
  return s;
}

std::optional<Snapshot> Capture(const Context& ctx, const Tmux& tmux, const SkipSession& skip) {
  ProbeResult probe = Probe(ctx, tmux);
  if (probe.state != ServerState::running) return std::nullopt;
  auto listing = tmux.Run(ctx, {"list-panes", "-a", "-F", captureFormat()});
  if (!listing) return std::nullopt;
  return captureListing(*listing, Server{probe.pid, probe.start}, skip,
                        [&ctx](const std::string& tty, const std::string& command) {
                          return foregroundArgs(ctx, tty, command);
                        });
}

std::string foregroundArgs(const Context& ctx, const std::string& tty, const std::string& command) {
  if (tty.empty() || command.empty() || IsShell(command)) return {};
  std::string key = tty;
  key.push_back('\0');
  key += command;
  auto now = std::chrono::steady_clock::now();
  auto& cache = argsCache();
  {
    std::lock_guard lock(g_cacheMu);
    auto it = cache.find(key);
    std::optional<std::string> hit;
    if (it != cache.end() && now - it->second.at < kCacheAge) hit = it->second.args;
    if (cache.size() > kCacheMax) cache.clear();
    if (hit) return *hit;
  }
  std::optional<std::string> args = psForeground(ctx, tty);
  if (!args) return {};
  std::lock_guard lock(g_cacheMu);
  cache[key] = ArgsEntry{*args, std::chrono::steady_clock::now()};
  return *args;
}

void forgetForegroundArgs() {
  std::lock_guard lock(g_cacheMu);
  argsCache().clear();
}

std::string foregroundOf(std::string_view psOutput) {
  std::string answer;
  for (const auto& raw : mux::lines(psOutput)) {
    std::string line = mux::trim(raw);
    size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string state = line.substr(0, space);
    if (state.find('+') == std::string::npos) continue;
    std::string rest = mux::trim(line.substr(space + 1));
    std::string first = rest.substr(0, rest.find_first_of(" \t"));
    if (!IsShell(first)) answer = rest;
  }
  if (answer.size() > kArgsMax) answer.resize(kArgsMax);
  return answer;
}

std::optional<std::string> psForeground(const Context& ctx, const std::string& tty) {
  auto limit = ctx.limit(2000ms);
  if (limit <= 0ms) return std::nullopt;
  std::string terminal = tty.starts_with("/dev/") ? tty.substr(5) : tty;
  base::RunOptions o;
  o.argv = {"ps", "-t", terminal, "-o", "stat=,args="};
  o.timeout = limit;
  // A width in the environment would cut the command lines.
  o.env_unset = {"COLUMNS"};
  auto r = base::run(o);
  if (!r || !r->ok()) return std::nullopt;
  return foregroundOf(r->out);
}

}  // namespace qv::restore
