#include "qv/restore/keeper.h"

#include <algorithm>
#include <condition_variable>

#include "base/clock.h"
#include "base/fs.h"
#include "base/proc_stat.h"
#include "base/record.h"
#include "base/wire/error.h"
#include "base/wire/restore.h"
#include "qv/mux/exec.h"
#include "qv/mux/mux.h"

namespace qv::restore {

namespace {

using namespace std::chrono_literals;

constexpr int64_t kHistoryEveryMs = 60000;
// How long after a restore a save follows each conversation learned.
constexpr int64_t kSettleMs = 120000;
constexpr size_t kHistoryMax = 65536;
// How long a decision waits for the snapshot folder's lock.
constexpr auto kLockWait = 60s;

ojson errorJSON(const std::string& text) {
  return base::records::write(base::wire::ErrorAnswer{text});
}

// What POST /api/restore answers (base/wire/restore.h): a restore's result
// and the keys the desktop reads of it, or a decline's.
struct Answer {
  std::string action;
  std::string id;
  std::vector<std::string> sessions;
  std::vector<std::string> skipped;
  int windows = 0;
  int panes = 0;
  int resumed = 0;
  int waiting = 0;
  int noRecord = 0;
  std::vector<ojson> steps;
  std::vector<std::string> restored;
  std::vector<std::string> failed;
  std::vector<std::string> lost;
  int agents = 0;
  int typed = 0;
  int commands = 0;
  std::string error;
  bool ok = false;
};

Answer answerOf(const Result& r) {
  Answer a;
  for (const auto& s : r.Steps) a.steps.push_back(toJSON(s));
  a.restored = r.Restored();
  a.skipped = r.Skipped();
  a.failed = r.Failed();
  a.lost = r.Lost();
  a.windows = r.Windows;
  a.panes = r.Panes;
  a.agents = r.Agents;
  a.resumed = r.Resumed;
  a.typed = r.Typed;
  a.noRecord = r.NoRecord;
  a.commands = r.Commands;
  return a;
}

// The start of the tmux server process `pid` on this machine; nothing when
// no such process runs here (gone, or a server seen through another
// machine's or namespace's eyes).
std::optional<uint64_t> serverTicks(int64_t pid) {
  if (pid <= 0 || pid > INT32_MAX) return std::nullopt;
  auto st = base::read_proc_stat(static_cast<int>(pid));
  if (!st || st->gone()) return std::nullopt;
  auto comm = base::read_file("/proc/" + std::to_string(pid) + "/comm");
  if (!comm || *comm != "tmux: server\n") return std::nullopt;
  return st->starttime;
}

std::string paneFile(std::string_view id) {
  if (!id.empty() && id[0] == '%') id.remove_prefix(1);
  return std::string(id) + ".txt";
}

}  // namespace

ojson resultJSON(const Result& r) {
  return base::records::write_fields(base::wire::restore_result_fields<Answer>(), answerOf(r));
}

Keeper::Keeper(KeeperOptions options) : o_(std::move(options)) {}

int64_t Keeper::now() const {
  return o_.now ? o_.now() : base::now_ms();
}

Config Keeper::config() const {
  return o_.config ? o_.config() : LoadConfig(o_.home);
}

void Keeper::log(const std::string& line) const {
  if (o_.log) o_.log(line);
}

ApplyOptions Keeper::applyOptions(const Snapshot& s, const Config& c, const Keys& keys) const {
  ApplyOptions a;
  a.Resume = c.ResumeOn();
  a.Stopped = TimePoint(std::chrono::milliseconds(s.taken));
  a.Keys = keys;
  return a;
}

void Keeper::history(const Context& ctx, Snapshot& s) {
  int lines = config().Lines();
  if (lines <= 0) {
    historyID_.clear();
    scrollback_.clear();
    printedAt_.clear();
    return;
  }
  std::string folder = base::join(o_.store.Dir, s.id);
  // A pane that printed nothing since its capture keeps its file, in the
  // same snapshot and until the safety save.
  const bool some =
      o_.printed && s.id == historyID_ && now() - allHistoryAt_ < o_.safetyEvery.count();
  const auto kept = std::move(scrollback_);
  const auto printedAt = std::move(printedAt_);
  scrollback_.clear();
  printedAt_.clear();
  for (auto& session : s.sessions)
    for (auto& w : session.windows)
      for (auto& p : w.panes) {
        if (!mux::ValidBarePaneID(p.id)) continue;
        const uint64_t printed = o_.printed ? o_.printed(p.id) : 0;
        const auto k = kept.find(p.id);
        const auto at = printedAt.find(p.id);
        if (some && k != kept.end() && at != printedAt.end() && at->second == printed) {
          p.scrollback = k->second;
          scrollback_[p.id] = k->second;
          printedAt_[p.id] = printed;
          continue;
        }
        auto text = o_.tmux->Run(
            ctx, {"capture-pane", "-p", "-J", "-S", "-" + std::to_string(lines), "-t", p.id});
        if (!text) continue;
        std::string_view t = *text;
        if (t.size() > kHistoryMax) t = t.substr(t.size() - kHistoryMax);
        std::string path = base::join(folder, paneFile(p.id));
        if (writeAtomic(path, t, 0600)) {
          p.scrollback = path;
          scrollback_[p.id] = path;
          printedAt_[p.id] = printed;
        }
      }
  historyID_ = s.id;
  historyAt_ = now();
  if (!some) allHistoryAt_ = historyAt_;
}

base::Result<std::optional<Saved>> Keeper::saveLocked(const Context& ctx) {
  // Counted before the capture: a change during it makes the next save due.
  const uint64_t changes = o_.changes ? o_.changes() : 0;
  auto snap = Capture(ctx, *o_.tmux, o_.skip);
  if (!snap) return std::optional<Saved>();
  const size_t known = knownConversations();
  if (o_.agents) snap->Attach(o_.agents());
  carryResumes(ctx, *snap);
  if (o_.socket) snap->socket = o_.socket();
  auto lock = o_.store.Lock(ctx.within(kLockWait));
  if (!lock) return base::fail(lock.error());
  // The panes keep their history files while the snapshot keeps its id.
  for (auto& session : snap->sessions)
    for (auto& w : session.windows)
      for (auto& p : w.panes)
        if (auto it = scrollback_.find(p.id); it != scrollback_.end()) p.scrollback = it->second;
  int64_t at = now();
  auto saved = o_.store.Save(*snap, at);
  if (!saved) return base::fail(saved.error());
  saved_ = saved->snapshot.server;
  savedAt_ = at;
  savedChanges_ = changes;
  savedKnown_ = known;
  nudged_ = false;
  bool due = saved->fresh || saved->snapshot.id != historyID_ || at - historyAt_ >= kHistoryEveryMs;
  if (due) {
    history(ctx, saved->snapshot);
    if (!scrollback_.empty()) {
      auto again = o_.store.Save(saved->snapshot, at);
      if (again) saved->snapshot = again->snapshot;
    }
  }
  if (o_.saved) o_.saved(saved->snapshot);
  return std::optional<Saved>(std::move(*saved));
}

base::Result<std::optional<Saved>> Keeper::Save(const Context& ctx) {
  std::lock_guard lock(mu_);
  return saveLocked(ctx);
}

void Keeper::Pass(const Context& ctx) {
  std::lock_guard lock(mu_);
  if (closed_.exchange(false)) {
    closedLocked(ctx);
    return;
  }
  ProbeResult probe = this->probe(ctx);
  if (probe.state == ServerState::unsure) return;
  bool running = probe.state == ServerState::running;
  Server server{probe.pid, probe.start};
  if (running && saved_.pid != 0 && Same(server, saved_)) {
    gone_ = false;
    if (nudged_ || saveDue()) {
      if (auto s = saveLocked(ctx); !s)
        log("  restore: could not save a snapshot: " + s.error().text());
    }
    return;
  }
  // No server, or another one than the keeper saw last. A gone server is
  // believed at the second pass, so that a close the share is told about
  // (Closed) comes first.
  if (!running && !gone_) {
    gone_ = true;
    return;
  }
  gone_ = false;
  Pending pending = FindPending(ctx, *o_.tmux, o_.store, now());
  if (!pending.sure) return;
  if (pending.snapshot) {
    if (config().AutoOn()) {
      waitingNoted_ = false;
      (void)restoreLocked(ctx, pending.snapshot->id, true);
    } else if (!waitingNoted_) {
      waitingNoted_ = true;
      log("  tmux stopped; snapshot " + pending.snapshot->id +
          " waits to be restored (qv restore, or qv restore --decline)");
    }
    return;
  }
  if (running) {
    if (auto s = saveLocked(ctx); !s)
      log("  restore: could not save a snapshot: " + s.error().text());
  }
}

size_t Keeper::knownConversations() const {
  if (!o_.agents) return 0;
  size_t n = 0;
  for (const auto& [pane, agent] : o_.agents()) n += agent.id.empty() ? 0 : 1;
  return n;
}

void Keeper::carryResumes(const Context& ctx, Snapshot& s) {
  if (resuming_.empty()) return;
  std::map<std::string, std::pair<Agent, std::string>> still;
  for (auto& session : s.sessions)
    for (auto& w : session.windows)
      for (auto& p : w.panes) {
        auto it = resuming_.find(p.id);
        if (it == resuming_.end()) continue;
        const auto& [agent, line] = it->second;
        if (p.agent && p.agent->kind == agent.kind) {
          // Its agent runs: the conversation it was resumed with until the
          // watcher knows the one it holds.
          if (p.agent->id.empty() && !agent.id.empty()) {
            p.agent->id = agent.id;
            still.insert(*it);
          }
          continue;
        }
        if (p.agent || !IsShell(p.command)) continue;  // the user went on
        // A shell: the line waits at its prompt, or the user cleared it.
        auto screen = o_.tmux->Run(ctx, {"capture-pane", "-p", "-t", p.id});
        if (!screen) continue;
        std::string_view text = *screen;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
        const size_t nl = text.rfind('\n');
        std::string_view last = text.substr(nl == std::string_view::npos ? 0 : nl + 1);
        if (last.find(line) == std::string_view::npos) continue;
        p.agent = agent;
        still.insert(*it);
      }
  resuming_ = std::move(still);
}

bool Keeper::saveDue() {
  const int64_t since = now() - savedAt_;
  // After a restore, each conversation the watcher learns is saved at once:
  // the next restore resumes it by its id.
  if (now() < settleUntil_ && knownConversations() != savedKnown_) return true;
  if (since < o_.saveEvery.count()) return false;
  return !o_.changes || o_.changes() != savedChanges_ || since >= o_.safetyEvery.count();
}

bool Keeper::Seen::runs() const {
  return held ? !held->Ended() : serverTicks(probe.pid) == ticks;
}

ProbeResult Keeper::probe(const Context& ctx) {
  // Told of changes, the keeper asks again only at its safety save: a
  // server that ends is seen from its process.
  const auto every = o_.changes ? std::max(o_.reprobeEvery, o_.safetyEvery) : o_.reprobeEvery;
  if (seen_ && now() - seen_->at < every.count() && seen_->runs()) return seen_->probe;
  seen_.reset();
  ProbeResult p = Probe(ctx, *o_.tmux);
  if (p.state == ServerState::running)
    if (auto ticks = serverTicks(p.pid))
      seen_ = Seen{p, *ticks, now(), proc::Held::Open(static_cast<int>(p.pid), *ticks)};
  return p;
}

void Keeper::AtStart(const Context& ctx) {
  std::lock_guard lock(mu_);
  if (!config().AutoOn()) return;
  Pending pending = FindPending(ctx, *o_.tmux, o_.store, now());
  if (pending.snapshot) (void)restoreLocked(ctx, pending.snapshot->id, true);
}

Keeper::Resumes Keeper::Resuming() {
  std::lock_guard lock(mu_);
  return resuming_;
}

void Keeper::Carry(Resumes resumes) {
  if (resumes.empty()) return;
  std::lock_guard lock(mu_);
  resuming_ = std::move(resumes);
  settleUntil_ = now() + kSettleMs;
}

void Keeper::Run(std::stop_token stop) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  std::stop_callback quit(stop, [cancelled] { cancelled->store(true); });
  Context ctx;
  ctx.cancelled = cancelled;
  while (!stop.stop_requested()) {
    Pass(ctx);
    std::unique_lock lock(wakeMu_);
    wake_.wait_for(lock, stop, o_.tick, [this] { return closed_.load(); });
  }
}

