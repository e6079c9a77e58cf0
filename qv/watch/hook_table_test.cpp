/*
 * Checks the hook vocabulary through its public functions, chiefly with tables of cases that a
 * loop runs one by one. An agent and event go in and a transition comes out; the rows themselves
 * are then walked for duplicates, unknown agents and empty transitions. Further tests check what
 * is known of an agent by its kind, the two predicates on event names, and the readers of JSON
 * data. The tests share no state, so they can run in any order.
 */
#include "qv/watch/hook_table.h"

#include <gtest/gtest.h>

#include <set>

namespace qv::watch {
namespace {

using enum Transition;

// The lookup must use the agent and the event together, since the same name can mean different
// things: "PostToolUseFailure" is toolActivity for claude but none for codex, and
// "PermissionResult" is permissionResult for pi but none for opencode.
TEST(HookTable, EachAgentsEventsMakeTheirTransitions) {
  struct Case {
    std::string agent, event;
    Transition want;
  };
  // The cases that want `none` stand for pairs without a row, as the next test allows no row to
  // hold it. They cover an event the agent does not have, an agent without rows, an empty agent,
  // and "stop" in lower case, which must not match "Stop".
  std::vector<Case> cases = {
      // Claude's own events.
      {"claude", "UserPromptSubmit", promptSubmitted},
      {"claude", "PreToolUse", toolActivity},
      {"claude", "PostToolUse", toolActivity},
      {"claude", "PostToolUseFailure", toolActivity},
      {"claude", "Stop", stop},
      {"claude", "StopFailure", stopFailure},
      {"claude", "PermissionRequest", permissionRequest},
      {"claude", "Notification", notification},
      {"claude", "SessionStart", sessionStart},
      {"claude", "SessionEnd", sessionEnd},
      {"claude", "SubagentStart", subagentStart},
      {"claude", "SubagentStop", subagentStop},
      {"claude", "TaskCreated", teammateWorking},
      {"claude", "TeammateIdle", teammateIdle},
      {"claude", "PreCompact", none},
      // Codex: Claude's names for some, two of its own.
      {"codex", "UserPromptSubmit", promptSubmitted},
      {"codex", "PreToolUse", toolActivity},
      {"codex", "PostToolUse", toolActivity},
      {"codex", "Stop", stop},
      {"codex", "SessionStart", sessionStart},
      {"codex", "SessionEnd", sessionEnd},
      {"codex", "SubagentStart", subagentStart},
      {"codex", "SubagentStop", subagentStop},
      {"codex", "PermissionRequest", permissionRequest},
      {"codex", "agent-turn-complete", turnComplete},
      {"codex", "Interrupt", interrupt},
      {"codex", "PostToolUseFailure", none},
      {"codex", "StopFailure", none},
      {"codex", "Notification", none},
      // OpenCode and pi.
      {"opencode", "UserPromptSubmit", promptSubmitted},
      {"opencode", "PreToolUse", toolActivity},
      {"opencode", "PostToolUse", toolActivity},
      {"opencode", "Stop", stop},
      {"opencode", "StopFailure", stopFailure},
      {"opencode", "SessionStart", sessionStart},
      {"opencode", "SessionEnd", sessionEnd},
      {"opencode", "PermissionRequest", permissionRequest},
      {"opencode", "Interrupt", interrupt},
      {"opencode", "PermissionResult", none},
      {"opencode", "SubagentStart", none},
      {"pi", "UserPromptSubmit", promptSubmitted},
      {"pi", "PreToolUse", toolActivity},
      {"pi", "PostToolUse", toolActivity},
      {"pi", "Stop", stop},
      {"pi", "StopFailure", stopFailure},
      {"pi", "SessionStart", sessionStart},
      {"pi", "SessionEnd", sessionEnd},
      {"pi", "PermissionRequest", permissionRequest},
      {"pi", "Interrupt", interrupt},
      {"pi", "PermissionResult", permissionResult},
      {"pi", "PostToolUseFailure", none},
      // Kimi and Qwen.
      {"kimi", "UserPromptSubmit", promptSubmitted},
      {"kimi", "TurnStarted", toolActivity},
      {"kimi", "PreToolUse", toolActivity},
      {"kimi", "PostToolUse", toolActivity},
      {"kimi", "PostToolUseFailure", toolActivity},
      {"kimi", "Stop", stop},
      {"kimi", "StopFailure", stopFailure},
      {"kimi", "SessionStart", sessionStart},
      {"kimi", "SessionEnd", sessionEnd},
      {"kimi", "SubagentStart", subagentStart},
      {"kimi", "SubagentStop", subagentStop},
      {"kimi", "PermissionRequest", permissionRequest},
      {"kimi", "Interrupt", interrupt},
      {"kimi", "PermissionResult", permissionResult},
      {"kimi", "Notification", none},
      {"qwen", "UserPromptSubmit", promptSubmitted},
      {"qwen", "TurnStarted", toolActivity},
      {"qwen", "PreToolUse", toolActivity},
      {"qwen", "PostToolUse", toolActivity},
      {"qwen", "PostToolUseFailure", toolActivity},
      {"qwen", "Stop", stop},
      {"qwen", "StopFailure", stopFailure},
      {"qwen", "SessionStart", sessionStart},
      {"qwen", "SessionEnd", sessionEnd},
      {"qwen", "SubagentStart", subagentStart},
      {"qwen", "SubagentStop", subagentStop},
      {"qwen", "PermissionRequest", permissionRequest},
      {"qwen", "Notification", notification},
      {"qwen", "Interrupt", none},
      {"qwen", "PermissionResult", none},
      // Gemini: names of its own only.
      {"gemini", "BeforeAgent", turnBegins},
      {"gemini", "AfterAgent", turnComplete},
      {"gemini", "BeforeTool", toolActivity},
      {"gemini", "AfterTool", toolActivity},
      {"gemini", "Notification", notification},
      {"gemini", "Stop", none},
      {"gemini", "UserPromptSubmit", none},
      // Nobody else.
      {"aider", "Stop", none},
      {"", "Stop", none},
      {"claude", "stop", none},
  };
  // Comparing the texts makes a failure print the names of both transitions, and the agent and
  // event after them say which case it was.
  for (const auto& c : cases)
    EXPECT_EQ(text(transitionFor(c.agent, c.event)), text(c.want)) << c.agent << ":" << c.event;
}

// Walks the real rows, so a new row is checked here even when nobody adds a case for it above.
TEST(HookTable, RowsAreOnePerAgentAndEventOfAnAgentWeKnow) {
  // The set keeps views, not copies, and compares them by content, so two rows with equal names
  // collide wherever their text is stored.
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const auto& r : hookRows()) {
    // `insert` gives false in `second` when the pair is already there: a second row for "pi" and
    // "Stop" would fail, while "Stop" for another agent is a new pair.
    EXPECT_TRUE(seen.insert({r.agent, r.event}).second) << r.agent << ":" << r.event;
    EXPECT_NE(hookAgentFor(r.agent), nullptr) << r.agent;
    // A pair without a row already gives `none`, so a row saying so would add nothing and could
    // not be told from an absent one.
    EXPECT_NE(r.transition, none) << r.agent << ":" << r.event;
  }
}

TEST(HookTable, Agents) {
  // With `known` false the remaining fields are not compared, as there is no agent to read them
  // from.
  struct Case {
    std::string kind;
    bool known;
    std::string threadKey;
    bool toolNotes, subagentLife;
  };
  // "Claude" with a capital is expected to be unknown: kinds are matched by exact case.
  std::vector<Case> cases = {
      {"claude", true, "", true, true},    {"codex", true, "thread-id", false, true},
      {"gemini", true, "", false, false},  {"opencode", true, "", false, false},
      {"pi", true, "", false, false},      {"kimi", true, "", false, false},
      {"qwen", true, "", false, true},     {"aider", false, "", false, false},
      {"Claude", false, "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const HookAgent* a = hookAgentFor(c.kind);
    // A fatal check, because the lines below read through the pointer. An expected null passes it
    // (false equals false for "aider") and is then skipped by the `continue`.
    ASSERT_EQ(a != nullptr, c.known);
    if (!a) continue;
    EXPECT_EQ(a->id, c.kind);
    EXPECT_EQ(a->threadKey, c.threadKey);
    EXPECT_EQ(a->toolNotes, c.toolNotes);
    EXPECT_EQ(a->subagentLife, c.subagentLife);
  }
}

// The two answers are independent, and the cases hold each combination: "Stop" gives both,
// "SubagentStop" only replays, "PreToolUse" only moves on, and "Notification" does neither.
TEST(HookTable, EventsThatReplayAndEventsThatMoveOn) {
  struct Case {
    std::string event;
    bool replays, movesOn;
  };
  // An event's transition does not settle these answers: "TurnStarted" is toolActivity for kimi
  // and qwen, as "PreToolUse" is, yet only the latter moves on.
  std::vector<Case> cases = {
      {"Stop", true, true},
      {"Interrupt", true, true},
      {"AfterAgent", true, true},
      {"SessionEnd", true, true},
      {"StopFailure", true, true},
      {"agent-turn-complete", true, true},
      {"SubagentStop", true, false},
      {"SubagentStart", true, false},
      {"PreToolUse", false, true},
      {"PostToolUse", false, true},
      {"PostToolUseFailure", false, true},
      {"AfterTool", false, true},
      {"BeforeTool", false, true},
      {"BeforeAgent", false, true},
      {"SessionStart", false, true},
      {"UserPromptSubmit", false, true},
      {"PermissionRequest", false, true},
      {"Notification", false, false},
      {"TurnStarted", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replayable(c.event), c.replays) << c.event;
    EXPECT_EQ(movesOn(c.event), c.movesOn) << c.event;
  }
}

TEST(HookTable, DataFieldsOfOtherTypesCountAsAbsent) {
  // Each inner list is a pair that begins with a string, so the library builds an object here and
  // not an array of arrays.
  nlohmann::ordered_json d = {
      {"text", "a"}, {"number", 1}, {"yes", true}, {"no", false}, {"quoted", "true"}};
  EXPECT_EQ(dataText(d, "text"), "a");
  EXPECT_EQ(dataText(d, "number"), "");
  EXPECT_EQ(dataText(d, "missing"), "");
  // An array has no keys to look up, so the reader must give empty text rather than throw.
  EXPECT_EQ(dataText(nlohmann::ordered_json::array(), "text"), "");
  EXPECT_TRUE(dataTrue(d, "yes"));
  EXPECT_FALSE(dataTrue(d, "no"));
  // The text "true" is not converted: only a JSON boolean counts.
  EXPECT_FALSE(dataTrue(d, "quoted"));
  EXPECT_FALSE(dataTrue(d, "missing"));
}

}  // namespace
}  // namespace qv::watch
