// Hook events' steps of the pane's state machine, whose transitions the hook
// table names. Their intake, and the choice of the pane an event is for, is
// hook_intake.cpp; the subagent meta files looked up for them subagents.cpp.
#include <algorithm>

#include "base/fs.h"
#include "qv/watch/conversations.h"
#include "qv/watch/hook_intake.h"
#include "qv/watch/pane_book.h"
#include "qv/watch/pane_state.h"

namespace qv::watch {

void HookIntake::apply(hookclient::Event e, std::optional<FoundSubagent> adopt,
                       std::optional<FoundSubagent> desc) {
  Hold l(book_.lock());
  const Moment t = book_.moment();
  const TimePoint now = t.now;

  auto& slot = book_.panes(l)[e.Pane];
  if (!slot) {
    slot = std::make_unique<PaneRecord>();
    slot->id = e.Pane;
    slot->m = PaneMachine::fresh(e.Replay ? Source::replay : Source::hook, unixMs(now));
    gates_.attach(l, *slot);
    listSoon_();
  }
  PaneRecord& ps = *slot;

  const std::string agentID = dataText(e.Data, "agent_id");
  const std::string sessionID = dataText(e.Data, "session_id");
  restore_.forHook(l, ps, e.Kind, agentID, sessionID, desc);
  HookInput in{e.Kind,   e.Event,          std::move(e.Data), e.At,
               e.Replay, std::move(adopt), std::move(desc)};
  const Effects fx = step(ps.m, in, t);
  if (!fx.taken) return;
  const ojson& data = in.data;

  // (Hook has confined the folder to the user's home.)
  if (std::string dir = dataText(data, "config_dir"); !dir.empty() && dir[0] == '/') {
    dir = base::clean_path(dir);
    if (book_.claudeDirs(l).size() < 8 &&
        std::find(book_.claudeDirs(l).begin(), book_.claudeDirs(l).end(), dir) ==
            book_.claudeDirs(l).end())
      book_.claudeDirs(l).push_back(dir);
  }
  // The agent's conversation.
  const HookAgent* agent = hookAgentFor(e.Kind);
  const std::string resumeBefore = ps.resumeID;
  if (std::string thread = agent && !agent->threadKey.empty()
                               ? dataText(data, std::string(agent->threadKey).c_str())
                               : std::string();
      !thread.empty())
    ps.resumeID = thread;
  else if (!sessionID.empty() && agentID.empty())
    ps.resumeID = sessionID;
  if (!e.Replay && agentID.empty()) conversations_.note(l, ps, resumeBefore, now, e.Event, data);
  // What an answered prompt that comes back must not have seen.
  if (agentID.empty() && movesOn(e.Event)) ps.movedOn = now;
  // The ask tool's questions, for the prompt it draws.
  if (agent && agent->toolNotes && agentID.empty() &&
      dataText(data, "tool_name") == "AskUserQuestion") {
    if (e.Event == "PreToolUse") {
      const ojson* input = dataMember(data, "tool_input");
      auto qs = input ? parseAsk(*input) : std::nullopt;
      if (qs)
        ps.ask = AskCall{std::move(*qs), now};
      else
        ps.ask.reset();
    } else if (e.Event == "PostToolUse" || e.Event == "PostToolUseFailure") {
      ps.ask.reset();
    }
  }

  book_.perform(l, ps, fx);
  book_.publish(l, ps);
}

}  // namespace qv::watch
