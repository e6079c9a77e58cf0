// Terminal output and screen captures: what schedules a capture, how a
// capture moves a pane's prompt, state and turn, the hold of turn reports
// until the screen is quiet, and the tick.
#include <algorithm>

#include "qv/watch/pane_state.h"

namespace qv::watch {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

milliseconds since(TimePoint now, TimePoint then) {
  return std::chrono::duration_cast<milliseconds>(now - then);
}

bool samePrompt(const promptState& pr, const Parsed& p) {
  return pr.fingerprint == p.Fingerprint || Same(pr.parsed ? &*pr.parsed : nullptr, &p);
}

}  // namespace

int64_t unixMs(TimePoint t) {
  return std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count();
}

// ---- output ----

void Watcher::Output(const std::string& pane, std::string_view bytes) {
  std::lock_guard l(mu_);
  auto it = panes_.find(pane);
  if (it == panes_.end()) {
    pokePoll();
    return;
  }
  paneState& ps = *it->second;
  TimePoint now = opts_.Now();
  int64_t nowMs = unixMs(now);
  ps.lastOutput = now;
  scanResult r = ps.osc.scan(bytes);

  bool changed = false;
  for (auto& rep : r.reports) {
    if (!rep.id.empty()) continue;
    if (rep.report.State == "clear") {
      if (ps.reported) {
        ps.reported.reset();
        scheduleCaptureLocked(ps, 0ms);
        changed = true;
      }
      continue;
    }
    Report next = rep.report;
    next.At = nowMs;
    if (!ps.reported || reportChanged(*ps.reported, next)) changed = true;
    ps.reported = next;
    ps.reportCmd = ps.p.command;
    std::string_view st = reportPaneState(next.State);
    std::string state = st == "done" || st == "error" || st == "waiting" || st == "working"
                            ? std::string(st)
                            : "idle";
    if (ps.setState(state, "report", nowMs)) changed = true;
  }
  if (changed) publishLocked(ps);

  bool attention = r.bell || !r.notifications.empty();
  if (attention && ps.p.agent.empty() && !ps.notified) {
    ps.notified = true;
    publishLocked(ps);
  }
  if (ps.p.agent.empty() && !ps.notified) return;
  if (attention) {
    scheduleCaptureLocked(ps, 100ms);
    return;
  }
  if (!ps.pendingSince) ps.pendingSince = now;
  auto rest = 1000ms - since(now, *ps.pendingSince);
  scheduleCaptureLocked(ps, std::clamp<milliseconds>(rest, 0ms, 400ms));
}

void Watcher::scheduleCaptureLocked(paneState& ps, milliseconds delay) {
  std::string id = ps.p.id;
  ps.timerSet = true;
  timers_->schedule("cap:" + id, delay, [this, id] {
    {
      std::lock_guard l(mu_);
      auto it = panes_.find(id);
      if (it == panes_.end()) return;
      it->second->pendingSince.reset();
      it->second->timerSet = false;
    }
    captureNow(id);
  });
}

// ---- captures ----

std::optional<std::string> Watcher::capture(const std::string& pane) {
  auto ctx = mux::Context::WithTimeout(2s);
  auto out = opts_.tmux->Run(ctx, {"capture-pane", "-p", "-t", pane});
  if (!out) return std::nullopt;
  return *out;
}

void Watcher::captureNow(const std::string& pane) {
  if (auto screen = capture(pane)) analyze(pane, *screen);
}

void Watcher::analyze(const std::string& pane, const std::string& screen) {
  std::string title, agent;
  {
    std::lock_guard l(mu_);
    auto it = panes_.find(pane);
    if (it == panes_.end()) return;
    title = it->second->p.title;
    agent = it->second->p.agent;
  }
  std::optional<Parsed> parsed = ParseScreen(screen, agent);
  ScreenSigns signs = readScreen(screen, title, agent);

  std::lock_guard l(mu_);
  auto it = panes_.find(pane);
  if (it == panes_.end()) return;
  paneState& ps = *it->second;
  TimePoint now = opts_.Now();
  ps.lastCapture = now;
  auto pr = ps.prompt;
  if (pr && pr->status == "answering") return;
  const bool drawing = ps.lastOutput && since(now, *ps.lastOutput) < 400ms;
  const bool open = pr && pr->status == "open";

  if (parsed) {
    ps.quietSince.reset();
    if (open && samePrompt(*pr, *parsed)) {
      // The same prompt, perhaps with the cursor moved: keep its keys current.
      if (pr->prompt.options.size() == parsed->Options.size())
        for (size_t i = 0; i < parsed->Options.size(); ++i)
          pr->prompt.options[i].Keys = parsed->Options[i].Keys;
      pr->parsed = parsed;
      pr->fingerprint = parsed->Fingerprint;
      pr->goneAt.reset();
      ps.unsettled.reset();
      return;
    }
    if (ps.p.agent.empty() && !ps.notified) return;
    if (drawing) {
      if (!ps.unsettled) ps.unsettled = now;
      if (since(now, *ps.unsettled) < 2s) {
        scheduleCaptureLocked(ps, 450ms);
        return;
      }
    }
    ps.unsettled.reset();
    endPromptLocked(ps, "answered-desk");
    if (!reviveLocked(ps, *parsed)) openPromptLocked(ps, *parsed);
    publishLocked(ps);
    return;
  }

  bool changed = false;
  if (open) {
    if (!pr->goneAt) pr->goneAt = now;
    milliseconds gone = since(now, *pr->goneAt);
    if (gone < 3s) {
      scheduleCaptureLocked(ps, 3s - gone + 50ms);
      return;
    }
    if (drawing && !signs.busy && gone < 15s) {
      scheduleCaptureLocked(ps, 450ms);
      return;
    }
    endPromptLocked(ps, "answered-desk");
    if (ps.p.state == "waiting") ps.setState("working", "screen", unixMs(now));
    changed = true;
  }
  if (!ps.p.agent.empty() && screenTurnLocked(ps, signs, now)) changed = true;
  if (changed) publishLocked(ps);
}

