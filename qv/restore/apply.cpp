#include "qv/restore/apply.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <thread>

#include "base/clock.h"
#include "base/fs.h"
#include "base/runes.h"
#include "qv/mux/exec.h"
#include "qv/mux/tmux.h"
#include "qv/restore/capture.h"
#include "qv/restore/records.h"
#include "qv/tmuxlayout/tmuxlayout.h"

namespace qv::restore {

namespace {

int64_t unixMs(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Outside text that tmux would expand as a format, with "#" doubled.
std::string lit(std::string_view text) {
  return mux::escapeFormat(text);
}

// A session name for -s: tmux keeps session names with backslash escapes
// ("a$b" is kept as "a\$b"), so the name it lists is given back unescaped,
// else every restore would add a level.
std::string sessionArg(std::string_view listed) {
  return lit(unescapeName(listed));
}

std::vector<std::string> fields(std::string_view row) {
  return mux::splitN(row, mux::kSep, 64, false);
}

// What one session's making came to.

// Makes a session. Another program's client (an attach, which starts a
// server that ends at once without sessions) may have started the server
// this command reached: it ends under the command and takes nothing with
// it, so the command is given again and starts a server of its own.
base::Result<std::string> newSession(const Context& ctx, const Tmux& tmux,
                                     const std::vector<std::string>& args) {
  for (int attempt = 1;; ++attempt) {
    auto out = tmux.Run(ctx, args);
    if (out || attempt == 5 || ctx.done() || !out.error().is(base::ErrorKind::Exited)) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
  }
}

struct Made {
  int windows = 0;
  std::vector<const Pane*> panes;
  std::vector<std::string> lost;
};

std::string paneName(const Window& w, const Pane& p) {
  return (w.name.empty() ? std::to_string(w.index) : w.name) + "." + std::to_string(p.index);
}

void loseWindow(Made& made, const Window& w, size_t from) {
  for (size_t i = from; i < w.panes.size(); ++i) made.lost.push_back(paneName(w, w.panes[i]));
}

struct Maker {
  const Context& ctx;
  const Tmux& tmux;
  const ApplyOptions& options;
  const std::string& stamp;
  std::vector<TypedLine>& lines;
  std::map<std::string, std::pair<Agent, std::string>>& resumes;

  std::vector<std::string> command(const Pane* pane, const std::string& note) const {
    if (!pane) return {};
    return {"/bin/sh", "-c", paneCommand(note, *pane, options)};
  }

  // The window's panes after its first, keys, lines and selections; its id.
  std::string panesOf(const std::string& output, const Window& w, Made& made) const {
    auto parts = mux::splitN(mux::trim(output), "|&|", 2, true);
    std::string windowID = parts[0];
    std::vector<std::string> paneIDs;
    if (!parts[1].empty()) paneIDs.push_back(parts[1]);
    if (paneIDs.empty()) {
      loseWindow(made, w, 0);
      return windowID;
    }
    for (size_t i = 1; i < w.panes.size(); ++i) {
      auto [start, note] = dir(w.panes[i].cwd, options.Home);
      // Split off the pane made last, so that tmux numbers the panes in the
      // snapshot's order (a split of the window's active pane would put each
      // new pane right after the first).
      std::vector<std::string> args = {"split-window", "-d", "-t", paneIDs.back(), "-c",
                                       lit(start),     "-P", "-F", "#{pane_id}"};
      for (auto& a : command(&w.panes[i], note)) args.push_back(std::move(a));
      auto out = tmux.Run(ctx, args);
      if (!out || mux::trim(*out).empty()) break;
      paneIDs.push_back(mux::trim(*out));
      (void)tmux.Run(ctx, {"select-layout", "-t", windowID, "tiled"});
    }
    loseWindow(made, w, paneIDs.size());
    if (!w.layout.empty() && paneIDs.size() == w.panes.size())
      (void)tmux.Run(ctx, {"select-layout", "-t", windowID, w.layout});
    std::string kind;
    for (size_t i = 0; i < paneIDs.size(); ++i) {
      const Pane& p = w.panes[i];
      const std::string& id = paneIDs[i];
      made.panes.push_back(&p);
      if (!p.key.empty()) (void)tmux.Run(ctx, {"set-option", "-p", "-t", id, "@qv-key", p.key});
      Decision d = Decide(p, options);
      if (!d.Line.empty()) {
        lines.push_back(TypedLine{id, d.Line, d.Outcome == "run"});
        resumes[id] = {*p.agent, d.Line};
        (void)tmux.Run(ctx, {"set-option", "-p", "-t", id, "@qv_resume_pane", p.agent->kind});
        if (kind.empty()) kind = p.agent->kind;
      }
      if (p.active) (void)tmux.Run(ctx, {"select-pane", "-t", id});
    }
    if (!kind.empty())
      (void)tmux.Run(ctx, {"set-option", "-w", "-t", windowID, "@qv_restored_agent", kind});
    return windowID;
  }

  base::Result<std::string> firstWindow(const std::string& session, const Window& w,
                                        Made& made) const {
    const Pane* first = w.panes.empty() ? nullptr : &w.panes[0];
    auto [start, note] = dir(first ? first->cwd : std::string(), options.Home);
    std::vector<std::string> args = {"new-session", "-d", "-s", sessionArg(session),        "-c",
                                     lit(start),    "-P", "-F", "#{window_id}|&|#{pane_id}"};
    if (!w.name.empty()) {
      args.push_back("-n");
      args.push_back(lit(w.name));
    }
    auto size = tmuxlayout::Size(w.layout);
    if (size.width > 0 && size.height > 0) {
      for (auto a : {std::string("-x"), std::to_string(size.width), std::string("-y"),
                     std::to_string(size.height)})
        args.push_back(a);
    }
    for (auto& a : command(first, note)) args.push_back(std::move(a));
    auto out = newSession(ctx, tmux, args);
    if (!out) return base::fail(out.error());
    return panesOf(*out, w, made);
  }

  base::Result<std::string> addWindow(const std::string& session, const Window& w,
                                      Made& made) const {
    const Pane* first = w.panes.empty() ? nullptr : &w.panes[0];
    auto [start, note] = dir(first ? first->cwd : std::string(), options.Home);
    std::vector<std::string> args = {"new-window", "-d", "-t", "=" + session + ":",        "-c",
                                     lit(start),   "-P", "-F", "#{window_id}|&|#{pane_id}"};
    if (!w.name.empty()) {
      args.push_back("-n");
      args.push_back(lit(w.name));
    }
    for (auto& a : command(first, note)) args.push_back(std::move(a));
    auto out = tmux.Run(ctx, args);
    if (!out) return base::fail(out.error());
    return panesOf(*out, w, made);
  }

  // Every window of the session (the first one making the session when
  // `create`), tagged as restored, the active one selected.
  base::Status windows(const Session& s, bool create, Made& made) const {
    std::optional<std::string> active;
    for (size_t i = 0; i < s.windows.size(); ++i) {
      const Window& w = s.windows[i];
      auto id = create && i == 0 ? firstWindow(s.name, w, made) : addWindow(s.name, w, made);
      if (!id) {
        for (size_t j = i; j < s.windows.size(); ++j) loseWindow(made, s.windows[j], 0);
        return base::fail(id.error());
      }
      ++made.windows;
      (void)tmux.Run(ctx, {"set-option", "-w", "-t", *id, "@qv_restored", stamp});
      if (w.active) active = *id;
    }
    if (active) (void)tmux.Run(ctx, {"select-window", "-t", *active});
    return {};
  }

  base::Status createSession(const Session& s, Made& made) const {
    if (s.windows.empty()) {
      auto out = newSession(ctx, tmux, {"new-session", "-d", "-s", sessionArg(s.name)});
      if (!out) return base::fail(out.error());
      return {};
    }
    return windows(s, true, made);
  }

  base::Status fillSession(const Session& s, Made& made) const { return windows(s, false, made); }
};

std::string localClock(TimePoint t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm {};
  ::localtime_r(&secs, &tm);
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", tm.tm_hour, tm.tm_min);
  return buf;
}

std::string userHome() {
  const char* h = std::getenv("HOME");
  return h && *h ? std::string(h) : std::string("/");
}

}  // namespace

ojson toJSON(const Step& s) {
  return base::records::write(s);
}

Live live(const Context& ctx, const Tmux& tmux) {
  Live l;
  ProbeResult p = Probe(ctx, tmux);
  if (p.state != ServerState::running) return l;
  l.server = Server{p.pid, p.start};
  std::string format = "#{session_name}" + std::string(mux::kSep) + "#{session_windows}" +
                       std::string(mux::kSep) + "#{session_created}" + std::string(kRowEnd);
  auto out = tmux.Run(ctx, {"list-sessions", "-F", format});
  if (!out) return l;
  for (const auto& row : rows(*out)) {
    auto f = fields(row);
    if (f.size() != 3) continue;
    LiveSession ls;
    ls.windows = static_cast<int>(mux::num(f[1]));
    ls.created = mux::num(f[2]);
    if (ls.windows == 1) {
      std::string paneFormat = "#{pane_current_command}" + std::string(mux::kSep) +
                               "#{@qv_restored}" + std::string(kRowEnd);
      auto panes = tmux.Run(ctx, {"list-panes", "-s", "-t", "=" + f[0], "-F", paneFormat});
      if (panes) {
        auto r = rows(*panes);
        if (r.size() == 1) {
          auto cut = mux::splitN(r[0], mux::kSep, 2, true);
          ls.onlyCmd = cut[0];
          ls.restored = !cut[1].empty();
        }
      }
    }
    l.sessions[f[0]] = ls;
  }
  return l;
}

std::vector<const Session*> ordered(const Snapshot& s) {
  std::vector<const Session*> out;
  for (const auto& x : s.sessions) out.push_back(&x);
  std::stable_sort(out.begin(), out.end(), [](const Session* a, const Session* b) {
    return a->groupOf.empty() && !b->groupOf.empty();
  });
  return out;
}

std::vector<Step> planOver(const Live& l, const Snapshot& s, TimePoint now) {
  int64_t nowSec = unixMs(now) / 1000;
  std::vector<Step> steps;
  for (const Session* session : ordered(s)) {
    Step st;
    st.session = session->name;
    st.windows = static_cast<int>(session->windows.size());
    for (const auto& w : session->windows)
      for (const auto& p : w.panes) {
        ++st.panes;
        if (p.agent) ++st.agents;
      }
    auto it = l.sessions.find(session->name);
    if (it == l.sessions.end()) {
      st.action = session->groupOf.empty() ? "create" : "group";
    } else {
      const LiveSession& ls = it->second;
      bool placeholder = session->groupOf.empty() && ls.windows == 1 && IsShell(ls.onlyCmd) &&
                         !ls.restored && ls.created >= l.server.start &&
                         nowSec - ls.created < kPlaceholderSeconds;
      st.action = placeholder && !Same(l.server, s.server) ? "fill" : "skip";
    }
    steps.push_back(std::move(st));
  }
  return steps;
}

std::vector<Step> Plan(const Context& ctx, const Tmux& tmux, const Snapshot& s, TimePoint now) {
  return planOver(live(ctx, tmux), s, now);
}

std::vector<std::string> Result::Restored() const {
  std::vector<std::string> out;
  for (const auto& s : Steps)
    if (s.action != "skip" && s.err.empty()) out.push_back(s.session);
  return out;
}

std::vector<std::string> Result::Skipped() const {
  std::vector<std::string> out;
  for (const auto& s : Steps)
    if (s.action == "skip") out.push_back(s.session);
  return out;
}

std::vector<std::string> Result::Failed() const {
  std::vector<std::string> out;
  for (const auto& s : Steps)
    if (!s.err.empty()) out.push_back(s.session);
  return out;
}

std::vector<std::string> Result::Lost() const {
  std::vector<std::string> out;
  for (const auto& s : Steps)
    for (const auto& l : s.lost) out.push_back(s.session + ":" + l);
  return out;
}

Marker markerOf(const Result& r, const Snapshot& s, const ProbeResult& into, int64_t at,
                bool autoRestore) {
  Marker m;
  m.at = at;
  m.stoppedAt = s.taken;
  m.from = s.id;
  m.into = Server{into.pid, into.start};
  m.sessions = r.Restored();
  m.skipped = r.Skipped();
  m.windows = r.Windows;
  m.panes = r.Panes;
  m.agents = r.Agents;
  m.resumed = r.Resumed;
  m.waiting = r.Typed;
  m.noRecord = r.NoRecord;
  m.autoRestore = autoRestore;
  m.shown = !autoRestore;
  return m;
}

std::pair<Result, base::Status> Apply(const Context& ctx, const Tmux& tmux, const Snapshot& in,
                                      ApplyOptions options) {
  if (options.Now == TimePoint{}) options.Now = std::chrono::system_clock::now();
  if (options.Home.empty()) options.Home = userHome();
  Snapshot s = WithKeys(in, options.Keys, options.HasRecord);
  options = Crowding(s, std::move(options));
  Result result;
  result.Steps = Plan(ctx, tmux, s, options.Now);
  auto sessionNamed = [&](const std::string& name) -> const Session* {
    for (const auto& x : s.sessions)
      if (x.name == name) return &x;
    return nullptr;
  };

  if (options.DryRun) {
    std::set<std::string> made;
    for (const auto& st : result.Steps) {
      if (st.action == "skip") continue;
      result.Windows += st.windows;
      result.Panes += st.panes;
      result.Agents += st.agents;
      if (st.action == "create" || st.action == "fill") made.insert(st.session);
    }
    PaneCounts c = CountPanes(s, made, options);
    result.Resumed = c.resumed;
    result.Typed = c.typed;
    result.NoRecord = c.noRecord;
    result.Commands = c.commands;
    return {std::move(result), {}};
  }

  std::string stamp = base::rfc3339_local(unixMs(options.Now));
  std::vector<TypedLine> lines;
  Maker maker{ctx, tmux, options, stamp, lines, result.Resumes};
  base::Status first;
  for (auto& st : result.Steps) {
    const Session* session = sessionNamed(st.session);
    if (!session || st.action == "skip") continue;
    Made made;
    base::Status done;
    if (st.action == "create") {
      done = maker.createSession(*session, made);
      if (!done) {
        // The session may have been made since the plan (the share's first
        // session, for one): it is planned again over what is there now,
        // and filled or left alone like any session found.
        Live now = live(ctx, tmux);
        if (now.sessions.contains(session->name)) {
          Snapshot one;
          one.server = s.server;
          one.sessions = {*session};
          st.action = planOver(now, one, options.Now).front().action;
          made = Made{};
          done = st.action == "fill" ? maker.fillSession(*session, made) : base::Status{};
        }
      }
    } else if (st.action == "fill") {
      done = maker.fillSession(*session, made);
    } else if (st.action == "group") {
      auto out = newSession(
          ctx, tmux,
          {"new-session", "-d", "-s", sessionArg(session->name), "-t", "=" + session->groupOf});
      if (!out) done = base::fail(out.error());
    }
    st.lost = std::move(made.lost);
    if (!done) {
      st.err = done.error().text();
      if (first) first = base::fail(done.error().wrap(st.session));
      continue;
    }
    if (st.action != "create" && st.action != "fill") continue;
    result.Windows += made.windows;
    for (const Pane* p : made.panes) {
      ++result.Panes;
      if (p->agent) ++result.Agents;
      Decision d = Decide(*p, options);
      if (d.Outcome == "run") {
        ++result.Resumed;
      } else if (d.Outcome == "type") {
        ++result.Typed;
        if (d.NoRecord) ++result.NoRecord;
      } else if (d.Outcome == "command") {
        ++result.Commands;
      }
    }
  }
  typeWhenReady(ctx, tmux, lines);
  return {std::move(result), first};
}

std::string unescapeName(std::string_view name) {
  // tmux's own escapes beside C's.
  static const std::pair<char, char> extra[] = {{'$', '$'}, {'s', ' '}, {'E', '\033'}};
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c != '\\' || i + 1 >= name.size()) {
      out += c;
      continue;
    }
    if (auto byte = base::runes::octal_byte(name.substr(i + 1, 3))) {
      out += *byte;
      i += 3;
      continue;
    }
    char next = name[i + 1];
    std::optional<char> plain = base::runes::unescape(next, "abfnrtv");
    for (const auto& [from, to] : extra)
      if (next == from) plain = to;
    if (plain) {
      out += *plain;
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

std::pair<std::string, std::string> dir(const std::string& folder, const std::string& home) {
  if (folder.empty()) return {home, ""};
  if (base::is_dir(folder)) return {folder, ""};
  return {home, "(" + folder + " is gone; this pane starts in " + home + ")"};
}

std::vector<std::string> noteLines(const std::string& note, const Pane& pane,
                                   const ApplyOptions& options) {
  std::string heading = "restored by qv";
  if (options.Stopped != TimePoint{})
    heading += " — tmux stopped around " + localClock(options.Stopped);
  std::vector<std::string> out = {heading};
  if (!note.empty()) out.push_back(note);
  Decision d = Decide(pane, options);
  std::string kind = pane.agent ? pane.agent->kind : std::string();
  if (d.Outcome == "run") {
    out.push_back(kind + " was running here; resuming it: " + d.Line);
  } else if (d.Outcome == "type") {
    out.push_back(kind + " was running here; its resume line is typed below — Enter runs it (" +
                  d.Note + ")");
  } else if (pane.agent) {
    out.push_back(kind + " was running here");
  } else if (!pane.args.empty()) {
    out.push_back("was running: " + pane.args + "  (not started again)");
  } else if (!pane.command.empty() && !IsShell(pane.command)) {
    out.push_back("was running: " + pane.command + "  (not started again)");
  }
  // Names, folders and command lines are outside text: no escape sequence
  // of theirs reaches the terminal.
  for (auto& l : out) l = base::runes::printable(l);
  return out;
}

std::string paneCommand(const std::string& note, const Pane& pane, const ApplyOptions& options) {
  std::string cmd;
  if (!pane.scrollback.empty()) cmd += "cat -- " + shq(pane.scrollback) + " 2>/dev/null; ";
  cmd += "printf '\\033[2m%s\\033[0m\\n'";
  for (const auto& l : noteLines(note, pane, options)) cmd += " " + shq(l);
  cmd += "; exec \"${SHELL:-/bin/sh}\" -l";
  return cmd;
}

}  // namespace qv::restore