void Keeper::Closed() {
  // Looked at now, not at the next pass: a server that a later kill ends
  // (or that dies) has not been closed by its user.
  if (auto snap = Capture(Background(), *o_.tmux, o_.skip); snap && !snap->sessions.empty()) {
    nudged_ = true;
    return;
  }
  closed_ = true;
  std::lock_guard lock(wakeMu_);
  wake_.notify_all();
}

void Keeper::closedLocked(const Context& ctx) {
  auto snap = Capture(ctx, *o_.tmux, o_.skip);
  if (snap && !snap->sessions.empty()) {
    nudged_ = true;
    return;
  }
  if (!snap && Probe(ctx, *o_.tmux).state != ServerState::none) return;
  auto folder = o_.store.Lock(ctx.within(kLockWait));
  if (!folder) return;
  auto latest = o_.store.Latest();
  if (!latest) return;
  Marker m;
  m.at = now();
  m.stoppedAt = latest->taken;
  m.from = latest->id;
  m.shown = true;
  m.closed = true;
  (void)o_.store.SetMarker(m);
  gone_ = false;
}

std::pair<int, ojson> Keeper::restoreLocked(const Context& ctx, const std::string& id,
                                            bool autoRestore) {
  auto folder = o_.store.Lock(ctx.within(kLockWait));
  if (!folder) return {503, errorJSON(folder.error().text())};
  std::optional<Snapshot> snap;
  if (id.empty() || autoRestore) {
    // Looked for again under the lock: another process may have restored it.
    Pending pending = FindPending(ctx, *o_.tmux, o_.store, now());
    if (!pending.snapshot || (!id.empty() && pending.snapshot->id != id))
      return {409, errorJSON("no snapshot is waiting to be restored")};
    snap = std::move(pending.snapshot);
  } else {
    auto loaded = o_.store.Load(id);
    if (!loaded) return {404, errorJSON(loaded.error().text())};
    snap = std::move(*loaded);
  }
  Config c = config();
  std::pair<Keys, RunsByKey> keyed;
  if (o_.keyed) keyed = o_.keyed();
  // Restoring lasts until the callback is done: the runs follow their
  // panes there, and a verb that looks for a worker by name waits for it.
  restoring_ = true;
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = false; }
  } restored{restoring_};
  auto [result, err] = Apply(ctx, *o_.tmux, *snap, applyOptions(*snap, c, keyed.first));
  auto made = result.Restored();
  Marker m;
  if (!made.empty() || autoRestore) {
    m = markerOf(result, *snap, Probe(ctx, *o_.tmux), now(), autoRestore);
    if (auto w = o_.store.SetMarker(m); !w)
      log("  restore: could not write the marker: " + w.error().text());
  }
  folder->release();
  // The new server is saved at the next pass, and again as the watcher
  // learns the resumed agents' conversations.
  saved_ = {};
  nudged_ = true;
  resuming_ = result.Resumes;
  settleUntil_ = now() + kSettleMs;
  if (!made.empty() || err) {
    std::string line = "  restore: snapshot " + snap->id + ": " + std::to_string(made.size()) +
                       " session(s) made, " + std::to_string(result.Panes) + " pane(s)";
    if (auto lost = result.Lost(); !lost.empty())
      line += ", " + std::to_string(lost.size()) + " lost";
    log(line);
  }
  if (!err) log("  restore: " + err.error().text());
  if (o_.restored) o_.restored(result, m);
  Answer answer = answerOf(result);
  answer.id = snap->id;
  answer.action = "restore";
  answer.sessions = answer.restored;
  answer.waiting = result.Typed;
  if (!err)
    answer.error = err.error().text();
  else
    answer.ok = true;
  return {err ? 200 : 500,
          base::records::write_fields(base::wire::restore_answer_fields<Answer>(), answer)};
}

