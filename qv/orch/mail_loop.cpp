// The share's mail loop: every 2 s while something is under way (see
// `Mail::Run`) it turns finished worker turns into notices, carries each
// notice, question and answer to its recipient as one typed line, and
// points panes at the messages they have not read. What happened is
// written to the run's log as "delivered" and "pointed" events, which is
// also what takes mail out of the inbox.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <set>

#include "base/dir_watch.h"
#include "base/fs.h"
#include "qv/chat/service.h"
#include "qv/orch/ids.h"
#include "qv/orch/mail.h"
#include "qv/orch/notices.h"
#include "qv/orch/store.h"

namespace qv::orch {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

constexpr auto kTick = 2s;
constexpr auto kRestLook = 30s;
// After a change the loop keeps its pace this long: what a change sets off
// (a turn end that settles, a reply typed) needs a few ticks.
constexpr auto kStirred = 10s;
constexpr auto kRetry = 10s;
constexpr auto kTyping = 30s;
constexpr auto kRecent = std::chrono::hours(24 * 7);
constexpr auto kOldMail = 15min;
constexpr int kMostPointers = 3;

int64_t msOf(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// One wait of the watch until `until` by the loop's clock, after a look at
// the clock that counted `seen` moves: whether a watched folder changed.
bool waitBy(const base::WaitClock& clock, base::DirWatch& watch, uint64_t seen,
            base::WaitClock::time_point until) {
  base::WaitClock::Waiting parked(clock, seen, until);
  return watch.Wait(clock.blockFor(until));
}

Clock::time_point timeOf(int64_t ms) {
  return Clock::time_point(std::chrono::milliseconds(ms));
}

std::string textAt(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return {};
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool takenForSure(const nlohmann::json& j) {
  if (!j.is_object()) return false;
  auto it = j.find("delivered");
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

bool busy(const std::string& state) {
  return state == "working" || state == "waiting";
}

std::string callOf(const MailPanes& t, const std::string& pane) {
  auto it = t.find(pane);
  return it == t.end() ? std::string() : it->second.call();
}

// A "delivered" event for a mail, typed into `to` as `text`.
void delivered(const MailPanes& t, const Event& mail, const std::string& to,
               const std::string& text, const std::string& why) {
  Event e;
  e.Kind = "delivered";
  e.Run = mail.Run;
  e.From = mail.From;
  e.FromName = mail.FromName;
  e.Ref = mail.ID;
  e.To = to;
  e.ToName = callOf(t, to);
  e.Text = text;
  e.Why = why;
  (void)AppendEvent(std::move(e));
}

}  // namespace

void Mail::Run(std::stop_token stop) {
  if (!o_.Panes || !o_.Agents) return;
  const base::WaitClock& clock = *o_.Steady;
  (void)Lock();
  // Waits end at once when the stop comes, and a rest's when a pane changes;
  // a move of a clock moved by hand ends them to look at its time.
  auto watch = std::make_shared<base::DirWatch>();
  std::stop_callback interrupt(stop, [watch] { watch->Interrupt(); });
  base::WaitClock::Wake moved(clock, [watch] { watch->Interrupt(); });
  auto stirred = std::make_shared<std::atomic<bool>>(false);
  std::function<void()> unwatch =
      o_.Panes->OnChange([stirred, weak = std::weak_ptr<base::DirWatch>(watch)] {
        stirred->store(true);
        if (auto w = weak.lock()) w->Interrupt();
      });
  const bool told = static_cast<bool>(unwatch);
  struct Unwatch {
    std::function<void()>& end;
    ~Unwatch() {
      if (end) end();
    }
  } unwatching{unwatch};
  auto next = clock.now() + kTick;
  for (bool first = true;; first = false) {
    // The ticks keep their pace: a change in the folders never brings one
    // forward.
    watch->Watch({});
    while (!stop.stop_requested()) {
      const uint64_t seen = clock.moves();
      if (clock.now() >= next) break;
      (void)waitBy(clock, *watch, seen, next);
    }
    if (stop.stop_requested()) return;
    if (!first && !rest(stop, *watch, *stirred, told)) return;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::stop_callback cb(stop, [cancelled] { cancelled->store(true); });
    // The lock is tried on every tick: when the share that holds it ends,
    // another share on the same home takes the loop over.
    if (Lock()) Tick(base::Context{base::Context::Clock::time_point::max(), cancelled});
    // A slow tick lets the ticks it covered go; they never pile up.
    const auto now = clock.now();
    while (next <= now) next += kTick;
  }
}

bool Mail::settled() const {
  if (!state_.pending.empty() || state_.remote || o_.Steady->now() - state_.stirred < kStirred)
    return false;
  // A typing that failed is tried again by a tick of its own.
  const auto now = Clock::now();
  return std::none_of(state_.tried.begin(), state_.tried.end(),
                      [&](const auto& t) { return now - t.second < kRetry + kTick; });
}

bool Mail::rest(std::stop_token stop, base::DirWatch& watch, std::atomic<bool>& stirred,
                bool told) {
  // While no run was touched for a week no mail can be owed, and while
  // nothing is under way none can move until a pane or a run changes: the
  // loop waits for that instead of listing the panes, with a slow look for
  // what comes another way (a tag set by hand).
  const base::WaitClock& clock = *o_.Steady;
  const auto until = clock.now() + kRestLook;
  bool changed = false;
  std::vector<std::string> watched;
  for (;;) {
    const uint64_t seen = clock.moves();
    // The folders are watched before the runs are looked at: a log written
    // after the look ends the wait, one written before it is seen by it.
    // The waiting markers too: mail held for a waiter is typed once it goes.
    std::set<std::string> folders{Dir(), base::join(Dir(), "waiting")};
    for (const auto& run : watched) folders.insert(RunDir(run));
    watch.Watch(folders);
    if (stirred.exchange(false)) {
      state_.stirred = clock.now();
      changed = true;
    }
    if (!RecentRuns(kRecent).empty() && (changed || !told || !settled())) return true;
    if (clock.now() >= until) return true;
    // A run made since the folders were named is watched before the wait.
    if (auto runs = RunIDs(); runs != watched) {
      watched = std::move(runs);
      continue;
    }
    changed = waitBy(clock, watch, seen, until) || changed;
    if (stop.stop_requested()) return false;
  }
}

bool Mail::Lock() {
  if (lock_.held()) return true;
  if (!base::make_dirs(Dir(), 0700)) return false;
  auto lock = base::LockFile::acquire_within(base::join(Dir(), "mail.lock"),
                                             base::Context::WithTimeout(0ms), 0600);
  if (!lock) return false;
  lock_ = std::move(*lock);
  return true;
}

bool Mail::submittedSince(const std::string& pane, Clock::time_point at) {
  return o_.Panes->Submitted(pane) > at;
}

void Mail::Tick(const base::Context& ctx) {
  if (!o_.Panes || !o_.Agents) return;
  if (!state_.set) state_ = MailState{true, Clock::now(), {}, {}, {}, {}};
  auto t = Panes(ctx);
  if (!t) return;
  noticeTurnEnds(ctx, *t);
  if (o_.Elsewhere &&
      (state_.pulled == Clock::time_point{} || Clock::now() - state_.pulled >= 15s)) {
    state_.pulled = Clock::now();
    askElsewhere(ctx, *t);
  }
  std::vector<std::string> runs = RecentRuns(kRecent);
  events_.Keep(runs);
  const OwnerFn own = Owner(*t);
  static const std::set<std::string> carried = {"done", "idle", "ask", "reply"};
  std::map<std::string, orch::Run> records;
  for (const auto& run : runs) {
    auto events = events_.Read(run);
    std::set<std::string> refs;
    for (const auto& e : *events)
      if (e.Kind == "delivered" || e.Kind == "acked") refs.insert(e.Ref);
    const auto stops = closedAt(*events);
    auto record = Load(run);
    if (record) records.emplace(run, *record);
    for (const auto& e : *events) {
      if (ctx.done()) return;
      if (!carried.contains(e.Kind) || e.ID.empty() || refs.contains(e.ID) || quieted(e, stops))
        continue;
      carry(ctx, *t, own, record ? Current(*record, e, &*t) : e);
    }
  }
  if (!ctx.done()) point(ctx, *t, own, runs, records);
}

void Mail::carry(const base::Context& ctx, const MailPanes& t, const OwnerFn& own, const Event& e) {
  const std::string to = own(e);
  // Nothing is typed into a pane whose mail a process waits for.
  if (to.empty() || IsWaiting(to)) return;
  const auto [state, since] = o_.Panes->State(to);
  if (auto p = state_.pending.find(e.ID); p != state_.pending.end()) {
    // The agent went on to work, wait, finish or fail after the typing, or
    // took input since: the line arrived.
    const bool arrived = (since > msOf(p->second.at) && !state.empty() && state != "idle") ||
                         submittedSince(p->second.to, p->second.at);
    if (arrived) {
      const PendingMail done = p->second;
      state_.pending.erase(p);
      state_.tried.erase(e.ID);
      delivered(t, e, done.to, done.line, "");
      return;
    }
  }
  if (busy(state)) return;
  const auto now = Clock::now();
  if (auto tr = state_.tried.find(e.ID);
      tr != state_.tried.end() && now - tr->second < kRetry && since <= msOf(tr->second))
    return;
  state_.tried[e.ID] = now;
  const std::string line = MailLine(to, e);
  auto at = Clock::now();
  auto [status, reply] = o_.Agents->Deliver(ctx.within(kTyping), to, line);
  if (status == 409 && textAt(reply, "reason") == "busy-input") {
    const std::string typed = textAt(reply, "typed");
    if (chat::SameText(typed, line)) {
      at = Clock::now();
      std::tie(status, reply) = o_.Agents->DeliverOver(ctx.within(kTyping), to, line, typed);
    }
  }
  if (status != 200) return;
  if (takenForSure(reply)) {
    state_.tried.erase(e.ID);
    state_.pending.erase(e.ID);
    delivered(t, e, to, line, "");
    return;
  }
  auto [it, fresh] = state_.pending.try_emplace(e.ID, PendingMail{to, line, at, 0});
  if (!fresh && it->second.to != to) it->second = PendingMail{to, line, at, 0};
  it->second.line = line;
  if (++it->second.typed < 2) return;
  // Typed twice and never seen taken: it stays in the inbox, marked typed.
  state_.pending.erase(it);
  state_.tried.erase(e.ID);
  delivered(t, e, to, line, "unconfirmed");
}

void Mail::point(const base::Context& ctx, const MailPanes& t, const OwnerFn& own,
                 const std::vector<std::string>& runs,
                 const std::map<std::string, orch::Run>& records) {
  std::map<std::string, std::vector<OwedMail>> listed;
  for (const auto& run : runs) {
    auto record = records.find(run);
    for (auto& m : owed(*events_.Read(run))) {
      if (record != records.end()) m.event = Current(record->second, std::move(m.event), &t);
      const std::string o = own(m.event);
      if (o.empty()) continue;
      const bool send = m.event.Kind == "send";
      // A send typed unconfirmed is read once its owner took input after it.
      if (send && m.event.OK.value_or(false) && submittedSince(o, timeOf(m.event.TS))) {
        delivered(t, m.event, o, m.event.Text, "");
        continue;
      }
      if (send || m.Typed) listed[o].push_back(std::move(m));
    }
  }
  const int64_t firstBefore = msOf(state_.started - kOldMail);
  for (const auto& [pane, mails] : listed) {
    if (ctx.done()) return;
    const auto [state, since] = o_.Panes->State(pane);
    if (busy(state) || IsWaiting(pane)) continue;
    int64_t last = 0;
    for (const auto& m : mails) last = std::max(last, m.PointedAt);
    std::vector<const OwedMail*> due;
    for (const auto& m : mails) {
      if (m.Pointed >= kMostPointers) continue;
      if ((m.Pointed == 0 && m.event.TS > firstBefore) ||
          (m.Pointed > 0 && submittedSince(pane, timeOf(last))))
        due.push_back(&m);
    }
    if (due.empty()) continue;
    const std::string key = "point:" + pane;
    const auto now = Clock::now();
    if (auto tr = state_.tried.find(key);
        tr != state_.tried.end() && now - tr->second < kRetry && since <= msOf(tr->second))
      continue;
    state_.tried[key] = now;
    const std::string line = mails.size() == 1 ? "[qv] 1 message for you -- qv worker inbox"
                                               : "[qv] " + std::to_string(mails.size()) +
                                                     " messages for you -- qv worker inbox";
    auto [status, reply] = o_.Agents->Deliver(ctx.within(kTyping), pane, line);
    if (status == 409 && textAt(reply, "reason") == "busy-input") {
      // A message that still sits in the input line is submitted again
      // instead of being pointed at.
      const std::string typed = textAt(reply, "typed");
      for (const auto& m : mails) {
        if (m.event.Kind != "send" || m.event.Text.empty() || !chat::SameText(m.event.Text, typed))
          continue;
        auto [again, answer] =
            o_.Agents->DeliverOver(ctx.within(kTyping), pane, m.event.Text, typed);
        if (again == 200 && takenForSure(answer)) delivered(t, m.event, pane, m.event.Text, "");
        break;
      }
      continue;
    }
    if (status != 200) continue;
    state_.tried.erase(key);
    for (const OwedMail* m : due) {
      Event e;
      e.Kind = "pointed";
      e.Run = m->event.Run;
      e.Ref = m->event.ID;
      e.To = pane;
      e.ToName = callOf(t, pane);
      e.Text = line;
      (void)AppendEvent(std::move(e));
    }
  }
}

}  // namespace qv::orch
