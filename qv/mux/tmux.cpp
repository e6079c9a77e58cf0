#include "qv/mux/tmux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <set>
#include <unordered_map>

#include "base/fs.h"
#include "base/utf8_text.h"
#include "qv/cmdicon/cmdicon.h"
#include "qv/mux/action_table.h"
#include "qv/mux/control_gate.h"
#include "qv/mux/control_reads.h"
#include "qv/mux/forge.h"
#include "qv/mux/read_cache.h"

namespace qv::mux {
namespace {

// tmux's built-in status-left, and the same naming a view by its session:
// a view's name without its client (a group keeps the name it was made
// with when its session is renamed, a view takes the new one). An earlier
// share named the group.
constexpr const char* kTmuxStatusLeft = "[#{session_name}] ";
constexpr const char* kGroupStatusLeft =
    "[#{?session_group,#{s/(__[a-z0-9]+|-mobile)$//:session_name},#{session_name}}] ";
constexpr const char* kEarlierGroupStatusLeft =
    "[#{?session_group,#{session_group},#{session_name}}] ";

std::string join(std::initializer_list<std::string_view> fields) {
  return joinFields(fields);
}

const std::string& sessionFormat() {
  static const std::string f =
      join({"#{session_name}", "#{session_group}", "#{session_windows}", "#{session_attached}",
            "#{session_created}", "#{pane_current_command}", "#{pane_id}", "#{pane_tty}",
            "#{session_id}", "#{window_name}"});
  return f;
}

const std::string& windowFormat() {
  static const std::string f =
      join({"#{window_index}", "#{window_width}", "#{window_active}", "#{pane_current_command}",
            "#{pane_id}", "#{pane_tty}", "#{@qv_restored}", "#{@qv_restored_agent}", "#{window_id}",
            "#{window_panes}", "#{window_zoomed_flag}", "#{pane_current_path}", "#{window_name}"});
  return f;
}

// A decimal integer, 0 when the text is not one.
long long decimal(std::string_view s) {
  long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() ? v : 0;
}

// Session group -> its members, from "name<sep>group..." rows.
std::unordered_map<std::string, std::vector<std::string>> groups(
    const std::vector<SessionRow>& rows) {
  std::unordered_map<std::string, std::vector<std::string>> g;
  for (const auto& r : rows)
    if (!r.group.empty()) g[r.group].push_back(r.name);
  return g;
}

bool internalView(const SessionRow& r,
                  const std::unordered_map<std::string, std::vector<std::string>>& g) {
  static const std::vector<std::string> none;
  auto it = g.find(r.group);
  return IsInternalView(r.name, r.group, it == g.end() ? none : it->second);
}

}  // namespace

std::string joinFields(std::initializer_list<std::string_view> fields) {
  std::string out;
  for (auto f : fields) {
    if (!out.empty()) out += kSep;
    out += f;
  }
  return out;
}

std::string escapeFormat(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '#') out += '#';
  }
  return out;
}

std::pair<std::string, std::string> resolve(std::string_view command, std::string_view terminal) {
  cmdicon::ArgSource source;
  if (!terminal.empty() && cmdicon::IsWrapper(command)) {
    std::string tty(terminal);
    source = [tty] { return cmdicon::ForegroundArgs(tty); };
  }
  auto r = cmdicon::Resolve("", command, source);
  return {r.icon, r.label};
}

Tmux::Tmux(std::string bin, std::string id, bool grouped, std::vector<std::string> server)
    : id_(std::move(id)),
      program_(std::move(bin), id_ == "psmux", std::move(server)),
      views_(program_, grouped),
      windows_(program_) {}

std::vector<std::string> TmuxProgram::argv(std::vector<std::string> args) const {
  return TmuxArgv(bin_, server_, args);
}

