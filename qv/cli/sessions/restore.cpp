#include "qv/cli/sessions/restore.h"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>

#include "base/clock.h"
#include "base/record.h"
#include "base/run.h"
#include "base/runes.h"
#include "base/utf8_text.h"
#include "base/wire/version.h"
#include "qv/cli/client.h"
#include "qv/cli/flags.h"
#include "qv/cli/help.h"
#include "qv/cli/neighbours.h"
#include "qv/cli/out.h"
#include "qv/cli/sessions/common.h"
#include "qv/cli/verbs.h"
#include "qv/home/home.h"
#include "qv/mux/tmux.h"
#include "qv/orch/rebind.h"
#include "qv/state/state.h"

namespace qv::cli {

namespace {

using namespace std::chrono_literals;

constexpr const char* kNoTmux =
    "  restore is for tmux, and there is no tmux here. zellij keeps its own sessions: zellij "
    "attach";
constexpr auto kLockWait = 60s;

void put(std::FILE* f, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), f);
}

bool has(const std::vector<std::string>& args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

// The value of the first --from that has an argument after it.
std::string fromFlag(const std::vector<std::string>& args) {
  return flagValue(args, "--from").value_or("");
}

// Outside text on the terminal: no escape sequence of its own.
std::string shown(std::string_view s) {
  return base::runes::printable(s);
}

std::string shownJoined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += shown(parts[i]);
  }
  return out;
}

