// The watch loop: the pane listing (when the control-mode clients' notices
// or tag hooks say something changed, every 2 s while panes print,
// and once a minute in any case; one tmux command, which also names the sessions), the control-mode
// clients, the tick, the spool replay and the
// dropped-hook count.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "base/agents/kinds.h"
#include "base/dir_watch.h"
#include "base/fs.h"
#include "base/utf8_text.h"
#include "qv/mux/control_gate.h"
#include "qv/mux/control_reads.h"
#include "qv/mux/exec.h"
#include "qv/mux/mux.h"
#include "qv/mux/read_cache.h"
#include "qv/watch/control_clients.h"
#include "qv/watch/graph.h"
#include "qv/watch/pane_book.h"
#include "qv/watch/pane_state.h"
#include "qv/watch/persist.h"
#include "qv/watch/psmux.h"
#include "qv/watch/state_file.h"
#include "qv/watch/watch_loop.h"

namespace qv::watch {

using namespace std::chrono_literals;

namespace {

int64_t toMs(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

int toInt(std::string_view s) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  return ec == std::errc() && end == s.data() + s.size() ? v : 0;
}

}  // namespace

void sleepFor(std::stop_token st, std::chrono::milliseconds d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock l(m);
  cv.wait_for(l, st, d, [] { return false; });
}

base::Result<std::string> ExecTmux::Run(const mux::Context& ctx,
                                        const std::vector<std::string>& args) {
  return run(ctx, args, nullptr);
}

base::Result<std::string> ExecTmux::RunInput(const mux::Context& ctx,
                                             const std::vector<std::string>& args,
                                             const std::string& input) {
  return run(ctx, args, &input);
}

base::Result<std::string> ExecTmux::run(const mux::Context& ctx,
                                        const std::vector<std::string>& args,
                                        const std::string* input) {
  // A listing, a capture or a step on a target is answered by a
  // control-mode client of ours when one is attached: no tmux process is
  // started for it. A change holds the gate either way.
  auto asked = [&]() -> mux::Output {
    auto pass = mux::ControlGate::Shared().For(args);
    std::optional<mux::Output> answer;
    if (!input) answer = mux::ControlReads::Shared().Ask(Server, args, ctx.within(30s));
    return answer ? std::move(*answer)
                  : mux::runEnv(ctx, 30s, {{}, {"TMUX", "TMUX_PANE"}},
                                mux::TmuxArgv(Bin, Server, args), input);
  };
  mux::Output o =
      Kept && !input && mux::ReadCache::Keepable(args)
          ? mux::ReadCache::Shared().Through(Server, mux::TmuxArgv(Bin, Server, args), asked)
          : asked();
  // What the watcher changes (keys typed, buffers loaded) the share's kept
  // listings may show; its own readings change nothing.
  if (!mux::ReadCache::Reads(args)) mux::ReadCache::Shared().Stir();
  if (!o.ok) {
    std::string why = mux::trim(o.err);
    return base::fail(why.empty() ? "tmux " + (args.empty() ? std::string() : args[0]) + " failed"
                                  : why);
  }
  return std::move(o.out);
}

// ---- listings ----

namespace {

// The orchestration tags in the order parseOrch reads them; a pane without
// "@qv-run" has none in force.
constexpr const char* kTags[] = {"@qv-run",      "@qv-role",    "@qv-parent",   "@qv-name",
                                 "@qv-done",     "@qv-task",    "@qv-worktree", "@qv-fan",
                                 "@qv-in-run",   "@qv-adopted", "@qv-about",    "@qv-brief-state",
                                 "@qv-brief-at", "@qv-brief",   "@qv-summary"};

std::string tagFields(std::string_view sep) {
  std::string tags;
  for (const char* t : kTags) {
    if (!tags.empty()) tags += sep;
    tags += std::string("#{") + t + "}";
  }
  return tags;
}

}  // namespace

std::string paneFormat(bool deadRunsNothing) {
  const std::string tags = tagFields(kTagSep);
  std::string f;
  for (const std::string& item :
       {std::string("#{pane_id}"), std::string("#{session_name}"), std::string("#{session_group}"),
        std::string("#{window_index}"), std::string("#{pane_index}"),
        // A dead pane (kept open after its program ended) runs nothing, though
        // tmux still names the program that ran there.
        std::string(deadRunsNothing ? "#{?pane_dead,,#{pane_current_command}}"
                                    : "#{pane_current_command}"),
        std::string("#{window_name}"), std::string("#{pane_tty}"), std::string("#{pane_height}"),
        tags, std::string("#{pane_title}")}) {
    if (!f.empty()) f += kFieldSep;
    f += item;
  }
  return f;
}

std::string sessionFormat() {
  return "#{session_name}" + std::string(kFieldSep) + "#{session_group}";
}

std::vector<ListedPane> parsePanes(std::string_view text) {
  std::vector<ListedPane> rows;
  std::map<std::string, std::vector<std::string>> groups;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    start = nl + 1;
    auto f = mux::splitN(line, kFieldSep, 11, false);
    if (f.size() < 8 || f[0].empty() || f[0][0] != '%') continue;
    ListedPane r;
    r.id = f[0];
    r.session = f[1];
    r.group = f[2];
    r.window = toInt(f[3]);
    r.pane = toInt(f[4]);
    r.command = f[5];
    r.wname = f[6];
    if (f.size() == 8) {
      r.title = f[7];
    } else if (f.size() == 9) {
      r.tty = f[7];
      r.title = f[8];
    } else if (f.size() == 10) {
      r.tty = f[7];
      r.orch = f[8];
      r.title = f[9];
    } else {
      r.tty = f[7];
      r.rows = toInt(f[8]);
      r.orch = f[9];
      r.title = f[10];
    }
    if (!r.group.empty()) groups[r.group].push_back(r.session);
    rows.push_back(std::move(r));
  }
  std::vector<ListedPane> out;
  std::map<std::string, size_t> at;
  auto isView = [&](const ListedPane& r) {
    static const std::vector<std::string> none;
    auto g = groups.find(r.group);
    return mux::IsInternalView(r.session, r.group, g == groups.end() ? none : g->second);
  };
  for (auto& r : rows) {
    auto it = at.find(r.id);
    if (it == at.end()) {
      at[r.id] = out.size();
      out.push_back(std::move(r));
    } else if (isView(out[it->second]) && !isView(r)) {
      out[it->second] = std::move(r);
    }
  }
  return out;
}