Output TmuxProgram::run(const Context& ctx, std::chrono::milliseconds limit, const EnvChange& env,
                        std::vector<std::string> args, const std::string* input) const {
  ReadCache& cache = ReadCache::Shared();
  const bool keepable = ReadCache::Keepable(args) && !input && env.set.empty() && env.unset.empty();
  if (!keepable) {
    // What this command changes is the server's, not the kept answers'.
    auto pass = ControlGate::Shared().For(args);
    const bool reads = ReadCache::Reads(args);
    // A capture or a step on a target goes through a control-mode client
    // when one is attached.
    std::optional<Output> asked;
    if (!input && env.set.empty() && env.unset.empty())
      asked = ControlReads::Shared().Ask(server_, args, ctx.within(limit));
    Output o = asked ? std::move(*asked) : runEnv(ctx, limit, env, argv(std::move(args)), input);
    if (!reads) cache.Stir();
    return o;
  }
  std::vector<std::string> line = argv(args);
  return cache.Through(server_, line, [&] {
    if (auto asked = ControlReads::Shared().Ask(server_, args, ctx.within(limit)))
      return std::move(*asked);
    return runEnv(ctx, limit, env, line, input);
  });
}

Output TmuxProgram::tmux(const Context& ctx, std::vector<std::string> args) const {
  Output o = run(ctx, 30s, {}, std::move(args));
  o.err.clear();
  return o;
}

Output TmuxProgram::tmuxEach(const Context& ctx,
                             const std::vector<std::vector<std::string>>& commands) const {
  if (psmux_) {
    Output o;
    for (const auto& c : commands)
      if (o = tmux(ctx, c); !o.ok) break;
    return o;
  }
  // the gate reads the line as tmux does, a command after each ";"
  std::vector<std::string> words;
  for (const auto& c : commands) {
    if (!words.empty()) words.emplace_back(";");
    words.insert(words.end(), c.begin(), c.end());
  }
  Output o;
  {
    auto pass = ControlGate::Shared().For(words);
    o = runEnv(ctx, 30s, {}, TmuxArgvEach(bin_, server_, commands));
  }
  ReadCache::Shared().Stir();
  o.err.clear();
  return o;
}

std::vector<Action> Tmux::Actions() const {
  std::vector<Action> out;
  for (const auto& row : ActionTable())
    if (row.tmux.step != Step::None && (views_.grouped() || !row.viewsOnly))
      out.emplace_back(row.name);
  return out;
}

bool Tmux::Available() const {
  return installed(program_.bin());
}

std::vector<std::string> Tmux::AttachArgs(std::string_view session, std::string_view client) const {
  std::vector<std::string> args(program_.server());
  if (views_.grouped()) {
    for (auto a : {std::string("new-session"), std::string("-A"), std::string("-s"),
                   ViewNameFor(session, client), std::string("-t"), "=" + std::string(session)})
      args.push_back(a);
  } else {
    for (auto a :
         {std::string("new-session"), std::string("-A"), std::string("-s"), std::string(session)})
      args.push_back(a);
  }
  return args;
}

std::vector<std::vector<std::string>> TmuxViews::SwitchArgs(std::string_view session,
                                                            std::string_view client) const {
  auto with_server = [&](std::vector<std::string> cmd) {
    cmd.insert(cmd.begin(), program_.server().begin(), program_.server().end());
    return cmd;
  };
  if (grouped_) {
    std::string view = ViewNameFor(session, client);
    return {with_server({"new-session", "-d", "-s", view, "-t", "=" + std::string(session)}),
            with_server({"set-option", "-t", "=" + view + ":", std::string(kViewOption), "1"}),
            with_server({"switch-client", "-t", "=" + view})};
  }
  return {with_server({"switch-client", "-t", "=" + std::string(session)})};
}

void TmuxViews::MakeView(const Context& ctx, std::string_view session,
                         std::string_view client) const {
  makeView(ctx, session, client, {});
}

