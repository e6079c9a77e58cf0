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
    HookRow{"claude", "UserPromptSubmit", promptSubmitted},
    HookRow{"claude", "PreToolUse", toolActivity},
    HookRow{"claude", "PostToolUse", toolActivity},
    HookRow{"claude", "PostToolUseFailure", toolActivity},
    HookRow{"claude", "Stop", stop},
    HookRow{"claude", "StopFailure", stopFailure},
    HookRow{"claude", "PermissionRequest", permissionRequest},
    HookRow{"claude", "Notification", notification},
    HookRow{"claude", "SessionStart", sessionStart},
    HookRow{"claude", "SessionEnd", sessionEnd},
    HookRow{"claude", "SubagentStart", subagentStart},
    HookRow{"claude", "SubagentStop", subagentStop},
    HookRow{"claude", "TaskCreated", teammateWorking},
    HookRow{"claude", "TeammateIdle", teammateIdle},

    HookRow{"codex", "UserPromptSubmit", promptSubmitted},
    HookRow{"codex", "PreToolUse", toolActivity},
    HookRow{"codex", "PostToolUse", toolActivity},
    HookRow{"codex", "Stop", stop},
    HookRow{"codex", "agent-turn-complete", turnComplete},
    HookRow{"codex", "Interrupt", interrupt},
    HookRow{"codex", "PermissionRequest", permissionRequest},
    HookRow{"codex", "SessionStart", sessionStart},
    HookRow{"codex", "SessionEnd", sessionEnd},
    HookRow{"codex", "SubagentStart", subagentStart},
    HookRow{"codex", "SubagentStop", subagentStop},

    HookRow{"gemini", "BeforeAgent", turnBegins},
    HookRow{"gemini", "BeforeTool", toolActivity},
    HookRow{"gemini", "AfterTool", toolActivity},
    HookRow{"gemini", "AfterAgent", turnComplete},
    HookRow{"gemini", "Notification", notification},

    HookRow{"opencode", "UserPromptSubmit", promptSubmitted},
    HookRow{"opencode", "PreToolUse", toolActivity},
    HookRow{"opencode", "PostToolUse", toolActivity},
    HookRow{"opencode", "Stop", stop},
    HookRow{"opencode", "StopFailure", stopFailure},
    HookRow{"opencode", "Interrupt", interrupt},
    HookRow{"opencode", "PermissionRequest", permissionRequest},
    HookRow{"opencode", "SessionStart", sessionStart},
    HookRow{"opencode", "SessionEnd", sessionEnd},

    HookRow{"pi", "UserPromptSubmit", promptSubmitted},
    HookRow{"pi", "PreToolUse", toolActivity},
    HookRow{"pi", "PostToolUse", toolActivity},
    HookRow{"pi", "Stop", stop},
    HookRow{"pi", "StopFailure", stopFailure},
    HookRow{"pi", "Interrupt", interrupt},
    HookRow{"pi", "PermissionRequest", permissionRequest},
    HookRow{"pi", "PermissionResult", permissionResult},
    HookRow{"pi", "SessionStart", sessionStart},
    HookRow{"pi", "SessionEnd", sessionEnd},

    HookRow{"kimi", "UserPromptSubmit", promptSubmitted},
    HookRow{"kimi", "TurnStarted", toolActivity},
    HookRow{"kimi", "PreToolUse", toolActivity},
    HookRow{"kimi", "PostToolUse", toolActivity},
    HookRow{"kimi", "PostToolUseFailure", toolActivity},
    HookRow{"kimi", "Stop", stop},
    HookRow{"kimi", "StopFailure", stopFailure},
    HookRow{"kimi", "Interrupt", interrupt},
    HookRow{"kimi", "PermissionRequest", permissionRequest},
    HookRow{"kimi", "PermissionResult", permissionResult},
    HookRow{"kimi", "SessionStart", sessionStart},
    HookRow{"kimi", "SessionEnd", sessionEnd},
    HookRow{"kimi", "SubagentStart", subagentStart},
    HookRow{"kimi", "SubagentStop", subagentStop},

    HookRow{"qwen", "UserPromptSubmit", promptSubmitted},
    HookRow{"qwen", "TurnStarted", toolActivity},
    HookRow{"qwen", "PreToolUse", toolActivity},
    HookRow{"qwen", "PostToolUse", toolActivity},
    HookRow{"qwen", "PostToolUseFailure", toolActivity},
    HookRow{"qwen", "Stop", stop},
    HookRow{"qwen", "StopFailure", stopFailure},
    HookRow{"qwen", "PermissionRequest", permissionRequest},
    HookRow{"qwen", "Notification", notification},
    HookRow{"qwen", "SessionStart", sessionStart},
    HookRow{"qwen", "SessionEnd", sessionEnd},
    HookRow{"qwen", "SubagentStart", subagentStart},
    HookRow{"qwen", "SubagentStop", subagentStop},
};

constexpr std::array kAgents = {
    // name, thread key, tool notes, subagent life, tool grants
    HookAgent{"claude", "", true, true},   HookAgent{"codex", "thread-id", false, true},
    HookAgent{"gemini", "", false, false}, HookAgent{"opencode", "", false, false, true},
    HookAgent{"pi", "", false, false},     HookAgent{"kimi", "", false, false},
    HookAgent{"qwen", "", false, true},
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

std::span<const HookRow> hookRows() {
  return kRows;
}

Transition transitionFor(std::string_view agent, std::string_view event) {
  for (const auto& r : kRows)
    if (r.agent == agent && r.event == event) return r.transition;
  return none;
}

const HookAgent* hookAgentFor(std::string_view kind) {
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

const nlohmann::ordered_json* dataMember(const nlohmann::ordered_json& data, const char* key) {
  if (!data.is_object()) return nullptr;
  auto it = data.find(key);
  return it == data.end() ? nullptr : &*it;
}

std::string dataText(const nlohmann::ordered_json& data, const char* key) {
  const auto* v = dataMember(data, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

bool dataTrue(const nlohmann::ordered_json& data, const char* key) {
  const auto* v = dataMember(data, key);
  return v && v->is_boolean() && v->get<bool>();
}

}  // namespace qv::watch