std::vector<std::string> watchTargets(std::string_view text) {
  struct TargetRow {
    std::string name, group;
  };
  std::vector<TargetRow> rows;
  std::map<std::string, std::vector<std::string>> groups;
  for (const auto& line : mux::lines(text)) {
    std::string l = line;
    while (!l.empty() && (l.back() == '\r')) l.pop_back();
    size_t cut = l.find(kFieldSep);
    if (cut == std::string::npos || cut == 0) continue;
    TargetRow r{l.substr(0, cut), l.substr(cut + kFieldSep.size())};
    if (!r.group.empty()) groups[r.group].push_back(r.name);
    rows.push_back(std::move(r));
  }
  std::map<std::string, std::string> keep;
  for (const auto& r : rows) {
    static const std::vector<std::string> none;
    auto g = groups.find(r.group);
    if (mux::IsInternalView(r.name, r.group, g == groups.end() ? none : g->second)) continue;
    std::string key = r.group.empty() ? "=" + r.name : r.group;
    auto it = keep.find(key);
    if (it == keep.end() || r.name < it->second) keep[key] = r.name;
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : keep) out.push_back(v);
  std::sort(out.begin(), out.end());
  return out;
}

std::string paneSessions(std::string_view listing) {
  std::string out;
  for (const auto& line : mux::lines(listing)) {
    auto f = mux::splitN(line, kFieldSep, 4, false);
    if (f.size() < 3 || f[0].empty() || f[0][0] != '%' || f[1].empty()) continue;
    out += f[1];
    out += kFieldSep;
    out += f[2];
    out += '\n';
  }
  return out;
}

std::optional<Orch> parseOrch(std::string_view tags) {
  auto f = mux::splitN(tags, kTagSep, 15, false);
  if (f.size() < 15 || f[0].empty()) return std::nullopt;
  Orch o;
  o.Run = f[0];
  o.Role = f[1];
  o.Parent = f[2];
  o.Name = f[3];
  o.Done = f[4] == "1";
  o.Task = f[5];
  o.Worktree = f[6];
  o.Fan = f[7];
  o.InRun = f[8];
  o.Adopted = f[9] == "1";
  o.About = f[10];
  o.BriefState = f[11];
  try {
    size_t used = 0;
    long long v = std::stoll(f[12], &used, 10);
    o.BriefAt = used == f[12].size() ? v : 0;
  } catch (...) {
    o.BriefAt = 0;
  }
  std::string brief;
  for (size_t i = 0; i < f[13].size(); ++i) {
    if (f[13][i] == '\\' && i + 1 < f[13].size() && f[13][i + 1] == 'n') {
      brief += '\n';
      ++i;
    } else {
      brief += f[13][i];
    }
  }
  o.Brief = brief;
  o.Summary = f[14];
  return o;
}

