// The hook vocabulary: which transition of a pane's state machine each
// agent's each hook event makes (one row per agent and event, so a new event
// is one row), what the watcher knows of each agent that sends hooks, and
// the event names that count for replays and prompt revivals.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "base/agents/kinds.h"

namespace qv::watch {

// What a hook event does to its pane's state and turn; the transitions
// themselves are the machine's (machine.cpp).
enum class Transition {
  none,               // notes only: the agent, its resume id, its subagents
  promptSubmitted,    // the user's prompt, or a background task's report
  toolActivity,       // a tool starts or ends: the turn goes on or reopens
  stop,               // the turn ends "done", or is delegated while subagents run
  stopFailure,        // the turn ends "error"
  turnComplete,       // the turn ends "done"
  interrupt,          // the turn ends "idle", its source "interrupt"
  turnBegins,         // a turn starts
  permissionRequest,  // "waiting", the permission remembered for the prompt
  notification,       // "waiting", or "idle" for an idle prompt
  permissionResult,   // "waiting" goes back to "working"
  sessionStart,       // an unknown pane is "idle"
  sessionEnd,         // the pane is "unknown", its agent guessed again
  subagentStart,
  subagentStop,
  teammateWorking,
  teammateIdle,
};

std::string_view text(Transition t);

struct HookRow {
  std::string_view agent;  // the `kind` the hook was installed for
  std::string_view event;  // the agent's own event name
  Transition transition;
};

// Every row; an agent and event that no row names is `Transition::none`.
std::span<const HookRow> hookRows();
Transition transitionFor(std::string_view agent, std::string_view event);

// What the watcher knows of an agent that sends hooks: its row (its
// `threadKey`, `toolNotes`, `subagentLife`, `toolGrants`).
using HookAgent = base::agents::Kind;

// The agent of a hook's `kind`; nothing for a kind that is none of ours
// (the pane's agent is then "other").
const HookAgent* hookAgentFor(std::string_view kind);

// Replayed events are taken only for these names.
bool replayable(std::string_view event);
// Events (of the main agent) that show it went on: an answered prompt that
// comes back on the screen after one is a new prompt.
bool movesOn(std::string_view event);

// The value of a data key; nothing when absent or the data is no object.
const nlohmann::ordered_json* dataMember(const nlohmann::ordered_json& data, const char* key);
// Text of a data key, empty when absent or not a text.
std::string dataText(const nlohmann::ordered_json& data, const char* key);
// Whether a data key is the boolean true.
bool dataTrue(const nlohmann::ordered_json& data, const char* key);

}  // namespace qv::watch