void TmuxViews::makeView(const Context& ctx, std::string_view session, std::string_view client,
                         const std::vector<std::string>& after) const {
  if (!grouped_ || !ValidName(session)) return;
  const std::string view = ViewNameFor(session, client);
  const std::string target = "=" + std::string(session);
  Output o = program_.tmux(
      ctx, {"list-sessions", "-F", join({"#{session_name}", "#{session_group}", "#{session_id}"})});
  std::vector<std::vector<std::string>> rows;
  std::vector<SessionRow> named;
  for (const auto& line : lines(o.out)) {
    rows.push_back(splitN(trim(line), kSep, 3, true));
    named.push_back({rows.back()[0], rows.back()[1]});
  }
  // A view of this name left from before a rename shows the renamed
  // session: it takes that session's name first.
  bool there = false;
  for (const auto& r : named) there = there || r.name == view;
  for (const auto& [from, to] : ViewRenames(named)) {
    if (program_.tmux(ctx, {"rename-session", "-t", "=" + from, to}).ok && from == view)
      there = false;
  }
  // The view's mark and what the caller adds go in the run that makes the
  // view, one command after another (tmux stops at the first that fails):
  // a terminal socket waits for these runs.
  const std::vector<std::string> mark = {"set-option", "-t", "=" + view + ":",
                                         std::string(kViewOption), "1"};
  auto marked = [&](std::vector<std::string> make) {
    std::vector<std::vector<std::string>> each;
    if (!make.empty()) each.push_back(std::move(make));
    each.push_back(mark);
    if (!after.empty()) each.push_back(after);
    return program_.tmuxEach(ctx, each).ok;
  };
  if (there) {
    marked({});
    return;
  }
  if (auto apart = GroupApart(rows, session)) {
    // tmux names a new group after the session it is made with and joins
    // a group of that name when there is one: a session renamed away from
    // its group leaves it there, and a session that takes the old name
    // would be grouped with the renamed one. Its group is made under a
    // name of its own instead, the session keeping its name.
    if (!program_.tmux(ctx, {"rename-session", "-t", target, *apart}).ok) {
      if (!after.empty()) program_.tmux(ctx, after);
      return;
    }
    program_.tmux(ctx, {"new-session", "-d", "-s", view, "-t", "=" + *apart});
    program_.tmux(ctx, {"rename-session", "-t", "=" + *apart, std::string(session)});
    marked({});
    return;
  }
  // made by another socket of the client meanwhile, say: marked all the same
  if (!marked({"new-session", "-d", "-s", view, "-t", target})) marked({});
}

std::optional<std::string> GroupApart(const std::vector<std::vector<std::string>>& rows,
                                      std::string_view session) {
  const std::vector<std::string>* own = nullptr;
  bool taken = false;
  for (const auto& r : rows) {
    if (r.size() < 3) continue;
    if (r[0] == session) own = &r;
    if (r[1] == session && r[0] != session) taken = true;
  }
  if (!own || !(*own)[1].empty() || !taken) return std::nullopt;
  std::string id = (*own)[2];
  if (id.starts_with('$')) id.erase(0, 1);
  std::string name = std::string(session) + "-g" + id;
  for (const auto& r : rows)
    if (r.size() >= 2 && (r[0] == name || r[1] == name)) return std::nullopt;
  return name;
}

bool Tmux::HasSession(const Context& ctx, std::string_view session) const {
  // Only names of the session pattern reach the multiplexer as targets.
  if (!ValidName(session)) return false;
  return program_.tmux(ctx, {"has-session", "-t", "=" + std::string(session)}).ok;
}

namespace {

// The process id of the server whose options CreateSession set, for each
// program and server arguments: the process's, like the kept listings, so
// that every driver of a server shares it.
struct SetUpServers {
  std::mutex mu;
  std::map<std::string, std::string> pid;
};

SetUpServers& setUpServers() {
  static SetUpServers s;
  return s;
}

}  // namespace