std::string AgentFor(std::string_view command) {
  const base::agents::Kind* k = base::agents::forCommand(command);
  return k ? std::string(k->id) : std::string();
}

bool isShell(std::string_view command) {
  std::string c = base::ascii_lower(command);
  if (!c.empty() && c[0] == '-') c.erase(0, 1);
  static const std::set<std::string> shells = {"zsh",        "bash",  "fish",  "sh",    "dash",
                                               "ksh",        "tcsh",  "csh",   "nu",    "pwsh",
                                               "powershell", "login", "xonsh", "elvish"};
  return shells.count(c) > 0;
}

WatchLoop::WatchLoop(PaneBook& book, HookIntake& hooks, GateBook& gates, PaneRestore& restore,
                     PanePrompts& prompts, PaneScreens& screens)
    : book_(book),
      hooks_(hooks),
      gates_(gates),
      restore_(restore),
      prompts_(prompts),
      screens_(screens),
      spoolDir_(book.opts().SpoolDir),
      droppedFile_(book.opts().DroppedFile),
      readsDir_(book.opts().ReadsDir),
      args_(book.opts().Args) {}

void WatchLoop::poke() {
  std::lock_guard l(pokeMu_);
  poked_ = true;
  pokeCv_.notify_all();
}

void WatchLoop::watchBegan(const std::string& session) {
  std::lock_guard l(pokeMu_);
  watched_.insert(session);
  poked_ = true;
  pokeCv_.notify_all();
}

// ---- one poll ----

void WatchLoop::forget(const Locked& l, const std::string& id) {
  PaneRecord* found = book_.pane(l, id);
  if (!found) return;
  PaneRecord& ps = *found;
  book_.perform(l, ps, step(ps.m, Gone{}, book_.moment()));
  ps.notified = false;
  ps.prompt.reset();
  book_.publish(l, ps);
  book_.timers().cancel("cap:" + id);
  book_.timers().cancel("hold:" + id);
  book_.timers().cancel("follow:" + id);
  book_.timers().cancel("answer:" + id);
  argsRead_(l).erase(id);
  book_.forget(l, id);
}