std::string clock(int64_t unixMs, const char* format) {
  time_t secs = static_cast<time_t>(unixMs / 1000);
  struct tm tm {};
  ::localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// The colours of the lines for the stream: the one check's, unless the
// caller chose.
const Palette& look(const RestoreEnv& env, std::FILE* f) {
  return env.look ? *env.look : colours(f);
}

int64_t nowOf(const RestoreEnv& env) {
  return env.now ? env.now() : base::now_ms();
}

restore::TimePoint timeOf(int64_t ms) {
  return restore::TimePoint(std::chrono::milliseconds(ms));
}

std::pair<restore::Keys, restore::RunsByKey> keysOf(const RestoreEnv& env) {
  return runKeys(env.keyed ? env.keyed() : orch::KeyTables{});
}

std::string actionText(const std::string& action, bool dry) {
  if (action == "create") return dry ? "would create" : "created";
  if (action == "fill") return dry ? "would fill the fresh session" : "filled the fresh session";
  if (action == "skip") return "already there — left alone";
  if (action == "group") return dry ? "would rejoin its group" : "rejoined its group";
  return {};
}

std::string pad(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

void stepLines(const RestoreEnv& env, const restore::Result& r, bool dry) {
  const Palette& c = look(env, env.out);
  for (const auto& st : r.Steps) {
    std::string name = pad(shown(st.session), 20);
    if (!st.err.empty()) {
      put(env.out,
          fmt::format("  {} {}not restored: {}{}\n", name, c.yellow, shown(st.err), c.reset));
      continue;
    }
    int panes = st.panes - static_cast<int>(st.lost.size());
    put(env.out, fmt::format("  {} {} {}({}, {}){}\n", name, actionText(st.action, dry), c.dim,
                             count(st.windows, "window"), count(panes, "pane"), c.reset));
  }
}

std::vector<std::string> sessionNames(const restore::Snapshot& s) {
  std::vector<std::string> names;
  for (const auto& x : s.sessions) names.push_back(x.name);
  return names;
}

// The waiting snapshot, when tmux is here and can tell.
std::optional<restore::Snapshot> pendingSnapshot(const RestoreEnv& env) {
  auto latest = env.store.Latest();
  auto tmux = env.tmux ? env.tmux(latest ? &*latest : nullptr) : nullptr;
  if (!tmux) return std::nullopt;
  auto found =
      restore::FindPending(restore::Context::WithTimeout(10s), *tmux, env.store, nowOf(env));
  return found.snapshot;
}

int pendingCommand(const RestoreEnv& env, bool json) {
  const Palette& c = look(env, env.out);
  auto s = pendingSnapshot(env);
  if (!s) {
    if (json)
      put(env.out, "{\n  \"pending\": null\n}\n");
    else
      put(env.out, fmt::format("{}  no snapshot is waiting to be restored{}\n", c.dim, c.reset));
    return 0;
  }
  auto [keys, runs] = keysOf(env);
  restore::ApplyOptions o;
  o.Resume = restore::LoadConfig(env.home).ResumeOn();
  o.Keys = keys;
  restore::PendingInfo p = restore::Describe(*s, runs, o);
  if (json) {
    const restore::ojson j =
        base::records::write(base::wire::RestorePendingOf<base::wire::RestoreShare>{p});
    put(env.out, j.dump(2, ' ', false, restore::ojson::error_handler_t::replace) + "\n");
    return 0;
  }
  int64_t now = nowOf(env);
  put(env.out, fmt::format("  snapshot {}, last seen {}: {}, {} ({})\n", p.id, when(p.taken, now),
                           count(static_cast<long long>(p.sessions.size()), "session"),
                           count(p.windows, "window"), shownJoined(p.sessions, ", ")));
  if (!p.agents.empty()) {
    std::vector<std::string> kinds;
    for (const auto& [kind, n] : p.agents) kinds.push_back(count(n, shown(kind)));
    std::sort(kinds.begin(), kinds.end());
    std::string list;
    for (size_t i = 0; i < kinds.size(); ++i) list += (i ? ", " : "") + kinds[i];
    put(env.out, fmt::format("  agents: {}; {} would resume, {} would only be typed\n", list,
                             p.resumes, p.typed));
  }
  if (!p.runs.empty())
    put(env.out, fmt::format("  orchestration runs: {}\n", shownJoined(p.runs, ", ")));
  put(env.out, fmt::format("{}  qv restore brings it back; qv restore --decline starts fresh{}\n",
                           c.dim, c.reset));
  return 0;
}

int declineCommand(const RestoreEnv& env, const std::vector<std::string>& args) {
  const Palette& c = look(env, env.out);
  std::string id = fromFlag(args);
  if (id.empty()) {
    auto s = pendingSnapshot(env);
    if (!s) {
      put(env.out, fmt::format("{}  no snapshot is waiting to be restored{}\n", c.dim, c.reset));
      return 0;
    }
    id = s->id;
  }
  auto lock = env.store.Lock(restore::Context::WithTimeout(kLockWait));
  base::Status done =
      lock ? env.store.Decline(id, nowOf(env)) : base::Status(base::fail(lock.error()));
  if (!done) {
    put(env.err, fmt::format("  {}\n", done.error().text()));
    return 1;
  }
  put(env.out, fmt::format("  snapshot {} left as it is — qv takes records of what runs now{}\n",
                           shown(id), c.reset));
  put(env.out,
      fmt::format("{}  qv restore --from {} still brings it back{}\n", c.dim, shown(id), c.reset));
  return 0;
}

int listSnapshots(const RestoreEnv& env) {
  const Palette& c = look(env, env.out);
  auto all = env.store.List();
  if (all.empty()) {
    put(env.out, fmt::format("{}  no snapshots yet{}\n", c.dim, c.reset));
    return 0;
  }
  auto marker = env.store.GetMarker();
  int64_t now = nowOf(env);
  for (const auto& s : all) {
    std::string note;
    if (marker && marker->from == s.id) {
      if (marker->closed)
        note = "  (closed " + when(marker->at, now) + ", not restored by itself)";
      else if (marker->declined)
        note = "  (not restored: started fresh " + when(marker->at, now) + ")";
      else
        note = "  (restored " + when(marker->at, now) + ")";
    }
    std::vector<std::string> names;
    for (const auto& x : s.sessions) names.push_back(x.name);
    put(env.out,
        fmt::format("  {}  {} → {}  {}, {}, {}  {}{}{}{}\n", s.id, when(s.first, now),
                    when(s.taken, now), count(static_cast<long long>(s.sessions.size()), "session"),
                    count(restore::windowCount(s), "window"), count(restore::paneCount(s), "pane"),
                    c.dim, shownJoined(names, " "), c.reset, note));
  }
  put(env.out, fmt::format("{}  qv restore --from <id> [--dry-run]{}\n", c.dim, c.reset));
  return 0;
}

void dryRunReport(const RestoreEnv& env, const restore::Snapshot& s, const restore::Result& r,
                  const restore::ApplyOptions& given) {
  const Palette& c = look(env, env.out);
  restore::Snapshot keyed = restore::WithKeys(s, given.Keys);
  const restore::ApplyOptions o = restore::Crowding(keyed, given);
  for (const auto& session : keyed.sessions)
    for (const auto& w : session.windows)
      for (const auto& p : w.panes)
        put(env.out, paneLine(restore::Decide(p, o), session.name + ":" + w.name, p, c));
  auto all = restore::CountPanes(keyed, std::nullopt, o);
  put(env.out,
      fmt::format("  of the whole snapshot: {}\n",
                  resumeSummary(all.resumed, all.typed, all.noRecord, all.commands, true)));
  if (restore::PaneCounts{r.Resumed, r.Typed, r.NoRecord, r.Commands} != all)
    put(env.out, fmt::format("  of the sessions it would make now: {}\n",
                             resumeSummary(r.Resumed, r.Typed, r.NoRecord, r.Commands, true)));
  put(env.out, fmt::format("{}  nothing was changed (--dry-run){}\n", c.dim, c.reset));
}

int restoreCommandWith(const RestoreEnv& env, const std::vector<std::string>& args) {
  const Palette& c = look(env, env.out);
  const Palette& e = look(env, env.err);
  std::optional<restore::Snapshot> snapshot;
  if (std::string id = fromFlag(args); !id.empty()) {
    auto loaded = env.store.Load(id);
    if (!loaded) {
      put(env.err, fmt::format("  {} — qv restore --list shows what there is\n",
                               shown(loaded.error().text())));
      return 1;
    }
    snapshot = std::move(*loaded);
  } else {
    snapshot = env.store.Latest();
    if (!snapshot) {
      put(env.out,
          fmt::format("{}  no snapshots yet — qv keeps them while a share runs on tmux{}\n", c.dim,
                      c.reset));
      return 0;
    }
  }
  auto tmux = env.tmux ? env.tmux(&*snapshot) : nullptr;
  if (!tmux) {
    put(env.err, std::string(kNoTmux) + "\n");
    return 1;
  }
  bool dry = has(args, "--dry-run") || has(args, "-n");
  auto [keys, runs] = keysOf(env);
  restore::ApplyOptions o;
  o.DryRun = dry;
  o.Resume = restore::LoadConfig(env.home).ResumeOn() && !has(args, "--no-resume-agents");
  o.Stopped = timeOf(snapshot->taken);
  o.Keys = keys;
  int64_t now = nowOf(env);

  // One restore at a time on this machine, the share's keeper included.
  std::optional<base::LockFile> lock;
  if (!dry) {
    auto held = env.store.Lock(restore::Context::WithTimeout(kLockWait));
    if (!held) {
      put(env.err, fmt::format("{}  {}{}\n", e.yellow, held.error().text(), e.reset));
      return 1;
    }
    lock = std::move(*held);
  }
  auto [result, err] = restore::Apply(restore::Context{}, *tmux, *snapshot, o);
  put(env.out, fmt::format("  snapshot {}, taken {}\n", snapshot->id, when(snapshot->taken, now)));
  stepLines(env, result, dry);
  if (dry) {
    dryRunReport(env, *snapshot, result, o);
    return 0;
  }
  if (!err) put(env.err, fmt::format("{}  {}{}\n", e.yellow, shown(err.error().text()), e.reset));
  auto made = result.Restored();
  if (auto lost = result.Lost(); !lost.empty())
    put(env.out, fmt::format("{}  {} could not be made: {}{}\n", c.yellow,
                             count(static_cast<long long>(lost.size()), "pane"),
                             shownJoined(lost, ", "), c.reset));
  if (made.empty()) {
    if (!err) {
      put(env.err, "  nothing was restored\n");
      return 1;
    }
    put(env.out, fmt::format("{}  nothing to restore: every session in it is already there{}\n",
                             c.dim, c.reset));
    return 0;
  }
  restore::Marker m =
      restore::markerOf(result, *snapshot, restore::Probe(restore::Context::WithTimeout(5s), *tmux),
                        nowOf(env), false);
  (void)env.store.SetMarker(m);
  lock.reset();
  if (env.rebind) env.rebind(*tmux);
  put(env.out, fmt::format("  restored {} — `qv attach <name>` to go in\n",
                           count(static_cast<long long>(made.size()), "session")));
  put(env.out, fmt::format("  {}\n", resumeSummary(result.Resumed, result.Typed, result.NoRecord,
                                                   result.Commands, false)));
  return err ? 0 : 1;
}

// The runner for the server the verb restores into.
std::shared_ptr<const restore::Tmux> verbTmux(const restore::Snapshot* snapshot) {
  auto driver = mux::NewTmux();
  if (!driver->Available()) return nullptr;
  std::string socket;
  if (auto share = state::Running()) {
    nlohmann::json v;
    if (api(*share, base::wire::routes::version, &v))
      if (auto version =
              base::records::read<base::wire::VersionReplyOf<base::wire::VersionClient>>(v);
          version && version->mux == "tmux")
        socket = version->muxSocket;
  }
  if (socket.empty() && snapshot) socket = snapshot->socket;
  auto exec = std::make_shared<restore::Exec>(driver->Command());
  if (!socket.empty()) exec->Prefix = {"-S", socket};
  // Never the server of a tmux this verb may run inside.
  exec->Env = base::environment_with({}, {"TMUX", "TMUX_PANE"});
  return exec;
}

}  // namespace

std::string when(int64_t unixMs, int64_t nowMs) {
  if (nowMs - unixMs >= 24LL * 3600 * 1000) return clock(unixMs, "%Y-%m-%d %H:%M");
  return clock(unixMs, "%H:%M:%S");
}

std::pair<restore::Keys, restore::RunsByKey> runKeys(const orch::KeyTables& t) {
  restore::Keys keys;
  for (const auto& [key, conv] : t.convs) keys[key] = restore::Agent{conv.Kind, conv.Conv};
  return {std::move(keys), t.runs};
}

std::string resumeSummary(int resumed, int typed, int noRecord, int commands, bool dry) {
  std::vector<std::string> parts;
  parts.push_back(std::string(dry ? "would resume " : "resumed ") + count(resumed, "agent"));
  if (typed > 0) {
    std::string t = fmt::format("{} {}", dry ? "would only type" : "typed at their prompt", typed);
    if (noRecord >= 1)
      t += fmt::format(" ({} with no record of their conversation here)", noRecord);
    parts.push_back(t);
  }
  if (commands >= 1)
    parts.push_back(
        fmt::format("{} left for you to start again", count(commands, "other program")));
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "; " : "") + parts[i];
  return out;
}

