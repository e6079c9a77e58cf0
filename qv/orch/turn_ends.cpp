// Workers that stop without saying so: a local worker's finished turn, and
// what the shares of other machines tell of the workers they host, become
// "done" and "idle" events addressed up the worker's chain of parents.
#include <algorithm>
#include <optional>

#include "base/wire/orch_workers.h"
#include "qv/orch/hosting.h"
#include "qv/orch/ids.h"
#include "qv/orch/keys.h"
#include "qv/orch/mail.h"
#include "qv/orch/store.h"
#include "qv/orch/text.h"
#include "qv/orch/wire.h"

namespace qv::orch {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

constexpr int64_t kSettleMs = 3000;  // a turn end waits this long before it is told
constexpr auto kOldTurn = 15min;
constexpr auto kRemoteCall = 8s;
constexpr auto kRemoteRuns = std::chrono::hours(48);

int64_t msOf(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

ParentFn parentsOf(const MailPanes& t) {
  return [&t](const std::string& id) -> std::pair<std::string, bool> {
    auto it = t.find(id);
    if (it == t.end()) return {"", false};
    return {it->second.Parent, true};
  };
}

std::string callOf(const MailPanes& t, const std::string& pane) {
  auto it = t.find(pane);
  return it == t.end() ? std::string() : it->second.call();
}

bool idleSince(const std::vector<Event>& events, const std::string& from, int64_t since) {
  return std::any_of(events.begin(), events.end(), [&](const Event& e) {
    return e.Kind == "idle" && e.From == from && e.Since == since;
  });
}

}  // namespace

void Mail::noticeTurnEnds(const base::Context& ctx, const MailPanes& t) {
  if (!o_.Panes) return;
  const int64_t now = Now();
  const int64_t oldest = msOf(state_.started - kOldTurn);
  for (const auto& [id, p] : t) {
    // A worker under a parent on another machine is that machine's to tell.
    if (p.Role != "worker" || p.Done == "1" || p.Parent.find('/') != std::string::npos) continue;
    const auto [state, since] = o_.Panes->State(id);
    const std::string source = o_.Panes->Source(id);
    if (state != "done" && state != "error" && !(state == "idle" && source == "interrupt"))
      continue;
    if (auto seen = state_.turnSeen.find(id);
        seen != state_.turnSeen.end() && seen->second >= since)
      continue;
    if (now - since < kSettleMs) continue;  // a later tick takes it up
    // Handled from here on, whether or not an event follows.
    state_.turnSeen[id] = since;
    // Work sent after the turn ended; an adopted pane never given work; a
    // turn end from long before this loop started.
    if ((p.Sent > 0 && since < p.Sent) || (p.Adopted && p.Sent == 0) || since < oldest) continue;
    // The worker handed its work on to a worker of its own that still runs.
    const bool handedOn = std::any_of(t.begin(), t.end(), [&](const auto& row) {
      return row.second.Parent == id && row.second.Role == "worker" && row.second.Done != "1";
    });
    if (handedOn) continue;
    const std::string run = p.InRun.empty() ? p.Run : p.InRun;
    if (!IsRun(run) || idleSince(*events_.Read(run), id, since)) continue;
    Event e;
    e.Kind = "idle";
    e.Run = run;
    e.From = id;
    e.FromName = p.Name;
    e.Up = ChainUp(parentsOf(t), id);
    if (!e.Up.empty()) {
      e.To = e.Up.front();
      e.ToName = callOf(t, e.To);
    }
    e.Since = since;
    const Stop why = host_.stopOf(ctx, id, state);
    e.StopReason = why.reason;
    e.Why = why.why;
    e.ResetsAt = why.resetsAt;
    (void)AppendEvent(std::move(e));
  }
}

void Mail::askElsewhere(const base::Context& ctx, const MailPanes& t) {
  if (!o_.Elsewhere) return;
  state_.remote = false;
  std::optional<std::map<std::string, PaneAnchor>> anchored;
  const int64_t oldest = msOf(state_.started - kOldTurn);
  for (const auto& runID : RecentRuns(kRemoteRuns)) {
    auto run = Load(runID);
    if (!run) continue;
    std::vector<Event> events = *events_.Read(runID);
    for (const Worker& w : run->Workers) {
      if (ctx.done()) return;
      if (w.Machine.empty()) continue;
      // Reported done since it was last given work.
      int64_t lastWork = 0;
      for (const auto& e : events)
        if ((e.Kind == "start" || e.Kind == "send" || e.Kind == "adopt") && e.To == w.ID)
          lastWork = std::max(lastWork, e.TS);
      const bool reported = std::any_of(events.begin(), events.end(), [&](const Event& e) {
        return e.Kind == "done" && e.From == w.ID && e.TS > 0 && e.TS >= lastWork;
      });
      if (reported) continue;
      const size_t slash = w.ID.find('/');
      if (slash == std::string::npos) continue;
      state_.remote = true;
      auto [status, raw, err] = o_.Elsewhere->Remote(
          ctx.within(kRemoteCall), w.Machine, "GET",
          base::wire::path_of(base::wire::routes::orch_worker,
                              {api::encodeURIComponent(w.ID.substr(slash + 1))}),
          std::nullopt);
      if (!err.message().empty() || err.cause()) continue;
      if (status != 200 && status != 404) continue;
      nlohmann::json j =
          status == 200 ? nlohmann::json::parse(raw, nullptr, false) : nlohmann::json();
      const bool gone = !j.is_object();
      const RemoteWorker r =
          gone ? RemoteWorker{}
               : base::records::read<RemoteWorker>(j, {.floats_as_integers = true})
                     .value_or(RemoteWorker{});
      // Its pane was replaced: follow its key to the new pane, and tell
      // nothing in this pass.
      if (gone || r.Exited || (!w.Key.empty() && !r.Key.empty() && w.Key != r.Key)) {
        const std::string moved = keys_.follow(ctx.within(kRemoteCall), w.Machine, w.Key);
        if (!moved.empty() && moved != w.ID) host_.moveRemote(runID, w.ID, moved);
        continue;
      }
      if (!r.Run.empty() && r.Run != runID) continue;
      if (!anchored) anchored = keys_.anchors(ctx);
      const auto [parent, here] = ParentHere(*run, w, *anchored);
      if (!here || parent.empty()) continue;
      Event e;
      e.Run = runID;
      e.From = w.ID;
      e.FromName = r.Name.empty() ? w.Name : r.Name;
      e.To = parent;
      e.ToName = callOf(t, parent);
      e.Machine = w.Machine;
      e.Up = {parent};
      for (auto& up : ChainUp(parentsOf(t), parent)) e.Up.push_back(up);
      if (r.Done) {
        e.Kind = "done";
        e.Title = FirstLine(r.Summary);
        e.Outcome = r.Outcome;
      } else {
        const bool turnEnd = r.State == "done" || r.State == "error" ||
                             (r.State == "idle" && r.StopReason == "cancelled");
        if (!turnEnd || r.Sent >= r.Since || idleSince(events, w.ID, r.Since) ||
            r.Since <= oldest || Now() - r.Since < kSettleMs)
          continue;
        e.Kind = "idle";
        e.Since = r.Since;
        e.StopReason = r.StopReason;
        e.Why = r.StopWhy;
        e.ResetsAt = r.ResetsAt;
      }
      // The new event joins this run's events for the rest of the pass.
      if (auto appended = AppendEvent(std::move(e))) events.push_back(*appended);
    }
  }
}

}  // namespace qv::orch