std::vector<std::string> WatchLoop::poll(const mux::Context& parent) {
  mux::Context ctx = parent;
  ctx.deadline = std::min(parent.deadline, mux::Context::Clock::now() + 3s);

  std::vector<std::string> targets;
  auto listing = book_.tmux()->Run(
      ctx, {"list-panes", "-a", "-F", book_.psmux() ? psmuxPaneFormat() : paneFormat()});
  bool ok = listing.has_value();
  if (ok) {
    listedAt_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                    std::memory_order_relaxed);
    // A change that no client heard of (a program started without printing,
    // a tag set by hand) shows here: the share's kept listings go with it.
    if (*listing != lastListing_) {
      lastListing_ = *listing;
      mux::ReadCache::Shared().Stir();
    }
  }
  std::vector<ListedPane> rows;
  if (!book_.psmux()) {
    rows = parsePanes(ok ? *listing : std::string());
  } else if (ok) {
    auto [psmuxRows, servers] = parsePsmuxPanes(*listing);
    rows = std::move(psmuxRows);
    Hold l(book_.lock());
    hooks_.psmuxServers(l, std::move(servers));
  }
  if (!book_.psmux()) {
    // Every session has a pane, so the listing names them all: tmux is asked
    // for its sessions apart only when the listing failed.
    if (ok)
      targets = watchTargets(paneSessions(*listing));
    else if (auto s = book_.tmux()->Run(ctx, {"list-sessions", "-F", sessionFormat()}))
      targets = watchTargets(*s);
  }
  auto restored = restore_.take(rows);

  // The orchestration tags, with coordinators marked with their teams.
  std::vector<std::optional<Orch>> orchs;
  orchs.reserve(rows.size());
  std::vector<OrchRef> refs;
  for (const auto& row : rows) orchs.push_back(parseOrch(row.orch));
  for (size_t i = 0; i < rows.size(); ++i) refs.push_back({rows[i].id, &orchs[i]});
  markOrchTeams(refs);

  // The process arguments of Claude panes that may be teammates, and the
  // teams' configurations, read without the lock.
  std::map<size_t, std::vector<std::string>> args;
  std::vector<std::string> dirs;
  {
    Hold l(book_.lock());
    const TimePoint now = book_.now();
    for (size_t i = 0; i < rows.size(); ++i) {
      ArgsSeen seen;
      if (book_.pane(l, rows[i].id)) {
        const ArgsRead& read = argsRead_(l)[rows[i].id];
        seen = {true, read.key, read.team.has_value(), read.at};
      }
      if (needArgs(seen, rows[i].command, rows[i].tty, now)) args[i] = {};
    }
    dirs = book_.claudeDirs(l);
  }
  for (auto& [i, list] : args) list = args_(rows[i].tty);
  TeamFolders folders{.roots = {dirs.begin(), dirs.end()}};
  auto [teams, teamsListed] = loadTeams(dirs, &folders.all);

  std::vector<std::string> captures;
  {
    Hold l(book_.lock());
    const Moment t = book_.moment();
    const TimePoint now = t.now;
    int64_t nowMs = toMs(now);
    std::set<std::string> seen;
    for (size_t i = 0; i < rows.size(); ++i) {
      const ListedPane& row = rows[i];
      seen.insert(row.id);
      auto& slot = book_.panes(l)[row.id];
      bool created = false;
      if (!slot) {
        slot = std::make_unique<PaneRecord>();
        slot->id = row.id;
        slot->m = PaneMachine::fresh(Source::screen, nowMs);
        gates_.attach(l, *slot);
        created = true;
      }
      PaneRecord& ps = *slot;
      Pane before = book_.viewOf(l, ps, now);
      // What an earlier share knew of the pane, before the listing moves it.
      auto saved = restored.find(row.id);
      const bool wasSaved = saved != restored.end();
      if (wasSaved) {
        restore_.give(ps, *saved->second);
        created = true;
      }

      ps.session = row.session;
      ps.window = row.window;
      ps.windowName = row.wname;
      ps.pane = row.pane;
      ps.command = row.command;
      ps.title = row.title;
      ps.tty = row.tty;
      ps.rows = row.rows;
      ps.orch = std::move(orchs[i]);
      if (auto a = args.find(i); a != args.end())
        argsRead_(l)[row.id] = {parseTeamArgs(a->second), row.command + "|" + row.tty, now};
      const bool agentless = ps.m.agent.empty();
      // Back at its shell, or nothing running at all: the agent is gone.
      const bool shell = isShell(row.command) || row.command.empty();
      book_.perform(l, ps, step(ps.m, Listed{row.command, AgentFor(row.command), shell}, t));
      if (shell) ps.notified = false;

      Pane after = book_.viewOf(l, ps, now);
      bool differs = before.session != after.session || before.window != after.window ||
                     before.windowName != after.windowName || before.pane != after.pane ||
                     before.command != after.command || before.title != after.title ||
                     before.agent != after.agent || before.state != after.state ||
                     before.prompt.is_null() != after.prompt.is_null() || before.orch != after.orch;
      if (created || differs) book_.publish(l, ps);

      // A saved record may be older than the screen (a turn begun just
      // before the old share ended), and an agent new to the listing (a new
      // pane, or a shell that started one) may have drawn a question before
      // it was known (that output was not taken in): the screen is read
      // once to settle it.
      const bool newAgent = (created || agentless) && !ps.m.agent.empty();
      if (wasSaved || newAgent || captureDue(ps, now)) captures.push_back(row.id);
    }
    std::vector<std::string> gone;
    for (const auto& [id, ps] : book_.panes(l)) {
      if (seen.count(id)) continue;
      if (ps->session.empty() && nowMs - ps->m.since < 10000) continue;
      gone.push_back(id);
    }
    for (const auto& id : gone) forget(l, id);
    assignTeams(l, teams, teamsListed);
    teamFolders_(l) = std::move(folders);
    restore_.settle(l, ok);
  }
  for (const auto& id : captures) screens_.captureNow(id);
  return targets;
}

bool WatchLoop::captureDue(const PaneRecord& ps, TimePoint now) {
  const State st = ps.m.state;
  return !ps.m.agent.empty() &&
         (st == State::working || st == State::waiting || st == State::unknown) &&
         (!ps.lastCapture || now - *ps.lastCapture > 3s);
}

bool WatchLoop::unlistedPanes() {
  Hold l(book_.lock());
  for (const auto& [id, ps] : book_.panes(l))
    if (ps->session.empty()) return true;
  return false;
}