base::Status Tmux::CreateSession(const Context& ctx, std::string_view session) const {
  if (!ValidName(session)) return base::fail("invalid session name: " + std::string(session));
  const std::string target = "=" + std::string(session);
  // Every terminal socket comes here and mostly finds its session: asked
  // first, as a listing the watcher's clients answer without a process.
  if (!HasSession(ctx, session)) {
    Output o = program_.run(ctx, 30s, {}, {"new-session", "-d", "-s", std::string(session)});
    if (!o.ok && notACommand(o.err))
      return base::fail(program_.bin() + " cannot make a session (" + trim(o.err) +
                        ") -- try --mux zellij");
  }
  // The options below are the server's: set once on each server (a server
  // started again, by whomever, has its own process id and is set up anew),
  // and these are six runs of the program. The process id is asked of the
  // session, so that the watcher's clients answer it too.
  std::string server =
      trim(program_.tmux(ctx, {"display-message", "-p", "-t", target + ":", "#{pid}"}).out);
  // a program that answers no process id is set up every time
  if (!std::all_of(server.begin(), server.end(), [](char c) { return c >= '0' && c <= '9'; }))
    server.clear();
  std::string key = program_.bin();
  for (const auto& a : program_.server()) key += '\0' + a;
  auto& set = setUpServers();
  {
    std::lock_guard lock(set.mu);
    if (!server.empty() && set.pid[key] == server) return {};
  }
  // sizing
  program_.tmux(ctx, {"set-option", "-g", "window-size", "latest"});
  program_.tmux(ctx, {"set-window-option", "-g", "aggressive-resize", "on"});
  // hyperlinks
  Output features = program_.tmux(ctx, {"show-options", "-s", "terminal-features"});
  if (features.out.find("hyperlinks") == std::string::npos)
    program_.tmux(ctx, {"set-option", "-as", "terminal-features", ",xterm*:hyperlinks"});
  // clipboard
  Output clip = program_.tmux(ctx, {"show-options", "-sv", "set-clipboard"});
  if (trim(clip.out) == "external") program_.tmux(ctx, {"set-option", "-s", "set-clipboard", "on"});
  // status line: tmux's own default names the view ("[work__a1b" cut at ten
  // columns); the session a view belongs to is its group. A status line of
  // the user's is left as it is.
  Output left = program_.tmux(ctx, {"show-options", "-gv", "status-left"});
  if (left.ok && (left.out == std::string(kTmuxStatusLeft) + "\n" ||
                  left.out == std::string(kEarlierGroupStatusLeft) + "\n"))
    program_.tmux(ctx, {"set-option", "-g", "status-left", kGroupStatusLeft});
  std::lock_guard lock(set.mu);
  set.pid[key] = server;
  return {};
}

void TmuxProgram::PutFirstOnPath(const Context& ctx, const std::string& dir) const {
  Output now = tmux(ctx, {"show-environment", "-g", "PATH"});
  std::string line = trim(now.out);
  if (!now.ok || !line.starts_with("PATH=")) return;
  const std::string path = line.substr(5);
  if (std::string next = base::path_with(path, dir); next != path)
    tmux(ctx, {"set-environment", "-g", "PATH", next});
}

base::Status Tmux::KillSession(const Context& ctx, std::string_view session) const {
  if (!ValidName(session)) return base::fail("invalid session name: " + std::string(session));
  Output o =
      program_.tmux(ctx, {"list-sessions", "-F", join({"#{session_name}", "#{session_group}"})});
  std::vector<SessionRow> rows;
  for (const auto& line : lines(o.out)) {
    auto p = splitN(trim(line), kSep, 2, true);
    rows.push_back({p[0], p[1]});
  }
  auto g = groups(rows);
  const std::string name(session);
  const std::string prefix = name + "__";
  bool present = false;
  // Views first, and only our own views of this session: a session of the
  // user's whose name merely begins with "<name>__" is left alone.
  for (const auto& r : rows) {
    if (r.name == name) {
      present = true;
      continue;
    }
    if (!r.name.starts_with(prefix) || !internalView(r, g)) continue;
    auto members = g.find(r.group);
    bool sameGroup = r.group == name || (members != g.end() &&
                                         std::find(members->second.begin(), members->second.end(),
                                                   name) != members->second.end());
    if (sameGroup) program_.tmux(ctx, {"kill-session", "-t", "=" + r.name});
  }
  if (present) program_.tmux(ctx, {"kill-session", "-t", "=" + name});
  return {};
}

bool TmuxViews::ownView(const Context& ctx, std::string_view view, std::string_view session) const {
  Output o =
      program_.tmux(ctx, {"list-sessions", "-F", join({"#{session_name}", "#{session_group}"})});
  if (!o.ok) return false;
  std::vector<SessionRow> rows;
  for (const auto& line : lines(o.out)) {
    auto p = splitN(trim(line), kSep, 2, true);
    rows.push_back({p[0], p[1]});
  }
  auto g = groups(rows);
  for (const auto& r : rows) {
    if (r.name != view || !internalView(r, g)) continue;
    const auto& members = g[r.group];
    return std::find(members.begin(), members.end(), session) != members.end();
  }
  return false;
}

