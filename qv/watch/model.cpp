// The pane record: served views, session summaries, snapshots, publishing
// and the read accessors.
#include <algorithm>
#include <cstdlib>

#include "base/fs.h"
#include "base/wire/agents.h"
#include "base/wire/fields.h"
#include "qv/api/http.h"
#include "qv/cmdicon/cmdicon.h"
#include "qv/watch/conversations.h"
#include "qv/watch/pane_state.h"
#include "qv/watch/parts.h"
#include "qv/watch/persist.h"
#include "qv/watch/record_fields.h"
#include "qv/watch/state_file.h"

namespace qv::watch {

// ---- JSON (record_fields.h) ----

void to_json(ojson& j, const Turn& t) {
  j = base::records::write(t);
}

void to_json(ojson& j, const SubagentItem& s) {
  j = base::records::write(s);
}

void to_json(ojson& j, const Subagents& s) {
  j = base::records::write(s);
}

void to_json(ojson& j, const Teammate& t) {
  j = base::records::write(t);
}

void to_json(ojson& j, const Team& t) {
  j = base::records::write(t);
}

void to_json(ojson& j, const OrchTeam& t) {
  j = base::records::write(t);
}

void to_json(ojson& j, const Orch& o) {
  j = base::records::write(o);
}

void to_json(ojson& j, const Pane& p) {
  j = base::records::write(p);
  if (p.report) {
    // Going through nlohmann::json sorts the keys, and the ordered_json made from it keeps that
    // order, so equal reports are written as equal text.
    const nlohmann::json report = *p.report;  // its keys in name order
    base::records::write_into(
        j, base::wire::PaneReported{.reported = true, .report = nlohmann::ordered_json(report)});
  }
  // Written last because an ordered object keeps its keys in the order they are added.
  base::wire::write_fields_into(j, base::wire::agent_pane_orch_field<Pane>(), p);
}

void to_json(ojson& j, const SessionSummary& s) {
  j = base::records::write(s);
}

void to_json(ojson& j, const Snapshot& s) {
  // The version goes in before the snapshot's own fields, so it leads the text. SnapshotBody
  // counts on this when it looks for the first "at".
  j = base::records::write(base::wire::AgentsVersion{});
  base::records::write_into(j, s);
  // Each pane is written whole, its report and tags after its table.
  constexpr auto panes = std::get<0>(base::wire::agents_fields<Snapshot>());
  // Assigning by key replaces a list the table may already have written, or appends one. Each
  // push_back then goes through to_json for Pane, which adds the report and orch fields.
  ojson& list = j[std::string(panes.key)] = ojson::array();
  for (const auto& x : s.panes) list.push_back(x);
}

// ---- summaries ----

namespace {
// The most urgent state leads a session: waiting > error > working > done >
// idle > unknown.
int rank(std::optional<State> state) {
  // No state ranks below even unknown, so the first pane with a named state takes the lead of a
  // summary that has none yet.
  if (!state) return 0;
  switch (*state) {
    case State::waiting:
      return 6;
    case State::error:
      return 5;
    case State::working:
      return 4;
    case State::done:
      return 3;
    case State::idle:
      return 2;
    case State::unknown:
      return 1;
  }
  return 0;
}
}  // namespace

// Gathers panes by session name in a sorted map, so the result comes out in name order whatever
// the order of the panes; sendSessions pairs old and new summaries by index on that basis. Panes
// working since 100, waiting since 200 and working since 300 give one summary: waiting, since 200,
// with working 2 and waiting 1.
std::vector<SessionSummary> Summarize(const std::vector<Pane>& panes) {
  std::map<std::string, SessionSummary> by;
  for (const auto& p : panes) {
    auto [it, fresh] = by.try_emplace(p.session);
    SessionSummary& s = it->second;
    if (fresh) s.name = p.session;
    const std::optional<State> state = stateNamed(p.state);
    // Strictly greater, so a pane of equal rank does not take over but goes to the branch below. A
    // new leader brings its own since with it.
    if (rank(state) > rank(stateNamed(s.state))) {
      s.state = p.state;
      s.since = p.since;
    } else if (p.state == s.state) {
      // Among panes that share the leading state the latest start counts: working since 100 and
      // since 300 gives 300.
      s.since = std::max(s.since, p.since);
    }
    if (state == State::working) {
      ++s.working;
      // A subset of working, counted only to settle the phase once all panes are in.
      if (p.phase == "subagents") ++s.delegated;
    } else if (state == State::waiting) {
      ++s.waiting;
    } else if (state == State::done) {
      ++s.done;
    } else if (state == State::error) {
      ++s.error;
    } else if (state == State::idle) {
      ++s.idle;
    }
    // Counted apart from the state chain, so a pane whose team has ended also counts under its own
    // state.
    if (p.team && p.team->ended) ++s.teamEnded;
    s.subagents.running += p.subagents.running;
    s.subagents.done += p.subagents.done;
  }
  std::vector<SessionSummary> out;
  for (auto& [name, s] : by) {
    // The phase is "subagents" only if working leads and every working pane has delegated. Two
    // working panes with one delegated give "main", and so does a waiting pane beside a delegated
    // one.
    s.phase = s.state == text(State::working) && s.working > 0 && s.working == s.delegated
                  ? "subagents"
                  : "main";
    out.push_back(std::move(s));
  }
  return out;
}

PaneRecord::PaneRecord() = default;
PaneRecord::~PaneRecord() = default;

// ---- Timers ----

Timers::Timers() : thread_([this](std::stop_token st) { loop(st); }) {}

Timers::~Timers() {
  stop();
}

// Timers still pending are dropped, not run. A function already running is waited for, except when
// stop is called from the timer thread itself, which cannot join itself.
void Timers::stop() {
  thread_.request_stop();
  cv_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Timers::schedule(const std::string& key, std::chrono::milliseconds delay,
                      std::function<void()> fn) {
  std::lock_guard l(mu_);
  // One entry per key: scheduling a key again replaces its function and restarts its delay.
  // Raising gen_ is what lets the waiting loop leave its wait and look for the earliest entry
  // again.
  pending_[key] = {std::chrono::steady_clock::now() + delay, std::move(fn), ++gen_};
  cv_.notify_all();
}

void Timers::cancel(const std::string& key) {
  std::lock_guard l(mu_);
  // The loop is not woken: it wakes at the old time, finds nothing due and waits again. A function
  // the loop has already taken out still runs.
  pending_.erase(key);
}

// Runs due functions one at a time on this thread, earliest first, so a slow one delays those
// after it.
void Timers::loop(std::stop_token st) {
  std::unique_lock l(mu_);
  while (!st.stop_requested()) {
    auto now = std::chrono::steady_clock::now();
    auto next = std::chrono::steady_clock::time_point::max();
    // Empty means that nothing is pending, so a timer's key must not be empty.
    std::string due;
    for (const auto& [k, e] : pending_) {
      if (e.at < next) {
        next = e.at;
        due = k;
      }
    }
    if (!due.empty() && next <= now) {
      auto fn = std::move(pending_[due].fn);
      // Removed before the function runs, so that an entry the function schedules under the same
      // key survives.
      pending_.erase(due);
      // The function runs without mu_, because it may call schedule or cancel, which take it.
      l.unlock();
      fn();
      l.lock();
      continue;
    }
    // Read under the lock that the wait gives up, so a schedule call cannot slip in unnoticed
    // between the scan and the wait.
    uint64_t g = gen_;
    if (due.empty())
      cv_.wait(l, st, [&] { return gen_ != g; });
    else
      cv_.wait_until(l, st, next, [&] { return gen_ != g; });
  }
}

// ---- Watcher ----

namespace {
std::string defaultClaudeDir() {
  // A variable that is set but empty counts as unset and falls through to the next choice.
  if (const char* d = std::getenv("CLAUDE_CONFIG_DIR"); d && *d) return d;
  if (const char* h = std::getenv("HOME"); h && *h) return base::join(h, ".claude");
  return {};
}
}  // namespace

// Fills in the callbacks that are called without a test. The sink, HookStates, HookSets and
// HooksStamp may stay empty and are tested at each use. The links are only stored here: WatchParts
// passes itself while its other members are still being built.
PaneBook::PaneBook(Options opts, PaneLinks& links)
    : opts_(std::move(opts)), links_(links), timers_(std::make_unique<Timers>()) {
  if (!opts_.Hooks) opts_.Hooks = [] { return std::map<std::string, bool>(); };
  if (!opts_.Now) opts_.Now = [] { return std::chrono::system_clock::now(); };
  if (opts_.ClaudeDir.empty()) opts_.ClaudeDir = defaultClaudeDir();
  if (!opts_.Args) opts_.Args = [](const std::string& tty) { return cmdicon::ForegroundArgs(tty); };
  if (!opts_.ProcStart) opts_.ProcStart = foregroundStart;
  if (!opts_.Procs) opts_.Procs = foregroundProcs;
  if (!opts_.ClaudeDir.empty()) {
    Hold l(mu_);
    claudeDirs_(l).push_back(opts_.ClaudeDir);
  }
  if (opts_.UserHome.empty())
    if (const char* h = std::getenv("HOME"); h && *h) opts_.UserHome = h;
}

PaneBook::~PaneBook() = default;

void PaneBook::closeSubscribers() {
  Hold l(mu_);
  for (auto& s : subs_(l)) s->close();
}

// ---- the pieces ----

WatchParts::WatchParts(Options opts)
    : book(std::move(opts), *this),
      loop(book, hooks, gates, restore, prompts, screens),
      hooks(
          book, [this] { loop.poke(); }, gates, restore, conversations),
      gates(book),
      restore(book),
      prompts(book, restore, [this](const std::string& pane) { screens.captureNow(pane); }),
      screens(book, prompts, [this] { loop.poke(); }),
      conversations(book) {
  // Done in the body, when all the parts that refer to one another have been built.
  gates.load();
}

WatchParts::~WatchParts() {
  // Timer functions reach into the record and schedule more timers: stop
  // the thread (waiting for a running one) while the timers still exist.
  book.timers().stop();
  // After the timers have stopped, so no timer function can send to a subscription closed here.
  book.closeSubscribers();
}

ojson WatchParts::gatePrompt(const Locked& l, const PaneRecord& ps) const {
  return gates.prompt(l, ps);
}

// Called by the book at each publish.
void WatchParts::changed() {
  restore.MarkDirty();
}

// Called with the lock held; each part that keeps something of its own per pane drops it here.
void WatchParts::forgotten(const Locked& l, const std::string& pane) {
  screens.forget(l, pane);
  conversations.forget(l, pane);
  prompts.forget(l, pane);
}

// ---- Watcher ----

Watcher::Watcher(Options opts) : parts_(std::make_unique<WatchParts>(std::move(opts))) {}

Watcher::~Watcher() = default;

uint64_t Watcher::Stirs() const {
  return parts_->book.stirs();
}

PaneScreens& Watcher::screens() {
  return parts_->screens;
}

PaneConversations& Watcher::conversations() {
  return parts_->conversations;
}

PanePrompts& Watcher::prompts() {
  return parts_->prompts;
}

GateBook& Watcher::gates() {
  return parts_->gates;
}

HookIntake& Watcher::hooks() {
  return parts_->hooks;
}

WatchLoop& Watcher::loop() {
  return parts_->loop;
}

void Watcher::Flush() {
  parts_->restore.Flush();
}

// Reads the clock from the options, so a clock set there governs the times served in snapshots.
int64_t PaneBook::ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(opts_.Now().time_since_epoch())
      .count();
}

namespace {
int64_t toMs(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
}  // namespace

// Three clocks read together: the configured one, which may be replaced, the real system clock,
// and the steady one, which does not jump.
Moment PaneBook::moment() const {
  return Moment{opts_.Now(), std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
}

// A pane without an agent is still listed if it was notified, carries a report or has an open
// prompt. publish compares the answer with the last one to tell when a pane leaves the list.
bool PaneBook::listed(const Locked&, const PaneRecord& ps) const {
  return !ps.m.agent.empty() || ps.notified || ps.m.report.has_value() || ps.promptOpen();
}

// The caller passes the time in, so that all panes of one listing are measured at the same
// instant.
Pane PaneBook::viewOf(const Locked& l, const PaneRecord& ps, TimePoint now) const {
  const PaneMachine& m = ps.m;
  Pane v;
  v.id = ps.id;
  v.session = ps.session;
  v.window = ps.window;
  v.windowName = ps.windowName;
  v.pane = ps.pane;
  v.agent = m.agent;
  v.command = ps.command;
  v.icon = cmdicon::Resolve(v.agent, v.command).icon;
  v.title = ps.title;
  v.state = text(m.state);
  v.phase = m.phase();
  v.since = m.since;
  v.submitted = m.submitted;
  // A turn start left over in any other state is not served. A turn begun at 1000 ms and viewed at
  // 4500 ms gives startedAt 1000 and a duration of 3500.
  if (m.turnStart && (m.state == State::working || m.state == State::waiting))
    v.turn = Turn{toMs(*m.turnStart), toMs(now) - toMs(*m.turnStart)};
  v.lastTurnMs = m.lastTurnMs;
  v.subagents = m.subagents.served();
  v.teammates = m.teammates;
  v.prompt = ps.promptOpen() ? ojson(ps.prompt->prompt) : ojson(nullptr);
  // An open decision gate stands in for a screen prompt the pane lacks.
  if (v.prompt.is_null()) {
    v.prompt = links_.gatePrompt(l, ps);
    // Changes the view only; the machine keeps its state, and phase, since and turn still follow
    // the machine. Summaries are made from views, so they count this pane as waiting.
    if (!v.prompt.is_null()) v.state = "waiting";
  }
  v.source = text(m.source);
  v.report = m.report;
  v.orch = ps.orch;
  v.team = ps.team;
  return v;
}

// Carried out in order, after the step: the sink sees the pane as the step
// left it.
void WatchParts::perform(const Locked& l, PaneRecord& ps, const Effects& fx) {
  struct {
    const Locked& l;
    WatchParts& w;
    PaneRecord& ps;
    void operator()(const effect::EndPrompt& e) { w.prompts.end(l, ps, e.reason); }
    void operator()(const effect::Release& e) {
      // Without a sink there is nobody to tell, and the view need not be built.
      if (!w.book.sink()) return;
      Pane v = w.book.viewOf(l, ps, w.book.now());
      if (e.delegation)
        w.book.sink()->TurnDelegated(v, e.delegation->running, e.delegation->turnMs);
      // A turn that ends on a decision gate is no finished turn.
      if (e.turn && w.gates.prompt(l, ps).is_null())
        w.book.sink()->TurnDone(v, e.turn->durMs, std::string(text(e.turn->result)), e.turn->sub);
    }
    void operator()(const effect::CheckHold& e) {
      // The timer function takes a copy of the id and finds the pane by it later, since the record
      // may be gone by then. The reference to the parts holds because their destructor stops the
      // timers first.
      std::string id = ps.id;
      w.book.timers().schedule("hold:" + id, e.after, [&w = w, id] { w.screens.holdTick(id); });
    }
    // Must use the same key as CheckHold, or the check would still run.
    void operator()(const effect::StopHold&) { w.book.timers().cancel("hold:" + ps.id); }
    void operator()(const effect::Capture& e) { w.screens.scheduleCapture(l, ps, e.after); }
    void operator()(const effect::FollowUp&) {
      using namespace std::chrono_literals;
      // Two looks at the screen, an early one and a later one. The later has its own key, so
      // another follow-up within 850 ms pushes it back instead of adding a third.
      w.screens.scheduleCapture(l, ps, 150ms);
      std::string id = ps.id;
      w.book.timers().schedule("follow:" + id, 850ms, [&w = w, id] { w.screens.captureNow(id); });
    }
  } carry{l, *this, ps};
  // An effect type with no overload above does not compile, so a new effect cannot be passed over
  // in silence.
  for (const auto& e : fx.list) std::visit(carry, e);
}

std::vector<Pane> PaneBook::listPanes(const Locked& l) {
  TimePoint now = opts_.Now();
  std::vector<Pane> out;
  for (const auto& [id, ps] : panes_(l))
    if (listed(l, *ps)) out.push_back(viewOf(l, *ps, now));
  // The map is in id order; readers get session, then window, then pane.
  std::sort(out.begin(), out.end(), [](const Pane& a, const Pane& b) {
    if (a.session != b.session) return a.session < b.session;
    if (a.window != b.window) return a.window < b.window;
    return a.pane < b.pane;
  });
  return out;
}

void PaneBook::send(const Locked& l, const std::string& name, ojson data) {
  // Raised even with no subscribers, so a snapshot's seq places it among the events: after a
  // snapshot with seq 7 the next event is 8.
  ++seq_(l);
  std::erase_if(subs_(l), [&](const std::shared_ptr<Subscription>& s) {
    // A subscription that refuses the event is closed and dropped at once, so no subscriber
    // carries on past a gap.
    if (s->push({name, seq_(l), data})) return false;
    s->close();
    return true;
  });
}

// Call after any change to a pane, with the lock held. A pane that is not listed and was not
// before sends no pane event, yet the summaries, the dirty mark, the sink and the wakes still get
// their turn.
void PaneBook::publish(const Locked& l, PaneRecord& ps) {
  bool now = listed(l, ps);
  Pane v = viewOf(l, ps, opts_.Now());
  if (now) {
    send(l, "pane", ojson(v));
  } else if (ps.wasListed) {
    send(l, "pane-removed", ojson{{"id", ps.id}, {"session", ps.session}});
  }
  // Set after the test above, which needs the previous answer to send the removal just once.
  ps.wasListed = now;
  auto sums = Summarize(listPanes(l));
  sendSessions(l, sums);
  links_.changed();
  if (opts_.sink) opts_.sink->StateChanged(sums, v);
  // A bare counter that orders no other memory, hence relaxed; Watcher::Stirs hands it out.
  stirs_.fetch_add(1, std::memory_order_relaxed);
  // These run with the lock held, so a slow wake holds up everyone who needs the record.
  for (const auto& [n, wake] : wakes_(l)) wake();
}

void PaneBook::sendSessions(const Locked& l, const std::vector<SessionSummary>& sums) {
  auto& sent = sentSessions_(l);
  if (sent == sums) return;
  const bool sameNames =
      std::equal(sent.begin(), sent.end(), sums.begin(), sums.end(),
                 [](const SessionSummary& a, const SessionSummary& b) { return a.name == b.name; });
  // A session that came or went makes the whole list go out, which is also how the last one's end
  // is told: as an empty list.
  if (!sameNames) {
    ojson list = ojson::array();
    for (const auto& s : sums) list.push_back(s);
    send(l, "sessions", std::move(list));
  } else {
    // One pane's change moves its own session's summary only: the event is
    // that session's changed keys, whatever the number of sessions.
    for (size_t i = 0; i < sums.size(); ++i) {
      // The same index means the same session here, since the names were just found equal one by
      // one.
      if (sent[i] == sums[i]) continue;
      const ojson was = sent[i], is = sums[i];
      // The name always, even the empty one a summary leaves out.
      ojson changed = {{"name", sums[i].name}};
      for (const auto& [key, value] : is.items())
        if (key != "name" && (!was.contains(key) || was[key] != value)) changed[key] = value;
      send(l, "session", std::move(changed));
    }
  }
  sent = sums;
}

// The hook parts of a snapshot, asked without the lock.
void PaneBook::snapshotHooks(Snapshot& s) {
  s.hooks = opts_.Hooks();
  if (opts_.HookStates) {
    auto m = opts_.HookStates();
    if (!m.empty()) s.hookState = std::move(m);
  }
  if (opts_.HookSets) {
    auto v = opts_.HookSets();
    // Null and an empty object both count as nothing to report, and the field stays unset.
    if (!v.is_null() && !(v.is_object() && v.empty())) s.hookSets = std::move(v);
  }
}

// The pane parts of a snapshot.
void PaneBook::snapshotPanes(const Locked& l, Snapshot& s) {
  // Panes, summaries and seq are taken under one hold, so they describe the same moment and later
  // events follow on from it.
  s.panes = listPanes(l);
  s.sessions = Summarize(s.panes);
  s.seq = seq_(l);
  s.at = ms();
}

Snapshot PaneBook::GetSnapshot() {
  Snapshot s;
  snapshotHooks(s);
  Hold l(mu_);
  snapshotPanes(l, s);
  return s;
}

namespace {

// Stands in for a running turn's duration while the snapshot is encoded: no
// turn lasts this long, and only a key of the encoder's own is followed by
// an unescaped quote and colon, so each match is one turn's.
constexpr int64_t kDurationMark = -7'777'777'777'777'777;

}  // namespace

// Keeps the encoded snapshot cut at the numbers that move with time: "at" and each running turn's
// duration. While nothing else changes, an answer only joins the pieces with fresh numbers. With
// one turn begun at 1000 and at 4500, it is piece 0, 4500, piece 1, 3500, piece 2.
std::shared_ptr<const std::string> PaneBook::SnapshotBody() {
  // The hook parts are asked without the lock, and only when their stamp
  // moved where there is one.
  const uint64_t stamp = opts_.HooksStamp ? opts_.HooksStamp() : 0;
  std::optional<Snapshot> hooks;
  if (!opts_.HooksStamp || keptHooksStamp_.load(std::memory_order_acquire) != stamp) {
    hooks.emplace();
    snapshotHooks(*hooks);
  }
  Hold l(mu_, Hold::toRead);
  const int64_t at = ms();
  auto& k = kept_(l);
  const bool sameHooks =
      !hooks || (k.hooks.hooks == hooks->hooks && k.hooks.hookState == hooks->hookState &&
                 k.hooks.hookSets == hooks->hookSets);
  // The kept text is tied to the lock's own holds value, so its reuse does not depend on a change
  // having been published.
  const bool same = k.made && k.holds == mu_.holds(l) && sameHooks;
  if (!same) {
    // Not asked this time means that the stamp still matches, so the kept hook parts are the
    // current ones.
    if (!hooks) hooks = k.hooks;
    Snapshot s = *hooks;
    snapshotPanes(l, s);
    s.at = 0;
    // Collected in pane order, the order in which the marks appear in the text, so start i belongs
    // to mark i.
    std::vector<int64_t> starts;
    for (auto& p : s.panes)
      if (p.turn) {
        starts.push_back(p.turn->startedAt);
        p.turn->durationMs = kDurationMark;
      }
    const std::string text = api::EncodeJSON(ojson(s), true);
    // "at" follows "v" and "seq", both numbers: its first match is its own.
    constexpr std::string_view kAt = ",\"at\":0";
    const std::string mark = std::to_string(kDurationMark);
    const std::string kDuration = "\"durationMs\":" + mark;
    std::vector<std::string> pieces;
    size_t from = text.find(kAt);
    if (from != std::string::npos) {
      // Stops just before the 0, so the first piece ends in the colon; the step below then skips
      // the 0.
      from += kAt.size() - 1;
      pieces.push_back(text.substr(0, from));
      ++from;
      for (size_t hit; (hit = text.find(kDuration, from)) != std::string::npos;) {
        // The piece runs up to and including the colon, and only the mark's digits and sign are
        // left out.
        const size_t hole = hit + kDuration.size() - mark.size();
        pieces.push_back(text.substr(from, hole - from));
        from = hole + mark.size();
      }
      pieces.push_back(text.substr(from) + "\n");
    }
    // One piece before "at", one before each duration and one tail: two turns need four pieces.
    if (pieces.size() != starts.size() + 2) {
      // Not the text the encoder gives: this one answer is encoded whole.
      s.at = at;
      for (auto& p : s.panes)
        if (p.turn) p.turn->durationMs = at - p.turn->startedAt;
      // With this and the stamp set to its no-match value, the next call asks the hooks and
      // encodes afresh.
      k.made = false;
      keptHooksStamp_.store(~uint64_t{0}, std::memory_order_release);
      return std::make_shared<const std::string>(api::EncodeJSON(ojson(s), true) + "\n");
    }
    keptHooksStamp_.store(opts_.HooksStamp ? stamp : ~uint64_t{0}, std::memory_order_release);
    // Replacing the whole record also clears the joined body, so the test below cannot return text
    // made from the old pieces.
    k = KeptSnapshot{.made = true,
                     .holds = mu_.holds(l),
                     .hooks = std::move(*hooks),
                     .pieces = std::move(pieces),
                     .starts = std::move(starts)};
  }
  // Calls within the same millisecond share one string.
  if (k.body && k.bodyAt == at) return k.body;
  std::string out;
  // Room for each number: a 64-bit integer takes at most 20 characters with its sign.
  size_t size = 24 * (k.starts.size() + 1);
  for (const auto& p : k.pieces) size += p.size();
  out.reserve(size);
  out += k.pieces[0];
  out += std::to_string(at);
  for (size_t i = 0; i < k.starts.size(); ++i) {
    out += k.pieces[i + 1];
    out += std::to_string(at - k.starts[i]);
  }
  out += k.pieces.back();
  // Shared and constant, so a caller can go on reading it after the lock is released and a newer
  // body has taken its place.
  k.body = std::make_shared<const std::string>(std::move(out));
  k.bodyAt = at;
  return k.body;
}

std::tuple<Snapshot, std::shared_ptr<Subscription>, std::function<void()>> PaneBook::Subscribe() {
  Snapshot s;
  snapshotHooks(s);
  auto q = std::make_shared<Subscription>();
  {
    Hold l(mu_);
    snapshotPanes(l, s);
    // The sessions' changes are told against what every subscriber has: the
    // others are told first what this snapshot shows.
    sendSessions(l, s.sessions);
    // Read again because sendSessions may have raised it; the new subscriber's first event is the
    // one after this.
    s.seq = seq_(l);
    // Added last, so the newcomer is not sent the session events that its snapshot already shows.
    subs_(l).push_back(q);
  }
  // Weak, so that holding the cancel function does not keep the queue alive.
  std::weak_ptr<Subscription> weak = q;
  auto cancel = [this, weak] {
    auto q = weak.lock();
    if (!q) return;
    Hold l(mu_);
    auto it = std::find(subs_(l).begin(), subs_(l).end(), q);
    // Already gone if send dropped it or cancel ran before; then there is nothing left to close.
    if (it != subs_(l).end()) {
      subs_(l).erase(it);
      q->close();
    }
  };
  return {std::move(s), q, cancel};
}

std::function<void()> PaneBook::OnChange(std::function<void()> wake) {
  uint64_t n = 0;
  {
    Hold l(mu_);
    // Numbers only go up, so a late cancel cannot remove another caller's wake, and wakes run in
    // the order they were added.
    n = ++wakeSeq_(l);
    wakes_(l)[n] = std::move(wake);
  }
  // Calling it twice is harmless, but it uses the book and must not be called after the book is
  // gone.
  return [this, n] {
    Hold l(mu_);
    wakes_(l).erase(n);
  };
}

Snapshot Watcher::GetSnapshot() {
  return book().GetSnapshot();
}

std::shared_ptr<const std::string> Watcher::SnapshotBody() {
  return book().SnapshotBody();
}

std::tuple<Snapshot, std::shared_ptr<Subscription>, std::function<void()>> Watcher::Subscribe() {
  return book().Subscribe();
}

std::function<void()> Watcher::OnChange(std::function<void()> wake) {
  return book().OnChange(std::move(wake));
}

PaneBook& Watcher::book() {
  return parts_->book;
}

std::vector<Pane> Watcher::Panes() {
  Hold l(book().lock());
  return book().listPanes(l);
}

std::map<std::string, SessionSummary> Watcher::Sessions() {
  Hold l(book().lock());
  std::map<std::string, SessionSummary> out;
  for (auto& s : Summarize(book().listPanes(l))) out[s.name] = s;
  return out;
}

std::map<std::string, std::string> Watcher::PaneAgents() {
  Hold l(book().lock());
  std::map<std::string, std::string> out;
  for (const auto& [id, ps] : book().panes(l))
    if (!ps->m.agent.empty()) out[id] = ps->m.agent;
  return out;
}

// An unknown pane and one without an agent both give an empty state and 0. This is the machine's
// own state: an open decision gate does not show here, as it does in PaneStates.
std::pair<std::string, int64_t> Watcher::PaneState(const std::string& pane) {
  Hold l(book().lock());
  const PaneRecord* ps = book().pane(l, pane);
  if (!ps || ps->m.agent.empty()) return {"", 0};
  const PaneMachine& m = ps->m;
  return {std::string(text(m.state)), m.since};
}

std::string Watcher::PaneSource(const std::string& pane) {
  Hold l(book().lock());
  const PaneRecord* ps = book().pane(l, pane);
  if (!ps || ps->m.agent.empty()) return {};
  return std::string(text(ps->m.source));
}

std::map<std::string, AgentState> Watcher::PaneStates() {
  Hold l(book().lock());
  std::map<std::string, AgentState> out;
  for (const auto& [id, ps] : book().panes(l)) {
    if (ps->m.agent.empty()) continue;
    // A pane on an open decision gate waits for an answer, as its view says.
    bool onGate = !ps->promptOpen() && !parts_->gates.prompt(l, *ps).is_null();
    out[id] = {ps->m.agent, onGate ? std::string("waiting") : std::string(text(ps->m.state))};
  }
  return out;
}

// The default time point, the clock's epoch, stands for an unknown pane or one with no submission
// recorded.
TimePoint Watcher::Submitted(const std::string& pane) {
  Hold l(book().lock());
  const PaneRecord* ps = book().pane(l, pane);
  return ps && ps->m.submitAt ? *ps->m.submitAt : TimePoint();
}

bool Watcher::Working(const std::string& pane) {
  Hold l(book().lock());
  const PaneRecord* ps = book().pane(l, pane);
  return ps && ps->m.state == State::working;
}

// An open prompt is enough, whatever the machine's state. A decision gate alone is not looked at.
bool Watcher::ChatPending(const std::string& pane) {
  Hold l(book().lock());
  const PaneRecord* ps = book().pane(l, pane);
  return ps && (ps->promptOpen() || ps->m.state == State::waiting);
}

// Counts every record, including those that Panes leaves out as not listed.
size_t Watcher::paneCount() {
  Hold l(book().lock());
  return book().panes(l).size();
}

void Watcher::Hook(const hookclient::Event& e) {
  parts_->hooks.Hook(e);
}

}  // namespace qv::watch