void WatchLoop::captureStale() {
  std::vector<std::string> captures;
  {
    Hold l(book_.lock());
    const TimePoint now = book_.now();
    for (const auto& [id, ps] : book_.panes(l))
      if (!ps->session.empty() && captureDue(*ps, now)) captures.push_back(id);
  }
  for (const auto& id : captures) screens_.captureNow(id);
}

void WatchLoop::captureWatched() {
  std::set<std::string> sessions;
  {
    std::lock_guard l(pokeMu_);
    sessions.swap(watched_);
  }
  if (sessions.empty()) return;
  std::vector<std::string> captures;
  {
    Hold l(book_.lock());
    for (const auto& [id, ps] : book_.panes(l))
      if (!ps->m.agent.empty() && sessions.contains(ps->session)) captures.push_back(id);
  }
  for (const auto& id : captures) screens_.captureNow(id);
}

void WatchLoop::assignTeams(const Locked& l, const std::map<std::string, TeamConfig>& teams,
                            bool listed) {
  std::vector<TeamPane> in;
  for (const auto& [id, ps] : book_.panes(l)) {
    auto read = argsRead_(l).find(id);
    std::optional<TeamArgs> team = read == argsRead_(l).end() ? std::nullopt : read->second.team;
    in.push_back({id, ps->m.agent, ps->m.cmdAgent, ps->resumeID, std::move(team), ps->team});
  }
  auto marks = watch::assignTeams(in, teams, listed, teamMissing_(l), book_.psmux());
  teamsUnsure_ = std::any_of(teamMissing_(l).begin(), teamMissing_(l).end(),
                             [](const auto& kv) { return kv.second == 1; });
  for (auto& [id, mark] : marks) {
    PaneRecord* ps = book_.pane(l, id);
    if (!ps || ps->team == mark) continue;
    ps->team = mark;
    book_.publish(l, *ps);
  }
}

// ---- tick ----

void WatchLoop::tick() {
  Hold l(book_.lock());
  const Moment t = book_.moment();
  int64_t now = unixMs(t.now);
  // A gap of more than 30 s is the machine asleep, not subagents silent.
  const int64_t slept = lastTick_(l) != 0 && now - lastTick_(l) > 30000 ? now - lastTick_(l) : 0;
  lastTick_(l) = now;
  for (auto& [id, ps] : book_.panes(l)) {
    Effects fx = step(ps->m, Tick{slept}, t);
    book_.perform(l, *ps, fx);
    bool changed = fx.changed;
    if (ps->prompt && ps->prompt->status == PromptStatus::open &&
        now - ps->prompt->prompt.createdAt > 24 * 3600 * 1000LL) {
      prompts_.end(l, *ps, PromptEnd::expired);
      changed = true;
    }
    if (changed) book_.publish(l, *ps);
  }
  prompts_.prune(l, now);
}

// ---- the loop ----

namespace {

// The listing's pace while a pane prints or some session has no attached
// client of ours; with every session followed and nothing printed, their
// notices say when to list, and the listing comes this often only as a
// safety net: every 10 s while a client's hook for the tags is not written
// (a tag set by hand tells of nothing else), and once a minute with them
// all written (for a tag set where the hook does not run), for a program
// that starts in a pane without printing anything (its window renamed by tmux tells of it, but only
// for the active pane of a window that renames itself).
constexpr auto kPollEvery = 2s;
constexpr auto kSafetyPoll = 10s;
constexpr auto kHookedPoll = 60s;

// The teams' configurations, of which tmux tells nothing: a change in their
// folders lists the panes at the loop's next pass. In a Claude folder only
// "teams" (made or removed) counts, not the files Claude writes there.
class TeamsWatch {
 public:
  void Follow(const std::set<std::string>& all, std::set<std::string> roots) {
    roots_ = std::move(roots);
    watch_.Watch(all);
  }
  bool Changed() {
    std::vector<base::DirWatch::Notice> seen;
    if (!watch_.PollNamed(seen)) return true;  // some were lost
    return std::any_of(seen.begin(), seen.end(), [&](const base::DirWatch::Notice& n) {
      return !roots_.contains(n.dir) || n.name == "teams";
    });
  }

 private:
  base::DirWatch watch_{true};
  std::set<std::string> roots_;
};

}  // namespace

void WatchLoop::clientsStarted() {
  {
    std::lock_guard l(startedMu_);
    clientsStarted_ = true;
  }
  startedCv_.notify_all();
}

bool WatchLoop::WaitClientsStarted(std::chrono::milliseconds limit) {
  std::unique_lock l(startedMu_);
  return startedCv_.wait_for(l, limit, [&] { return clientsStarted_; });
}