WindowsBySession TmuxWindows::AllWindowsListing(const Context& ctx) const {
  Output o =
      program_.tmux(ctx, {"list-windows", "-a", "-F", join({"#{session_name}", windowFormat()})});
  if (!o.ok) return {};
  auto out = parseAllWindows(o.out);
  for (auto& [session, windows] : out)
    for (auto& w : windows) w.Pane = program_.paneOut(session, w.Pane);
  return out;
}

std::vector<SessionInfo> parseSessions(std::string_view output) {
  std::vector<std::vector<std::string>> parts;
  std::vector<SessionRow> rows;
  for (const auto& line : lines(output)) {
    parts.push_back(splitN(line, kSep, 10, true));
    rows.push_back({parts.back()[0], parts.back()[1]});
  }
  auto g = groups(rows);
  std::vector<SessionInfo> out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (internalView(rows[i], g)) continue;
    const auto& p = parts[i];
    SessionInfo s;
    s.name = p[0];
    s.windows = static_cast<int>(decimal(p[2]));
    s.attached = static_cast<int>(decimal(p[3]));
    s.created = decimal(p[4]);
    s.id = p[8];
    s.currentWindow = p[9];
    s.Pane = p[6];
    s.proc = p[5];
    std::tie(s.icon, s.command) = resolve(p[5], p[7]);
    out.push_back(std::move(s));
  }
  std::stable_sort(out.begin(), out.end(), [](const SessionInfo& a, const SessionInfo& b) {
    std::string la = base::ascii_lower(a.name), lb = base::ascii_lower(b.name);
    if (la != lb) return la < lb;
    return a.name < b.name;
  });
  return out;
}

std::map<std::string, int> WatcherClients(std::string_view listing) {
  std::map<std::string, int> out;
  for (const auto& line : lines(listing)) {
    auto at = line.find(kSep);
    if (at == std::string::npos) continue;
    std::string flags = "," + line.substr(0, at) + ",";
    std::string session = trim(line.substr(at + kSep.size()));
    if (flags.find(",control-mode,") != std::string::npos &&
        flags.find(",ignore-size,") != std::string::npos)
      out[session]++;
  }
  return out;
}

void TmuxViews::reapViews(const Context& ctx, std::chrono::seconds max_age) const {
  Output o = program_.tmux(
      ctx,
      {"list-sessions", "-F",
       join({"#{session_name}", "#{session_attached}", "#{session_activity}", "#{session_group}",
             "#{" + std::string(kViewLeftOption) + "}", "#{" + std::string(kViewOption) + "}"})});
  if (!o.ok) return;
  long long now = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  struct Row {
    SessionRow s;
    long long attached, activity, left;
    bool marked;
  };
  std::vector<Row> rows;
  for (const auto& line : lines(o.out)) {
    auto p = splitN(trim(line), kSep, 6, false);
    if (p.size() < 3) continue;
    rows.push_back({{p[0], p.size() > 3 ? p[3] : ""},
                    decimal(p[1]),
                    decimal(p[2]),
                    p.size() > 4 ? decimal(p[4]) : 0,
                    p.size() > 5 && p[5] == "1"});
  }
  // The stamps are whole seconds: a view waits one more, so that the part of
  // a second its stamp dropped never cuts its grace short. None asked: now.
  // A client that left is waited for only as long as a returning one needs.
  const long long wait = max_age.count() > 0 ? max_age.count() + 1 : 0;
  const long long leftWait =
      std::min(max_age, kReturnGrace).count() > 0 ? std::min(max_age, kReturnGrace).count() + 1 : 0;
  std::vector<SessionRow> all;
  for (const auto& r : rows) all.push_back(r.s);
  auto g = groups(all);
  std::vector<SessionRow> kept;
  // A view made for a terminal that has not attached yet keeps its name:
  // the terminal's own tmux attaches to it by that name.
  std::set<std::string> waiting;
  for (const auto& r : rows) {
    if (r.attached < 1) waiting.insert(r.s.name);
    // A client that left counts from its leaving, however long it sat idle
    // on its view before.
    const long long since = r.left > 0 ? r.left : r.activity;
    const bool view = r.s.name.find("__") != std::string::npos && internalView(r.s, g);
    if (!view || r.attached >= 1 || now - since < (r.left > 0 ? leftWait : wait)) {
      if (view && !r.marked)
        program_.tmux(ctx,
                      {"set-option", "-t", "=" + r.s.name + ":", std::string(kViewOption), "1"});
      kept.push_back(r.s);
      continue;
    }
    program_.tmux(ctx, {"kill-session", "-t", "=" + r.s.name});
  }
  for (const auto& [from, to] : ViewRenames(kept, waiting))
    program_.tmux(ctx, {"rename-session", "-t", "=" + from, to});
}