std::string paneLine(const restore::Decision& d, const std::string& place,
                     const restore::Pane& pane, const Palette& c) {
  std::string where = shown(place);
  std::string tail;
  if (!d.Dropped.empty())
    tail = fmt::format("\n{}      left out: {}{}", c.dim, shownJoined(d.Dropped, " "), c.reset);
  if (d.Outcome == "run")
    return fmt::format("    {}{}{}  would run: {}{}\n", c.dim, where, c.reset, shown(d.Line), tail);
  if (d.Outcome == "type")
    return fmt::format("{}    {}  typed, not run: {} — {}{}{}\n", c.dim, where, shown(d.Line),
                       shown(d.Note), c.reset, tail);
  if (d.Outcome == "command")
    return fmt::format("{}    {}  was running {} — shown, not started{}\n", c.dim, where,
                       shown(base::quoted(pane.args.empty() ? pane.command : pane.args)), c.reset);
  return {};
}

std::string restoreNoticeFrom(const restore::Store& store, int64_t since, const Palette& c) {
  auto lock = store.Lock(restore::Context::WithTimeout(2s));
  if (!lock) return {};
  auto m = store.GetMarker();
  if (!m || m->shown || !m->autoRestore || m->sessions.empty() || m->at < since) return {};
  m->shown = true;
  (void)store.SetMarker(*m);
  lock->release();
  std::string text = fmt::format(
      "tmux stopped after {} — qv restored {} ({})", clock(m->stoppedAt, "%H:%M"),
      count(static_cast<long long>(m->sessions.size()), "session"), shownJoined(m->sessions, ", "));
  if (m->resumed > 0 && m->waiting > 0)
    text +=
        fmt::format("; {} resumed, {} more at its prompt", count(m->resumed, "agent"), m->waiting);
  else if (m->resumed > 0)
    text += fmt::format("; {} resumed", count(m->resumed, "agent"));
  else if (m->waiting > 0 || m->agents > 0)
    text += fmt::format("; {} waiting at its prompt to resume",
                        count(std::max(m->agents, m->waiting), "agent"));
  return fmt::format(
      "{}  {}{}\n{}  other programs were not started again; qv restore --list shows the "
      "snapshots{}\n",
      c.yellow, text, c.reset, c.dim, c.reset);
}