// The folder the clients save captures to, made private; what a share that
// ended mid-read left there goes. Empty when it cannot be had: captures then
// run as processes.
std::string WatchLoop::readsFolder() const {
  const std::string& dir = readsDir_;
  if (dir.empty() || !base::make_dirs(dir, 0700)) return {};
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return {};
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return {};
  std::error_code ec;
  const auto old = std::filesystem::file_time_type::clock::now() - 1min;
  for (const auto& f : std::filesystem::directory_iterator(dir, ec))
    if (f.is_regular_file(ec) && f.last_write_time(ec) < old) std::filesystem::remove(f.path(), ec);
  return dir;
}

void WatchLoop::Run(std::stop_token stop, const std::string& bin,
                    const std::vector<std::string>& server) {
  // The pane state file's writer ends with the loop, writing once more.
  restore_.Start();
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  std::stop_callback onStop(stop, [cancelled] { cancelled->store(true); });
  mux::Context loopCtx;
  loopCtx.cancelled = cancelled;

  auto started = std::chrono::steady_clock::now();
  bool replayed = false;
  std::optional<std::chrono::steady_clock::time_point> lastDropped;
  auto nextTick = started + 2s;

  // One control-mode client per session when `bin` is not empty.
  ControlClients clients({.bin = bin,
                          .server = server,
                          .tmux = book_.tmux(),
                          .sink = controlSink(),
                          .cancelled = cancelled,
                          .firstStarted = [this] { clientsStarted(); },
                          .tags = !book_.psmux()});
  // The process's listings of this server are answered through the clients.
  const bool offered = !bin.empty() && !book_.psmux();
  if (offered) mux::ControlReads::Shared().Offer(server, clients.Asker(), readsFolder());
  // Whether the listing may rest: every session is followed by a client of
  // ours. A pane known only from its hooks is forgotten by a listing once it
  // is 10 s old, so the listing keeps its pace while there is one.
  auto followed = [&] { return !book_.psmux() && !unlistedPanes() && clients.Followed(); };

  bool firstPoll = true;
  bool listNow = true;
  std::optional<std::chrono::steady_clock::time_point> lastListing;
  TeamsWatch teams;
  while (!stop.stop_requested()) {
    const auto at = std::chrono::steady_clock::now();
    if (teams.Changed()) listNow = true;
    const bool quiet = !printed_.load(std::memory_order_relaxed) && !teamsUnsure_ && followed();
    // A tick may come a moment early: it still counts as the pace's.
    const auto pace = (!quiet ? kPollEvery : clients.Hooked() ? kHookedPoll : kSafetyPoll) - 100ms;
    if (listNow || !lastListing || at - *lastListing >= pace) {
      listNow = false;
      lastListing = at;
      // Output from here on asks for the next listing.
      printed_.store(false, std::memory_order_relaxed);
      clients.Keep(poll(loopCtx));
      TeamFolders folders;
      {
        Hold l(book_.lock());
        folders = teamFolders_(l);
      }
      teams.Follow(folders.all, std::move(folders.roots));
    } else {
      // Between listings the agents at work are still read off their screens.
      captureStale();
    }
    captureWatched();
    // The share's listings are kept while the clients hear of every change.
    mux::ReadCache::Shared().Follow(server, !book_.psmux() && clients.Followed());
    if (firstPoll) clients.FirstLaunched();
    firstPoll = false;
    tick();
    if (!replayed && std::chrono::steady_clock::now() - started >= 2s) {
      replayed = true;
      ReplaySpool();
    }
    auto now = std::chrono::steady_clock::now();
    if (!lastDropped || now - *lastDropped >= 60s) {
      lastDropped = now;
      TakeDropped();
    }
    std::unique_lock l(pokeMu_);
    bool poked = pokeCv_.wait_until(l, stop, nextTick, [&] { return poked_; });
    if (stop.stop_requested()) break;
    if (poked) {
      poked_ = false;
      listNow = true;
      l.unlock();
      sleepFor(stop, 100ms);
    } else {
      now = std::chrono::steady_clock::now();
      nextTick += 2s;
      if (nextTick <= now) nextTick = now + 2s;
    }
  }
  // Every client is told to stop; their processes are killed and reaped
  // before the loop returns.
  if (offered) mux::ControlReads::Shared().Offer(server, {});
  clients.Stop();
  restore_.Stop();
  clientsStarted();  // nobody waits for a loop that ended
}

}  // namespace qv::watch