std::vector<std::pair<std::string, std::string>> ViewRenames(const std::vector<SessionRow>& rows,
                                                             const std::set<std::string>& leave) {
  auto g = groups(rows);
  std::set<std::string> names;
  for (const auto& r : rows) names.insert(r.name);
  // Ours, or named after a session that is no longer there (renamed twice:
  // the group's name no longer tells it).
  auto is_view = [&](const SessionRow& r) {
    if (internalView(r, g)) return true;
    auto base = ViewNameBase(r.name);
    return !r.group.empty() && base && !names.contains(*base);
  };
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& r : rows) {
    auto base = ViewNameBase(r.name);
    if (r.group.empty() || !base || leave.contains(r.name) || !is_view(r)) continue;
    // The group's sessions that are not views: the view's session is the
    // only one, or it is not known.
    std::vector<std::string> sessions;
    for (const auto& m : g[r.group])
      if (!is_view({m, r.group})) sessions.push_back(m);
    if (sessions.size() != 1 || *base == sessions[0] || !ValidName(sessions[0])) continue;
    std::string to = sessions[0] + r.name.substr(base->size());
    if (names.contains(to)) continue;
    names.insert(to);
    out.emplace_back(r.name, std::move(to));
  }
  return out;
}

void TmuxViews::LeftView(const Context& ctx, std::string_view session, std::string_view client,
                         int64_t at) const {
  if (!grouped_ || !ValidName(session)) return;
  const std::string view = ViewNameFor(session, client);
  if (!ownView(ctx, view, session)) return;
  program_.tmux(ctx, {"set-option", "-t", "=" + view + ":", std::string(kViewLeftOption),
                      std::to_string(at)});
}

void TmuxViews::ReturnView(const Context& ctx, std::string_view session,
                           std::string_view client) const {
  if (!grouped_ || !ValidName(session)) return;
  makeView(ctx, session, client,
           {"set-option", "-u", "-t", "=" + ViewNameFor(session, client) + ":",
            std::string(kViewLeftOption)});
}

std::vector<SessionInfo> Tmux::ListSessions(const Context& ctx) const {
  if (views_.grouped()) views_.reapViews(ctx, std::chrono::minutes(10));
  Output o = program_.tmux(ctx, {"list-sessions", "-F", sessionFormat()});
  if (!o.ok) return {};
  auto rows = parseSessions(o.out);
  for (auto& r : rows) r.Pane = program_.paneOut(r.name, r.Pane);
  Output clients =
      program_.tmux(ctx, {"list-clients", "-F", join({"#{client_flags}", "#{session_name}"})});
  if (!clients.ok) return rows;
  auto watchers = WatcherClients(clients.out);
  for (auto& r : rows) {
    auto it = watchers.find(r.name);
    if (it != watchers.end()) r.attached = std::max(0, r.attached - it->second);
  }
  return rows;
}