RestoreEnv defaultRestoreEnv() {
  RestoreEnv env;
  env.store = restore::Store(restore::SnapshotDir(), 0);
  env.home = home::Dir();
  env.tmux = verbTmux;
  env.keyed = [] { return orch::Keyed(); };
  env.rebind = [](const restore::Tmux& tmux) {
    (void)orch::RebindAll(restore::Context{},
                          [&tmux](const base::Context& ctx, const std::vector<std::string>& args) {
                            return tmux.Run(ctx, args);
                          });
  };
  return env;
}

namespace {

// The first word after the verb that is neither a flag nor a flag's value.
std::string strayWord(const std::vector<std::string>& args) {
  auto found = findVerb(args);
  for (size_t i = found.verb.empty() ? 0 : found.at + 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--from" || isValueFlag(a)) {
      ++i;
      continue;
    }
    if (!a.starts_with('-') || a == "-") return a;
  }
  return {};
}

// A word the verb does not know is refused before anything is restored: a
// slip such as "lst" must not set up the last snapshot.
int refuseStray(const RestoreEnv& env, const std::string& word) {
  static constexpr std::string_view kNames[] = {"list",    "from",   "dry-run", "no-resume-agents",
                                                "pending", "decline"};
  std::string meant = nearestWord(word, kNames);
  std::string text = fmt::format(
      "  qv restore takes no word \"{}\"{}\n  it knows --list, --from <id>, --dry-run (-n), "
      "--no-resume-agents, --pending, --decline (qv restore --help)\n",
      base::runes::printable(word), meant.empty() ? "" : "; did you mean --" + meant + "?");
  put(env.err, text);
  return 1;
}

}  // namespace

