// Hook events into the pane state machine: the notes every event makes (the
// agent, its subagents) and the transition its row in the hook table names.
#include <algorithm>

#include "qv/watch/machine.h"
#include "qv/watch/turns.h"

namespace qv::watch {

namespace {

// Names must match exactly, so an agent that calls its tool events otherwise gets no spawn note
// below.
bool toolEvent(std::string_view event) {
  return event == "PreToolUse" || event == "PostToolUse" || event == "PostToolUseFailure";
}

// The agent and its subagents, as every taken event tells of them.
void notes(PaneMachine& m, const HookInput& in, const std::string& agentID, int64_t nowMs) {
  // An unknown kind gives null here: the pane is then named "other", and the notes that depend on
  // the agent's table entry are skipped.
  const HookAgent* agent = hookAgentFor(in.kind);
  m.agent = agent ? std::string(agent->id) : "other";
  m.agentFromHook = true;
  auto& subs = m.subagents;
  // A spawn is a tool call made by the main agent itself, so an event that carries an agent_id
  // notes none.
  if (agent && agent->toolNotes && agentID.empty() && toolEvent(in.event)) {
    std::string tool = dataText(in.data, "tool_name");
    if (tool == "Agent" || tool == "Task") subs.noteSpawn(in.event, in.data, nowMs);
  }
  // Adoption comes before describe and seen, so that both meet an id that is already entered. An
  // id the pane knows is not adopted twice.
  if (in.adopt && !subs.knows(agentID))
    subs.adopt(agentID, dataText(in.data, "agent_type"), *in.adopt, nowMs);
  if (in.desc) subs.describe(agentID, *in.desc);
  // SubagentStart and SubagentStop are left out because the switch in step handles them through
  // started and stopped.
  if (!agentID.empty() && agent && agent->subagentLife && in.event != "SubagentStart" &&
      in.event != "SubagentStop") {
    bool revived = false;
    subs.seen(agentID, in.event, nowMs, &revived);
    // A subagent heard from again no longer counts as lost to this turn; the guard keeps the count
    // from going below zero.
    if (revived && m.turnLost > 0) --m.turnLost;
  }
}

}  // namespace

Effects step(PaneMachine& m, const HookInput& in, const Moment& t) {
  Effects fx;
  const int64_t nowMs = unixMs(t.now);
  const Source src = in.replay ? Source::replay : Source::hook;
  // A replayed event older than a live one, or than the open turn, is stale.
  if (!in.replay) {
    // The maximum keeps a live event that arrives late from moving the mark back, and replays do
    // not move it. The test below is strict: after a live event at 2000, a replay that ran at 1000
    // is dropped and one that ran at 2000 is taken.
    m.liveHookAt = std::max(m.liveHookAt, in.at);
  } else if (in.at < m.liveHookAt || (m.turnStart && in.at < unixMs(*m.turnStart))) {
    // Returning before notes leaves the machine as it was.
    fx.taken = false;
    return fx;
  }
  fx.changed = true;  // a taken event is always published
  const std::string agentID = dataText(in.data, "agent_id");
  // This must run before the switch: sessionEnd undoes the agent name and the agentFromHook flag
  // that notes has just set.
  notes(m, in, agentID, nowMs);

  auto working = [&] { return m.state == State::working || m.state == State::waiting; };
  const HookAgent* agent = hookAgentFor(in.kind);
  const bool grants = agent && agent->toolGrants;
  auto markStop = [&] { m.stopAt = std::max(m.stopAt, in.at); };
  // Back to work after a permission: the screen's quiet is counted afresh,
  // not from before the wait.
  auto permitted = [&] {
    m.setState(State::working, src, nowMs);
    m.quietSince.reset();
  };

  const Transition transition = transitionFor(in.kind, in.event);
  switch (transition) {
    case Transition::none:
      break;
    case Transition::promptSubmitted: {
      const bool taskNote = dataTrue(in.data, "task_notification");
      // A replay or an event with an agent_id leaves the submit times alone, though it can still
      // open a turn below.
      if (!taskNote && !in.replay && agentID.empty()) {
        m.submitted = unixMs(t.wall);
        m.submitAt = t.wall;
      }
      if (!taskNote) {
        // The user's prompt: a new turn, the held reports dropped unsent.
        turns::start(m, fx, src, t, true);
      } else if (working()) {
        // A background task's report: only a delegated turn is taken back.
        if (m.delegated && m.state == State::working) turns::takeBack(m, src);
      } else if (m.held) {
        turns::reopen(m, fx, src, t);
      } else {
        turns::start(m, fx, src, t, false);
      }
      break;
    }
    case Transition::toolActivity:
      // Tool events that arrive after a stop do not reopen the turn.
      if (!agentID.empty() || (in.at != 0 && in.at <= m.stopAt)) break;
      if (m.held && !working())
        turns::reopen(m, fx, src, t);
      else if (!working())
        turns::start(m, fx, src, t, false);
      else if (m.state == State::waiting && grants)
        permitted();  // the tool runs: its permission was given
      else if (m.delegated && m.state == State::working)
        turns::takeBack(m, src);
      break;
    case Transition::stop:
      markStop();
      // Delegating needs an open turn. With no turnStart the stop finishes even while subagents
      // run.
      if (!m.subagents.running.empty() && m.turnStart)
        turns::delegate(m, fx, src, t);
      else
        turns::finish(m, fx, State::done, src, t);
      break;
    case Transition::stopFailure:
      markStop();
      turns::finish(m, fx, State::error, src, t);
      break;
    case Transition::turnComplete:
      markStop();
      turns::finish(m, fx, State::done, src, t);
      break;
    case Transition::interrupt:
      markStop();
      // The source is interrupt even for a replayed event, in place of src.
      turns::finish(m, fx, State::idle, Source::interrupt, t);
      break;
    case Transition::turnBegins:
      turns::start(m, fx, src, t, true);
      break;
    case Transition::permissionRequest:
      m.permTool = dataText(in.data, "tool_name");
      m.permSummary = dataText(in.data, "tool_summary");
      m.permAt = t.now;
      m.setState(State::waiting, src, nowMs);
      fx.list.push_back(effect::FollowUp{});
      break;
    case Transition::notification: {
      const std::string type = dataText(in.data, "notification_type");
      if (type == "idle_prompt") {
        // The order of these two tests matters: a working turn first finishes as done, and the
        // next line then turns that done into idle within the same event.
        if (m.state == State::working && !m.delegated) turns::finish(m, fx, State::done, src, t);
        if (m.state == State::done || m.state == State::error) m.setState(State::idle, src, nowMs);
      } else if (type != "auth_success") {
        m.setState(State::waiting, src, nowMs);
        fx.list.push_back(effect::FollowUp{});
      }
      break;
    }
    case Transition::permissionResult:
      if (m.state == State::waiting) permitted();
      break;
    case Transition::sessionStart:
      if (m.state == State::unknown) m.setState(State::idle, src, nowMs);
      break;
    case Transition::sessionEnd:
      m.subagents.loseRunning(nowMs);
      m.subagents.lost.clear();
      m.delegated = false;
      m.delegatedSent = false;
      m.turnLost = 0;
      m.heldDel.reset();
      // The held turn report goes out now, whereas the held delegation was dropped unsent just
      // above.
      if (m.held) turns::release(m, fx);
      fx.list.push_back(effect::EndPrompt{PromptEnd::expired});
      m.agentFromHook = false;
      m.agent = m.cmdAgent;
      m.turnStart.reset();
      m.setState(State::unknown, src, nowMs);
      break;
    case Transition::subagentStart:
      if (!agentID.empty()) m.subagents.started(agentID, dataText(in.data, "agent_type"), nowMs);
      break;
    case Transition::subagentStop:
      // stopped is called first for its bookkeeping. The turn finishes here when no subagent is
      // left running and the turn was delegated; otherwise the agent's own stop has yet to end it.
      if (m.subagents.stopped(agentID, nowMs) && m.subagents.running.empty() && m.delegated)
        turns::finish(m, fx, State::done, src, t);
      break;
    case Transition::teammateWorking:
    case Transition::teammateIdle: {
      const std::string name = dataText(in.data, "teammate_name");
      if (name.empty()) break;
      const std::string state(
          text(transition == Transition::teammateWorking ? State::working : State::idle));
      auto it = std::find_if(m.teammates.begin(), m.teammates.end(),
                             [&](const Teammate& tm) { return tm.name == name; });
      if (it != m.teammates.end())
        it->state = state;
      else
        m.teammates.push_back({name, state});
      break;
    }
  }
  return fx;
}

}  // namespace qv::watch
