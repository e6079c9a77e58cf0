// The hook table: agent and event to the transition of the pane.
#include "qv/watch/hook_table.h"

#include <algorithm>
#include <array>

namespace qv::watch {

namespace {

using enum Transition;

// Codex, OpenCode, pi, Kimi and Qwen send some of Claude's events under
// Claude's names; those rows repeat Claude's transition.
constexpr std::array kRows = {
    hookRow{"claude", "UserPromptSubmit", promptSubmitted},
    hookRow{"claude", "PreToolUse", toolActivity},
    hookRow{"claude", "PostToolUse", toolActivity},
    hookRow{"claude", "PostToolUseFailure", toolActivity},
    hookRow{"claude", "Stop", stop},
    hookRow{"claude", "StopFailure", stopFailure},
    hookRow{"claude", "PermissionRequest", permissionRequest},
    hookRow{"claude", "Notification", notification},
    hookRow{"claude", "SessionStart", sessionStart},
    hookRow{"claude", "SessionEnd", sessionEnd},
    hookRow{"claude", "SubagentStart", subagentStart},
    hookRow{"claude", "SubagentStop", subagentStop},
    hookRow{"claude", "TaskCreated", teammateWorking},
    hookRow{"claude", "TeammateIdle", teammateIdle},

    hookRow{"codex", "UserPromptSubmit", promptSubmitted},
    hookRow{"codex", "PreToolUse", toolActivity},
    hookRow{"codex", "PostToolUse", toolActivity},
    hookRow{"codex", "Stop", stop},
    hookRow{"codex", "agent-turn-complete", turnComplete},
    hookRow{"codex", "Interrupt", interrupt},
    hookRow{"codex", "PermissionRequest", permissionRequest},
    hookRow{"codex", "SessionStart", sessionStart},
    hookRow{"codex", "SessionEnd", sessionEnd},
    hookRow{"codex", "SubagentStart", subagentStart},
    hookRow{"codex", "SubagentStop", subagentStop},

    hookRow{"gemini", "BeforeAgent", turnBegins},
    hookRow{"gemini", "BeforeTool", toolActivity},
    hookRow{"gemini", "AfterTool", toolActivity},
    hookRow{"gemini", "AfterAgent", turnComplete},
    hookRow{"gemini", "Notification", notification},

    hookRow{"opencode", "UserPromptSubmit", promptSubmitted},
    hookRow{"opencode", "PreToolUse", toolActivity},
    hookRow{"opencode", "PostToolUse", toolActivity},
    hookRow{"opencode", "Stop", stop},
    hookRow{"opencode", "StopFailure", stopFailure},
    hookRow{"opencode", "Interrupt", interrupt},
    hookRow{"opencode", "PermissionRequest", permissionRequest},
    hookRow{"opencode", "SessionStart", sessionStart},
    hookRow{"opencode", "SessionEnd", sessionEnd},

    hookRow{"pi", "UserPromptSubmit", promptSubmitted},
    hookRow{"pi", "PreToolUse", toolActivity},
    hookRow{"pi", "PostToolUse", toolActivity},
    hookRow{"pi", "Stop", stop},
    hookRow{"pi", "StopFailure", stopFailure},
    hookRow{"pi", "Interrupt", interrupt},
    hookRow{"pi", "PermissionRequest", permissionRequest},
    hookRow{"pi", "PermissionResult", permissionResult},
    hookRow{"pi", "SessionStart", sessionStart},
    hookRow{"pi", "SessionEnd", sessionEnd},

    hookRow{"kimi", "UserPromptSubmit", promptSubmitted},
    hookRow{"kimi", "TurnStarted", toolActivity},
    hookRow{"kimi", "PreToolUse", toolActivity},
    hookRow{"kimi", "PostToolUse", toolActivity},
    hookRow{"kimi", "PostToolUseFailure", toolActivity},
    hookRow{"kimi", "Stop", stop},
    hookRow{"kimi", "StopFailure", stopFailure},
    hookRow{"kimi", "Interrupt", interrupt},
    hookRow{"kimi", "PermissionRequest", permissionRequest},
    hookRow{"kimi", "PermissionResult", permissionResult},
    hookRow{"kimi", "SessionStart", sessionStart},
    hookRow{"kimi", "SessionEnd", sessionEnd},
    hookRow{"kimi", "SubagentStart", subagentStart},
    hookRow{"kimi", "SubagentStop", subagentStop},

    hookRow{"qwen", "UserPromptSubmit", promptSubmitted},
    hookRow{"qwen", "TurnStarted", toolActivity},
    hookRow{"qwen", "PreToolUse", toolActivity},
    hookRow{"qwen", "PostToolUse", toolActivity},
    hookRow{"qwen", "PostToolUseFailure", toolActivity},
    hookRow{"qwen", "Stop", stop},
    hookRow{"qwen", "StopFailure", stopFailure},
    hookRow{"qwen", "PermissionRequest", permissionRequest},
    hookRow{"qwen", "Notification", notification},
    hookRow{"qwen", "SessionStart", sessionStart},
    hookRow{"qwen", "SessionEnd", sessionEnd},
    hookRow{"qwen", "SubagentStart", subagentStart},
    hookRow{"qwen", "SubagentStop", subagentStop},
};

constexpr std::array kAgents = {
    // name, thread key, tool notes, subagent life
    hookAgent{"claude", "", true, true},   hookAgent{"codex", "thread-id", false, true},
    hookAgent{"gemini", "", false, false}, hookAgent{"opencode", "", false, false},
    hookAgent{"pi", "", false, false},     hookAgent{"kimi", "", false, false},
    hookAgent{"qwen", "", false, true},
};

constexpr std::array<std::string_view, 8> kReplayable = {
    "Stop",        "Interrupt",    "AfterAgent",    "SessionEnd",
    "StopFailure", "SubagentStop", "SubagentStart", "agent-turn-complete"};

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

template <size_t N>
bool among(const std::array<std::string_view, N>& set, std::string_view s) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

}  // namespace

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
  return "?";
}

std::span<const hookRow> hookRows() {
  return kRows;
}

Transition transitionFor(std::string_view agent, std::string_view event) {
  for (const auto& r : kRows)
    if (r.agent == agent && r.event == event) return r.transition;
  return none;
}

const hookAgent* hookAgentFor(std::string_view kind) {
  for (const auto& a : kAgents)
    if (a.name == kind) return &a;
  return nullptr;
}

bool replayable(std::string_view event) {
  return among(kReplayable, event);
}

bool movesOn(std::string_view event) {
  return among(kMovesOn, event);
}

std::string dataText(const nlohmann::ordered_json& data, const char* key) {
  if (!data.is_object()) return {};
  auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool dataTrue(const nlohmann::ordered_json& data, const char* key) {
  if (!data.is_object()) return false;
  auto it = data.find(key);
  return it != data.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace qv::watch