int restoreVerb(const std::vector<std::string>& args, const RestoreEnv& env) {
  if (std::string word = strayWord(args); !word.empty()) return refuseStray(env, word);
  // Only the waiting snapshot has an answer in JSON.
  if (has(args, "--json") && !has(args, "--pending")) {
    std::fputs("  --json goes with --pending (qv restore --pending --json)\n", stderr);
    return 1;
  }
  if (has(args, "--list")) return listSnapshots(env);
  if (has(args, "--pending")) return pendingCommand(env, has(args, "--json"));
  if (has(args, "--decline")) return declineCommand(env, args);
  return restoreCommandWith(env, args);
}

int restoreCommand(const Args& args) {
  return restoreVerb(args, defaultRestoreEnv());
}

std::string restoreNotice(int64_t since) {
  return restoreNoticeFrom(restore::Store(restore::SnapshotDir(), 0), since);
}

std::string restoreOfferFrom(const RestoreEnv& env) {
  const Palette& c = look(env, env.out);
  auto s = pendingSnapshot(env);
  if (!s) return {};
  return fmt::format(
      "{}  tmux stopped after {}; snapshot {} waits ({}: {}){}\n{}  qv restore sets it up "
      "again; qv restore --decline starts fresh{}\n",
      c.yellow, clock(s->taken, "%H:%M"), s->id,
      count(static_cast<long long>(s->sessions.size()), "session"),
      shownJoined(sessionNames(*s), ", "), c.reset, c.dim, c.reset);
}

std::string restoreOffer() {
  return restoreOfferFrom(defaultRestoreEnv());
}

}  // namespace qv::cli