std::pair<int, ojson> Keeper::decline(const Context& ctx, const std::string& id) {
  auto folder = o_.store.Lock(ctx.within(kLockWait));
  if (!folder) return {503, errorJSON(folder.error().text())};
  std::string which = id;
  if (which.empty()) {
    Pending pending = FindPending(ctx, *o_.tmux, o_.store, now());
    if (!pending.snapshot) return {409, errorJSON("no snapshot is waiting to be restored")};
    which = pending.snapshot->id;
  }
  if (auto d = o_.store.Decline(which, now()); !d) {
    int status = d.error().is(base::ErrorKind::NotFound) ? 404 : 409;
    return {status, errorJSON(d.error().text())};
  }
  nudged_ = true;
  waitingNoted_ = false;
  Answer answer{.action = "decline", .id = which, .ok = true};
  return {200, base::records::write_fields(base::wire::decline_answer_fields<Answer>(), answer)};
}

std::pair<int, ojson> Keeper::State(const Context& ctx) {
  RestoreState answer;
  answer.restoring = restoring_.load();
  Pending pending = FindPending(ctx, *o_.tmux, o_.store, now());
  // A probe that timed out says nothing of the snapshot: asked once more,
  // and a second such probe is an error, never "nothing waits".
  if (!pending.sure) pending = FindPending(ctx, *o_.tmux, o_.store, now());
  if (!pending.sure) return {503, errorJSON("could not tell whether tmux is running")};
  if (pending.snapshot) {
    std::pair<Keys, RunsByKey> keyed;
    if (o_.keyed) keyed = o_.keyed();
    ApplyOptions a;
    a.Resume = config().ResumeOn();
    a.Keys = keyed.first;
    answer.pending = Describe(*pending.snapshot, keyed.second, a);
  }
  return {200, base::records::write(answer)};
}

bool Keeper::Reads(const nlohmann::json& body) {
  using Fields = base::records::Decl<base::wire::RestoreRequest>;
  return body.is_object() &&
         base::records::read_fields<base::wire::RestoreRequest>(
             body, std::tuple{std::get<1>(Fields::fields)}, base::records::kStrict);
}

std::pair<int, ojson> Keeper::Act(const Context& ctx, const base::wire::RestoreRequest& asked) {
  if (asked.action == "restore") {
    std::lock_guard lock(mu_);
    return restoreLocked(ctx, asked.id, false);
  }
  if (asked.action == "decline") {
    std::lock_guard lock(mu_);
    return decline(ctx, asked.id);
  }
  return {400, errorJSON("action must be restore or decline")};
}

}  // namespace qv::restore
