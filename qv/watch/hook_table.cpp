// The hook table: agent and event to the transition of the pane.
#include "qv/watch/hook_table.h"

#include <algorithm>
#include <array>

namespace qv::watch {

namespace {

using enum Transition;
using base::agents::kClaude, base::agents::kCodex, base::agents::kGemini, base::agents::kOpencode,
    base::agents::kPi, base::agents::kKimi, base::agents::kQwen;

// Codex, OpenCode, pi, Kimi and Qwen send some of Claude's events under
// Claude's names; those rows repeat Claude's transition.
constexpr std::array kRows = {
    HookRow{kClaude.id, "UserPromptSubmit", promptSubmitted},
    HookRow{kClaude.id, "PreToolUse", toolActivity},
    HookRow{kClaude.id, "PostToolUse", toolActivity},
    HookRow{kClaude.id, "PostToolUseFailure", toolActivity},
    HookRow{kClaude.id, "Stop", stop},
    HookRow{kClaude.id, "StopFailure", stopFailure},
    HookRow{kClaude.id, "PermissionRequest", permissionRequest},
    HookRow{kClaude.id, "Notification", notification},
    HookRow{kClaude.id, "SessionStart", sessionStart},
    HookRow{kClaude.id, "SessionEnd", sessionEnd},
    HookRow{kClaude.id, "SubagentStart", subagentStart},
    HookRow{kClaude.id, "SubagentStop", subagentStop},
    HookRow{kClaude.id, "TaskCreated", teammateWorking},
    HookRow{kClaude.id, "TeammateIdle", teammateIdle},

    HookRow{kCodex.id, "UserPromptSubmit", promptSubmitted},
    HookRow{kCodex.id, "PreToolUse", toolActivity},
    HookRow{kCodex.id, "PostToolUse", toolActivity},
    HookRow{kCodex.id, "Stop", stop},
    HookRow{kCodex.id, "agent-turn-complete", turnComplete},
    HookRow{kCodex.id, "Interrupt", interrupt},
    HookRow{kCodex.id, "PermissionRequest", permissionRequest},
    HookRow{kCodex.id, "SessionStart", sessionStart},
    HookRow{kCodex.id, "SessionEnd", sessionEnd},
    HookRow{kCodex.id, "SubagentStart", subagentStart},
    HookRow{kCodex.id, "SubagentStop", subagentStop},

    HookRow{kGemini.id, "BeforeAgent", turnBegins},
    HookRow{kGemini.id, "BeforeTool", toolActivity},
    HookRow{kGemini.id, "AfterTool", toolActivity},
    HookRow{kGemini.id, "AfterAgent", turnComplete},
    HookRow{kGemini.id, "Notification", notification},

    HookRow{kOpencode.id, "UserPromptSubmit", promptSubmitted},
    HookRow{kOpencode.id, "PreToolUse", toolActivity},
    HookRow{kOpencode.id, "PostToolUse", toolActivity},
    HookRow{kOpencode.id, "Stop", stop},
    HookRow{kOpencode.id, "StopFailure", stopFailure},
    HookRow{kOpencode.id, "Interrupt", interrupt},
    HookRow{kOpencode.id, "PermissionRequest", permissionRequest},
    HookRow{kOpencode.id, "SessionStart", sessionStart},
    HookRow{kOpencode.id, "SessionEnd", sessionEnd},

    HookRow{kPi.id, "UserPromptSubmit", promptSubmitted},
    HookRow{kPi.id, "PreToolUse", toolActivity},
    HookRow{kPi.id, "PostToolUse", toolActivity},
    HookRow{kPi.id, "Stop", stop},
    HookRow{kPi.id, "StopFailure", stopFailure},
    HookRow{kPi.id, "Interrupt", interrupt},
    HookRow{kPi.id, "PermissionRequest", permissionRequest},
    HookRow{kPi.id, "PermissionResult", permissionResult},
    HookRow{kPi.id, "SessionStart", sessionStart},
    HookRow{kPi.id, "SessionEnd", sessionEnd},

    HookRow{kKimi.id, "UserPromptSubmit", promptSubmitted},
    HookRow{kKimi.id, "TurnStarted", toolActivity},
    HookRow{kKimi.id, "PreToolUse", toolActivity},
    HookRow{kKimi.id, "PostToolUse", toolActivity},
    HookRow{kKimi.id, "PostToolUseFailure", toolActivity},
    HookRow{kKimi.id, "Stop", stop},
    HookRow{kKimi.id, "StopFailure", stopFailure},
    HookRow{kKimi.id, "Interrupt", interrupt},
    HookRow{kKimi.id, "PermissionRequest", permissionRequest},
    HookRow{kKimi.id, "PermissionResult", permissionResult},
    HookRow{kKimi.id, "SessionStart", sessionStart},
    HookRow{kKimi.id, "SessionEnd", sessionEnd},
    HookRow{kKimi.id, "SubagentStart", subagentStart},
    HookRow{kKimi.id, "SubagentStop", subagentStop},

    HookRow{kQwen.id, "UserPromptSubmit", promptSubmitted},
    HookRow{kQwen.id, "TurnStarted", toolActivity},
    HookRow{kQwen.id, "PreToolUse", toolActivity},
    HookRow{kQwen.id, "PostToolUse", toolActivity},
    HookRow{kQwen.id, "PostToolUseFailure", toolActivity},
    HookRow{kQwen.id, "Stop", stop},
    HookRow{kQwen.id, "StopFailure", stopFailure},
    HookRow{kQwen.id, "PermissionRequest", permissionRequest},
    HookRow{kQwen.id, "Notification", notification},
    HookRow{kQwen.id, "SessionStart", sessionStart},
    HookRow{kQwen.id, "SessionEnd", sessionEnd},
    HookRow{kQwen.id, "SubagentStart", subagentStart},
    HookRow{kQwen.id, "SubagentStop", subagentStop},
};

// Every kind qv follows has its events here, and only those kinds.
constexpr bool rowsCoverTheKinds() {
  // Runs while compiling, over each kind the agents' list holds, followed or not.
  for (const auto* k : base::agents::kinds()) {
    bool named = false;
    // One row is enough to count a kind as named; which events it has, or whether one is missing,
    // is not checked.
    for (const auto& r : kRows) named = named || r.agent == k->id;
    // The inequality catches both directions: a followed kind without rows gives false against
    // true, and rows for a kind that is not followed give true against false.
    if (named != k->followed()) return false;
  }
  return true;
}
// Makes a mismatch stop the build. Whoever marks a new kind as followed has to add its rows above
// in the same change, and dropping a kind means removing them.
static_assert(rowsCoverTheKinds(), "a kind qv follows has no hook rows, or one it does not has");

// Events that still apply when replayed from the spool. HookIntake::Hook drops a replayed event
// that is not named here, so an old PreToolUse or PermissionRequest cannot change a pane long
// afterwards. The size must match the names: with fewer, the array would end in empty views, which
// an empty event name would equal.
constexpr std::array<std::string_view, 8> kReplayable = {
    "Stop",        "Interrupt",    "AfterAgent",    "SessionEnd",
    "StopFailure", "SubagentStop", "SubagentStart", "agent-turn-complete"};

// Events that show the pane's main agent has gone on. On one of them HookIntake::apply stamps
// movedOn, which decides about an answered prompt that comes back. Notification and the subagent
// events are not among them, so they leave the stamp as it was. The size has to follow the names
// here as well.
constexpr std::array<std::string_view, 15> kMovesOn = {"Stop",
                                                       "AfterTool",
                                                       "Interrupt",
                                                       "PreToolUse",
                                                       "SessionEnd",
                                                       "AfterAgent",
                                                       "BeforeTool",
                                                       "BeforeAgent",
                                                       "PostToolUse",
                                                       "StopFailure",
                                                       "SessionStart",
                                                       "UserPromptSubmit",
                                                       "PermissionRequest",
                                                       "PostToolUseFailure",
                                                       "agent-turn-complete"};

// The size is a template parameter so that both lists, of 8 and 15 names, can use it. The match is
// exact and case counts.
template <size_t N>
bool among(const std::array<std::string_view, N>& set, std::string_view s) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

}  // namespace

// The views point at string literals, so callers may keep them. The switch has no default, which
// lets a compiler warn about an enumerator added without its text.
std::string_view text(Transition t) {
  switch (t) {
    case none:
      return "none";
    case promptSubmitted:
      return "prompt submitted";
    case toolActivity:
      return "tool activity";
    case stop:
      return "stop";
    case stopFailure:
      return "stop failure";
    case turnComplete:
      return "turn complete";
    case interrupt:
      return "interrupt";
    case turnBegins:
      return "turn begins";
    case permissionRequest:
      return "permission request";
    case notification:
      return "notification";
    case permissionResult:
      return "permission result";
    case sessionStart:
      return "session start";
    case sessionEnd:
      return "session end";
    case subagentStart:
      return "subagent start";
    case subagentStop:
      return "subagent stop";
    case teammateWorking:
      return "teammate working";
    case teammateIdle:
      return "teammate idle";
  }
  // Reached only by a value that no case names; without this return, running off the end would be
  // undefined behavior.
  return "?";
}

// A view of the constant table, which lives as long as the program, so nothing is copied and the
// span never dangles.
std::span<const HookRow> hookRows() {
  return kRows;
}

// Agent and event must match in the same row: AfterAgent under kGemini.id gives turnComplete,
// while Stop under it gives none, although other agents have a Stop row. The first match wins, so
// a second row for the same pair would have no effect. An unknown agent or event is no error and
// also ends as none.
Transition transitionFor(std::string_view agent, std::string_view event) {
  for (const auto& r : kRows)
    if (r.agent == agent && r.event == event) return r.transition;
  return none;
}

// The result can be null for a kind that is not followed, so HookIntake::apply tests it before
// reading threadKey or toolNotes.
const HookAgent* hookAgentFor(std::string_view kind) {
  return base::agents::followedById(kind);
}

// Goes by the event's name alone, whichever agent sent it. The intake asks only about events
// marked as replayed; live ones pass without it.
bool replayable(std::string_view event) {
  return among(kReplayable, event);
}

// Also blind to the agent, and to subagents: the caller itself has to leave out events that carry
// an agent_id.
bool movesOn(std::string_view event) {
  return among(kMovesOn, event);
}

// Returns a pointer into data, not a copy: it holds only while data lives and is not changed,
// since an insertion can move the members of an ordered object. Null means that data is no object
// or lacks the key. A key that holds JSON null is present and gives a pointer, so the value's type
// still has to be checked.
const nlohmann::ordered_json* dataMember(const nlohmann::ordered_json& data, const char* key) {
  if (!data.is_object()) return nullptr;
  auto it = data.find(key);
  return it == data.end() ? nullptr : &*it;
}

// A missing key, a value of another type and an empty text all come back as empty, so callers test
// only for that. With {"session_id": 7} the result is empty: the type is checked first because get
// would throw on a number, and hook data comes from outside.
std::string dataText(const nlohmann::ordered_json& data, const char* key) {
  const auto* v = dataMember(data, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Only a JSON true counts. The number 1, the text "true" and a missing key all give false, and
// none of them throws.
bool dataTrue(const nlohmann::ordered_json& data, const char* key) {
  const auto* v = dataMember(data, key);
  return v && v->is_boolean() && v->get<bool>();
}

}  // namespace qv::watch
