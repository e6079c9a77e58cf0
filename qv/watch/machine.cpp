// The pane state machine: turns, screens, prompts, the poll, status
// reports, the tick and the holds of turn reports. Hook events are in
// machine_hooks.cpp.
#include "qv/watch/machine.h"

#include <algorithm>

#include "base/agents/kinds.h"
#include "qv/watch/turns.h"

namespace qv::watch {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

std::string_view text(State s) {
  switch (s) {
    case State::unknown:
      return "unknown";
    case State::idle:
      return "idle";
    case State::working:
      return "working";
    case State::waiting:
      return "waiting";
    case State::done:
      return "done";
    case State::error:
      return "error";
  }
  return "unknown";
}

// Searches through text(State) itself, so the two directions cannot drift apart. A new state has
// to be added to this list as well, or its name will not be found.
std::optional<State> stateNamed(std::string_view name) {
  for (State s :
       {State::unknown, State::idle, State::working, State::waiting, State::done, State::error})
    if (text(s) == name) return s;
  return std::nullopt;
}

std::string_view text(Source s) {
  switch (s) {
    case Source::hook:
      return "hook";
    case Source::replay:
      return "replay";
    case Source::screen:
      return "screen";
    case Source::report:
      return "report";
    case Source::interrupt:
      return "interrupt";
    case Source::timeout:
      return "timeout";
  }
  return "screen";
}

std::string_view text(PromptEnd r) {
  switch (r) {
    case PromptEnd::answeredDesk:
      return "answered-desk";
    case PromptEnd::answeredPhone:
      return "answered-phone";
    case PromptEnd::expired:
      return "expired";
  }
  return "expired";
}

// The visitor has one overload per effect type; a new alternative in Effect does not compile until
// it gets one.
std::string text(const Effect& e) {
  struct {
    std::string operator()(const effect::EndPrompt& x) {
      return "end-prompt " + std::string(text(x.reason));
    }
    std::string operator()(const effect::Release& x) {
      std::string s = "release";
      if (x.delegation) s += " delegation " + std::to_string(x.delegation->running);
      if (x.turn) s += " turn " + std::string(text(x.turn->result));
      return s;
    }
    std::string operator()(const effect::CheckHold& x) {
      return "check-hold " + std::to_string(x.after.count()) + "ms";
    }
    std::string operator()(const effect::StopHold&) { return "stop-hold"; }
    std::string operator()(const effect::Capture& x) {
      return "capture " + std::to_string(x.after.count()) + "ms";
    }
    std::string operator()(const effect::FollowUp&) { return "follow-up"; }
  } visitor;
  return std::visit(visitor, e);
}

int64_t unixMs(TimePoint t) {
  return std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count();
}

// ---- the machine ----

PaneMachine PaneMachine::fresh(Source source, int64_t nowMs) {
  PaneMachine m;
  m.source = source;
  m.since = nowMs;
  return m;
}

std::string_view PaneMachine::phase() const {
  return delegated && state == State::working ? "subagents" : "main";
}

// While a report is in force, another source changes neither state nor source. Entering the same
// state again keeps `since`, so the ageing in the tick counts from the first entry.
bool PaneMachine::setState(State s, Source src, int64_t nowMs) {
  if (report && src != Source::report) return false;
  if (state == s) {
    source = src;
    return false;
  }
  state = s;
  since = nowMs;
  source = src;
  return true;
}

Effects step(PaneMachine& m, const Input& in, const Moment& t) {
  // Overload resolution picks the step for the held alternative. An alternative without its own
  // overload would convert back to Input and recurse here.
  return std::visit([&](const auto& x) { return step(m, x, t); }, in);
}

// ---- turns ----

namespace {

milliseconds since(TimePoint now, TimePoint then) {
  return std::chrono::duration_cast<milliseconds>(now - then);
}

void endPrompt(Effects& fx, PromptEnd reason) {
  fx.list.push_back(effect::EndPrompt{reason});
}

}  // namespace

// Opens a new turn and settles what the last one still held: discarded with `dropHeld`, else
// reported now. This must come before the resets, because release() may set `delegatedSent`, which
// has to be false for the new turn.
void turns::start(PaneMachine& m, Effects& fx, Source src, const Moment& t, bool dropHeld) {
  endPrompt(fx, PromptEnd::answeredDesk);
  if (dropHeld)
    drop(m, fx);
  else
    release(m, fx);
  m.turnStart = t.now;
  m.quietSince.reset();
  m.subagents.newTurn();
  m.delegated = false;
  m.delegatedSent = false;
  m.turnLost = 0;
  m.setState(State::working, src, unixMs(t.now));
}

// Continues a finished turn whose report is still held: the report is discarded and the turn keeps
// its first start. A turn started at 0 s, finished at 60 s and reopened at 61 s that ends at 90 s
// is reported once, with 90 s.
void turns::reopen(PaneMachine& m, Effects& fx, Source src, const Moment& t) {
  if (!m.held) return;
  // A copy, since drop() empties `m.held`.
  HeldTurn h = *m.held;
  drop(m, fx);
  endPrompt(fx, PromptEnd::answeredDesk);
  m.turnStart = h.start;
  m.quietSince.reset();
  m.subagents.done = h.sub.Done;
  m.turnLost = h.sub.Lost;
  m.delegated = false;
  m.delegatedSent = h.delegatedSent;
  m.setState(State::working, src, unixMs(t.now));
}

// The main agent has stopped but the turn stays open as "working". One delegation is reported per
// turn, so nothing is held if one is already held or sent.
void turns::delegate(PaneMachine& m, Effects& fx, Source src, const Moment& t) {
  endPrompt(fx, PromptEnd::answeredDesk);
  m.stoppedAt = t.now;
  m.quietSince.reset();
  m.delegated = true;
  m.setState(State::working, src, unixMs(t.now));
  // Marking a replayed delegation as sent, before the test below, keeps it from being reported.
  if (src == Source::replay) m.delegatedSent = true;
  if (!m.delegatedSent && !m.heldDel) {
    int64_t turnMs = m.turnStart ? unixMs(t.now) - unixMs(*m.turnStart) : 0;
    m.heldDel = HeldDelegate{static_cast<int>(m.subagents.running.size()), turnMs, t.steady};
    hold(m, fx);
  }
}

void turns::finish(PaneMachine& m, Effects& fx, State result, Source src, const Moment& t) {
  const int64_t nowMs = unixMs(t.now);
  // The turn is ending, so a delegation not yet reported gives way to the turn's own report.
  m.heldDel.reset();
  endPrompt(fx, PromptEnd::answeredDesk);
  m.stoppedAt = t.now;
  m.quietSince.reset();
  m.delegated = false;
  // A second stop after the turn has ended makes no second report; it can still turn "done" into
  // "error".
  if (!m.turnStart && (m.state == State::done || m.state == State::error)) {
    if (result == State::error) m.setState(State::error, src, nowMs);
    return;
  }
  std::optional<TimePoint> start = m.turnStart;
  int64_t dur = 0;
  if (start) {
    dur = nowMs - unixMs(*start);
    m.lastTurnMs = dur;
  }
  m.turnStart.reset();
  m.setState(result, src, nowMs);
  // The counts and `delegatedSent` are copied before they are cleared for the next turn; the held
  // report carries them, and reopen() restores them from there.
  TurnSubagents sub{m.subagents.done, m.turnLost};
  bool sent = m.delegatedSent;
  m.delegatedSent = false;
  m.turnLost = 0;
  // Turns ended by a timeout, an interrupt or a replay are not reported, and a report still held
  // is discarded too.
  if (src == Source::timeout || src == Source::interrupt || src == Source::replay) {
    drop(m, fx);
    return;
  }
  // An earlier turn's report may still occupy `m.held`; it goes out before being overwritten.
  release(m, fx);
  // After a reported delegation or a finished subagent the report waits at least 3 s, which leaves
  // time for the main agent to resume and reopen the turn.
  m.held = HeldTurn{start, dur, result, sub, sent, t.steady, sent || sub.Done > 0 ? 3000ms : 0ms};
  hold(m, fx);
}

// The main agent works again within its delegated turn. The state is already "working", so just
// the source is written. A pending hold check needs no stop: if it finds nothing held, it ends by
// itself.
void turns::takeBack(PaneMachine& m, Source src) {
  m.heldDel.reset();
  m.delegated = false;
  m.quietSince.reset();
  m.source = src;
}

void turns::hold(PaneMachine& m, Effects& fx) {
  // The quiet spell has to start anew after the latest report was held.
  m.holdQuiet.reset();
  fx.list.push_back(effect::CheckHold{250ms});
}

void turns::release(PaneMachine& m, Effects& fx) {
  auto held = std::move(m.held);
  auto del = std::move(m.heldDel);
  // Moving from an optional leaves it engaged, so both need an explicit reset.
  m.held.reset();
  m.heldDel.reset();
  // Set here and not when the delegation is held, so that one taken back before its release does
  // not count as sent.
  if (del) m.delegatedSent = true;
  if (held || del) fx.list.push_back(effect::Release{del, held});
}

void turns::drop(PaneMachine& m, Effects& fx) {
  m.held.reset();
  m.heldDel.reset();
  fx.list.push_back(effect::StopHold{});
}

// ---- screens ----

Effects step(PaneMachine& m, const ScreenRead& in, const Moment& t) {
  Effects fx;
  if (in.promptShown) {
    // The prompt is the watcher's to open or refresh; the screen is not quiet.
    m.quietSince.reset();
    return fx;
  }
  if (m.agent.empty()) return fx;
  const TimePoint now = t.now;
  const ScreenSigns& signs = in.signs;
  const bool fresh = signs.stopHooks || (m.stoppedAt && since(now, *m.stoppedAt) < 1s);
  // A busy screen right after a stop is the agent finishing, not a new turn.
  auto waitOut = [&] {
    milliseconds d = 1050ms;
    if (!signs.stopHooks && m.stoppedAt) {
      milliseconds rest = 1s - since(now, *m.stoppedAt);
      // Looks again 50 ms after the 1 s window closes: a stop 300 ms ago leaves 700 ms, so the
      // capture comes in 750 ms. With under 100 ms left, the full 1050 ms is used.
      if (rest >= 100ms) d = rest + 50ms;
    }
    fx.list.push_back(effect::Capture{d});
  };
  if (signs.busy) {
    m.quietSince.reset();
    if (m.state == State::working && m.delegated) {
      if (fresh) {
        waitOut();
        return fx;
      }
      turns::takeBack(m, Source::screen);
      fx.changed = true;
      return fx;
    }
    if (m.state == State::working) return fx;
    if (m.state == State::waiting) {
      // A busy screen does not end the wait while the pane's prompt is still open.
      if (!in.promptOpen) fx.changed = m.setState(State::working, Source::screen, unixMs(now));
      return fx;
    }
    if (signs.stopHooks || (m.stoppedAt && fresh)) {
      waitOut();
      return fx;
    }
    // Work seen while the finished turn is still held counts as that turn going on, not as a new
    // one.
    if (m.held)
      turns::reopen(m, fx, Source::screen, t);
    else
      turns::start(m, fx, Source::screen, t, false);
    fx.changed = true;
    return fx;
  }
  if (m.state != State::working) return fx;
  // Claude tells of an interrupt by no hook: its mark on the screen ends the
  // turn at once, as another agent's interrupt hook does.
  if (signs.interrupted) {
    turns::finish(m, fx, State::idle, Source::interrupt, t);
    fx.changed = true;
    return fx;
  }
  // An agent known just from its command sends no hooks here, so the first screen that is not busy
  // ends its turn.
  if (!m.agentFromHook) {
    turns::finish(m, fx, State::done, Source::screen, t);
    fx.changed = true;
    return fx;
  }
  // Hooks end this agent's turns; the screen only when they stay silent.
  const base::agents::Kind* kind = base::agents::byId(m.agent);
  const auto end = kind ? kind->screenEnd : base::agents::ScreenEnd::quiet;
  // In these cases the screen may not end the turn; clearing the mark makes a later quiet spell
  // count from its own start.
  if ((end == base::agents::ScreenEnd::withBox && !signs.boxSeen) ||
      end == base::agents::ScreenEnd::hooksOnly || !m.subagents.running.empty()) {
    m.quietSince.reset();
    return fx;
  }
  // The first quiet screen just starts the spell. With 5000 ms required, the next capture comes
  // after 5050 ms; if another arrives at 2000 ms, it asks for one 3050 ms later. The extra 50 ms
  // puts that capture past the limit.
  if (!m.quietSince) {
    m.quietSince = now;
    fx.list.push_back(effect::Capture{in.quiet + 50ms});
    return fx;
  }
  milliseconds lasted = since(now, *m.quietSince);
  if (lasted < in.quiet) {
    fx.list.push_back(effect::Capture{in.quiet - lasted + 50ms});
    return fx;
  }
  turns::finish(m, fx, State::done, Source::screen, t);
  fx.changed = true;
  return fx;
}

// ---- prompts ----

Effects step(PaneMachine& m, const PromptOpened&, const Moment& t) {
  Effects fx;
  // A prompt can be the first sign of a turn; without a start its duration would be unknown.
  if (!m.turnStart) m.turnStart = t.now;
  m.setState(State::waiting, Source::screen, unixMs(t.now));
  fx.changed = true;
  return fx;
}

Effects step(PaneMachine& m, const PromptLeft& in, const Moment& t) {
  Effects fx;
  endPrompt(fx, in.reason);
  if (in.backToWork && m.state == State::waiting)
    m.setState(State::working, Source::screen, unixMs(t.now));
  fx.changed = true;
  return fx;
}

// ---- the poll ----

Effects step(PaneMachine& m, const Listed& in, const Moment& t) {
  Effects fx;
  const int64_t nowMs = unixMs(t.now);
  const State stateBefore = m.state;
  const std::string agentBefore = m.agent;
  // A report holds for the command that gave it. It is dropped first because setState() below
  // would refuse to move the state while it is in force.
  if (m.report && m.reportCmd != in.command) m.report.reset();
  m.cmdAgent = in.cmdAgent;
  if (m.agentFromHook && in.shell) {
    // The agent exited to its shell.
    m.agentFromHook = false;
    // Subagents and a held delegation go with the agent, but a finished turn in `held` stays and
    // is still released by its checks.
    m.subagents.loseRunning(nowMs);
    m.delegated = false;
    m.delegatedSent = false;
    m.turnLost = 0;
    m.heldDel.reset();
    endPrompt(fx, PromptEnd::expired);
    m.turnStart.reset();
    m.setState(State::unknown, Source::screen, nowMs);
  }
  // Also runs right after the reset above, so the pane takes the command's agent, or none, in the
  // same poll.
  if (!m.agentFromHook) {
    // A pane whose agent came from a hook keeps it until its shell returns.
    if (m.agent != m.cmdAgent) {
      if (m.cmdAgent.empty()) {
        endPrompt(fx, PromptEnd::expired);
        m.turnStart.reset();
        m.setState(State::unknown, Source::screen, nowMs);
      } else if (m.state == State::unknown) {
        m.setState(State::idle, Source::screen, nowMs);
      }
    }
    m.agent = m.cmdAgent;
  }
  // Compared with the values at entry because the state may move twice: "idle" can go to "unknown"
  // and back, which is no change.
  fx.changed = m.state != stateBefore || m.agent != agentBefore;
  return fx;
}

Effects step(PaneMachine& m, const Gone&, const Moment&) {
  Effects fx;
  endPrompt(fx, PromptEnd::expired);
  // With no agent, later screen reads that show no prompt have no effect.
  m.agent.clear();
  fx.changed = true;
  return fx;
}

// ---- status reports ----

Effects step(PaneMachine& m, const StatusReport& in, const Moment& t) {
  Effects fx;
  const int64_t nowMs = unixMs(t.now);
  if (in.report.State == "clear") {
    if (m.report) {
      m.report.reset();
      // The state stays as last reported until a new capture lets the screen move it.
      fx.list.push_back(effect::Capture{0ms});
      fx.changed = true;
    }
    return fx;
  }
  Report next = in.report;
  next.At = nowMs;
  if (!m.report || reportChanged(*m.report, next)) fx.changed = true;
  m.report = next;
  m.reportCmd = in.command;
  std::string_view st = reportPaneState(next.State);
  State s = st == "done"      ? State::done
            : st == "error"   ? State::error
            : st == "waiting" ? State::waiting
            : st == "working" ? State::working
                              : State::idle;
  if (m.setState(s, Source::report, nowMs)) fx.changed = true;
  return fx;
}

// ---- the tick ----

Effects step(PaneMachine& m, const Tick& in, const Moment& t) {
  Effects fx;
  const int64_t now = unixMs(t.now);
  auto& running = m.subagents.running;
  // Time asleep is added to each last sighting before ageing, so a sleeping machine does not make
  // subagents look silent.
  if (in.slept > 0)
    for (auto& [id, r] : running) r.seen += in.slept;
  if (!running.empty()) {
    if (m.state == State::waiting) {
      // A subagent blocked behind the user's answer is not lost.
      for (auto& [id, r] : running) r.seen = now;
    } else if (int gone = m.subagents.age(now); gone > 0) {
      m.turnLost += gone;
      fx.changed = true;
      // With the last subagent given up, none is left to end the delegated turn, so it is closed
      // here, without a report.
      if (running.empty() && m.delegated) turns::finish(m, fx, State::done, Source::timeout, t);
    }
  }
  // A result fades to "idle" after 30 minutes. Passing the current source keeps it, and lets a
  // state set by a report fade too.
  if ((m.state == State::done || m.state == State::error) && now - m.since > 30 * 60000)
    fx.changed = m.setState(State::idle, m.source, now) || fx.changed;
  return fx;
}

// ---- holds ----

Effects step(PaneMachine& m, const HoldCheck& in, const Moment& t) {
  Effects fx;
  if (!m.held && !m.heldDel) return fx;
  const SteadyPoint now = t.steady;
  if (in.busy)
    m.holdQuiet.reset();
  else if (!m.holdQuiet)
    m.holdQuiet = now;
  // The wait counts from the older of the two reports, so a later one does not prolong it.
  SteadyPoint ref = m.held ? m.held->at : m.heldDel->at;
  if (m.heldDel && (!m.held || m.heldDel->at < m.held->at)) ref = m.heldDel->at;
  // With 1500 ms of quiet and a 3000 ms minimum, an agent quiet from 200 ms on has been quiet long
  // enough at 1700 ms, yet the report waits until 3000 ms.
  const milliseconds least = std::max<milliseconds>(in.quiet, m.held ? m.held->min : 0ms);
  // After 20 s the reports go out even if the agent is still busy.
  if (now - ref >= 20s || (m.holdQuiet && now - *m.holdQuiet >= in.quiet && now - ref >= least)) {
    turns::release(m, fx);
    return fx;
  }
  // Each check schedules the next; the chain ends on release or when nothing is held.
  fx.list.push_back(effect::CheckHold{250ms});
  return fx;
}

}  // namespace qv::watch