std::vector<WindowInfo> parseWindows(std::string_view output) {
  std::vector<WindowInfo> out;
  for (const auto& line : lines(output)) {
    auto p = splitN(line, kSep, 13, true);
    WindowInfo w;
    w.index = static_cast<int>(decimal(p[0]));
    w.width = static_cast<int>(decimal(p[1]));
    w.active = p[2] == "1";
    w.proc = p[3];
    w.Pane = p[4];
    w.restored = p[6];
    if (!w.restored.empty()) w.restoredAgent = p[7];
    w.id = p[8];
    w.panes = static_cast<int>(decimal(p[9]));
    w.zoomed = p[10] == "1";
    w.path = p[11];
    w.name = p[12];
    std::tie(w.icon, w.command) = resolve(p[3], p[5]);
    out.push_back(std::move(w));
  }
  return out;
}

std::vector<WindowInfo> TmuxWindows::listWindowsOf(const Context& ctx,
                                                   std::string_view target) const {
  Output o = program_.tmux(
      ctx, {"list-windows", "-t", "=" + std::string(target) + ":", "-F", windowFormat()});
  if (!o.ok) return {};
  return parseWindows(o.out);
}

std::vector<WindowInfo> Tmux::ListWindows(const Context& ctx, std::string_view session,
                                          std::string_view client) const {
  if (!ValidName(session)) return {};
  std::vector<WindowInfo> rows;
  if (views_.grouped()) rows = windows_.listWindowsOf(ctx, ViewNameFor(session, client));
  if (rows.empty()) rows = windows_.listWindowsOf(ctx, session);
  for (auto& w : rows) {
    w.Pane = program_.paneOut(session, w.Pane);
    Origin o = originOf(w.path);
    w.repo = o.repo;
    w.forge = ForgeOf(w.path);
  }
  return rows;
}

std::optional<std::map<std::string, std::vector<std::string>>> Tmux::PanesBySession(
    const Context& ctx) const {
  Output o =
      program_.tmux(ctx, {"list-panes", "-a", "-F", join({"#{session_name}", "#{pane_id}"})});
  if (!o.ok) return std::nullopt;
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& line : lines(o.out)) {
    auto p = splitN(trim(line), kSep, 2, false);
    if (p.size() < 2 || p[0].empty() || p[1].empty()) continue;
    out[p[0]].push_back(program_.paneOut(p[0], p[1]));
  }
  return out;
}

std::string TmuxProgram::socket(const Context& ctx, const EnvChange& env) const {
  if (bin_.empty()) return "";
  Output o = run(ctx, 1500ms, env, {"list-sessions", "-F", "#{socket_path}"});
  if (!o.ok) return "";
  auto l = lines(o.out);
  return l.empty() ? "" : trim(l.front());
}

std::string Tmux::ServerSocket(const Context& ctx) const {
  return program_.socket(ctx, {});
}

std::string TmuxProgram::OutsideSocket(const Context& ctx) const {
  return socket(ctx, EnvChange{{}, {"TMUX", "TMUX_PANE"}});
}

std::optional<std::string> TmuxProgram::ask(const Context& ctx, std::string_view target,
                                            std::string_view format) const {
  Output o = run(ctx, 1500ms, {},
                 {"display-message", "-p", "-t", std::string(target), std::string(format)});
  if (!o.ok) return std::nullopt;
  std::string t = trim(o.out);
  if (t.empty()) return std::nullopt;
  return t;
}

std::shared_ptr<Tmux> NewPsmux(std::vector<std::string> server) {
  std::string bin = lookPath("psmux");
  if (bin.empty()) {
    const char* env = std::getenv("QUORVEL_PSMUX_BIN");
    bin = env && *env ? env : "psmux";
  }
  return std::make_shared<Tmux>(bin, "psmux", false, std::move(server));
}

std::vector<std::string> DefaultServer() {
  const char* tmp = std::getenv("TMUX_TMPDIR");
  char real[PATH_MAX];
  if (!::realpath(tmp && *tmp ? tmp : "/tmp", real)) return {};
  const std::string dir = std::string(real) + "/tmux-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0)
    return {};
  return {"-S", dir + "/default"};
}

std::shared_ptr<Tmux> NewTmux(std::vector<std::string> server) {
  const char* env = std::getenv("QUORVEL_TMUX_BIN");
  std::string bin = env && *env ? env : lookPath("tmux");
  if (bin.empty()) bin = "tmux";
  return std::make_shared<Tmux>(bin, "tmux", true, std::move(server));
}

}  // namespace qv::mux