bool Watcher::screenTurnLocked(paneState& ps, const ScreenSigns& signs, TimePoint now) {
  const int64_t nowMs = unixMs(now);
  const bool fresh = signs.stopHooks || (ps.stoppedAt && since(now, *ps.stoppedAt) < 1s);
  auto waitOut = [&] {
    milliseconds d = 1050ms;
    if (!signs.stopHooks && ps.stoppedAt) {
      milliseconds rest = 1s - since(now, *ps.stoppedAt);
      if (rest >= 100ms) d = rest + 50ms;
    }
    scheduleCaptureLocked(ps, d);
  };
  const std::string& state = ps.p.state;
  if (signs.busy) {
    ps.quietSince.reset();
    if (state == "working" && ps.delegated) {
      if (fresh) {
        waitOut();
        return false;
      }
      ps.heldDel.reset();
      ps.delegated = false;
      ps.quietSince.reset();
      ps.p.source = "screen";
      return true;
    }
    if (state == "working") return false;
    if (state == "waiting") {
      if (ps.prompt && ps.prompt->status != "ended") return false;
      return ps.setState("working", "screen", nowMs);
    }
    if (signs.stopHooks || (ps.stoppedAt && fresh)) {
      waitOut();
      return false;
    }
    if (ps.held)
      reopenTurnLocked(ps, "screen", now);
    else
      startTurnLocked(ps, "screen", now, false);
    return true;
  }
  if (state != "working") return false;
  if (!ps.agentFromHook) {
    finishTurnLocked(ps, "done", "screen");
    return true;
  }
  if ((ps.p.agent == "claude" && !signs.boxSeen) || ps.p.agent == "kimi" || !ps.running.empty()) {
    ps.quietSince.reset();
    return false;
  }
  const milliseconds quiet = opts_.QuietTurn;
  if (!ps.quietSince) {
    ps.quietSince = now;
    scheduleCaptureLocked(ps, quiet + 50ms);
    return false;
  }
  milliseconds lasted = since(now, *ps.quietSince);
  if (lasted < quiet) {
    scheduleCaptureLocked(ps, quiet - lasted + 50ms);
    return false;
  }
  finishTurnLocked(ps, "done", "screen");
  return true;
}

// ---- holds ----

void Watcher::holdTick(const std::string& pane) {
  std::string title, agent;
  {
    std::lock_guard l(mu_);
    auto it = panes_.find(pane);
    if (it == panes_.end() || (!it->second->held && !it->second->heldDel)) return;
    title = it->second->p.title;
    agent = it->second->p.agent;
  }
  auto screen = capture(pane);
  const bool busy = screen && readScreen(*screen, title, agent).busy;

  std::lock_guard l(mu_);
  auto it = panes_.find(pane);
  if (it == panes_.end() || (!it->second->held && !it->second->heldDel)) return;
  paneState& ps = *it->second;
  auto now = std::chrono::steady_clock::now();
  if (busy)
    ps.holdQuiet.reset();
  else if (!ps.holdQuiet)
    ps.holdQuiet = now;
  auto ref = ps.held ? ps.held->at : ps.heldDel->at;
  if (ps.heldDel && (!ps.held || ps.heldDel->at < ps.held->at)) ref = ps.heldDel->at;
  const milliseconds quiet = opts_.QuietHold;
  auto least = std::max<milliseconds>(quiet, ps.held ? ps.held->min : 0ms);
  if (now - ref >= 20s || (ps.holdQuiet && now - *ps.holdQuiet >= quiet && now - ref >= least)) {
    releaseHeldLocked(ps);
    return;
  }
  timers_->schedule("hold:" + pane, 250ms, [this, pane] { holdTick(pane); });
}

// ---- tick ----

void Watcher::tick() {
  std::lock_guard l(mu_);
  TimePoint nowT = opts_.Now();
  int64_t now = unixMs(nowT);
  if (lastTick_ != 0 && now - lastTick_ > 30000) {
    int64_t gap = now - lastTick_;
    for (auto& [id, ps] : panes_)
      for (auto& [sid, r] : ps->running) r.seen += gap;
  }
  lastTick_ = now;
  for (auto& [id, ps] : panes_) {
    bool changed = ageSubagentsLocked(*ps, now);
    if ((ps->p.state == "done" || ps->p.state == "error") && now - ps->p.since > 30 * 60000)
      changed = ps->setState("idle", ps->p.source, now) || changed;
    if (ps->prompt && ps->prompt->status == "open" &&
        now - ps->prompt->prompt.createdAt > 24 * 3600 * 1000LL) {
      endPromptLocked(*ps, "expired");
      changed = true;
    }
    if (changed) publishLocked(*ps);
  }
  std::erase_if(prompts_, [&](const auto& kv) {
    return kv.second->status == "ended" && now - kv.second->prompt.createdAt > 25 * 3600 * 1000LL;
  });
}

}  // namespace qv::watch
