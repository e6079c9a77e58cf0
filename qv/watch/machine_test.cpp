/*
 * Drives the pane state machine through tables of timed inputs and checks what the last input
 * leaves behind. A row's given steps are fed to a fresh machine in order, then its when step is
 * fed and its state, phase, source, effects and changed flag are compared. Small builder functions
 * make the inputs: hook events live or replayed, screen readings, poll listings, status reports
 * and hold checks. No clock is read, since each step carries its own time, so limits such as 1.5 s
 * or 30 min are tested to the millisecond. Dropped replays and direct setState calls have tests of
 * their own, because the row runner expects the input to be taken.
 */
#include "qv/watch/machine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace qv::watch {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every time in a table is milliseconds after this Unix time (and after an
// arbitrary steady time).
constexpr int64_t kBase = 1'700'000'000'000;

// The two wall-clock values are equal, so a row can compare turnStart and submitted against the
// same offset. The steady clock starts an hour in, which keeps it apart from the Unix times:
// at(1000) is kBase + 1000 on the one and 1 h + 1 s on the other.
Moment at(int64_t ms) {
  TimePoint now{std::chrono::milliseconds(kBase + ms)};
  return {now, now, SteadyPoint(std::chrono::hours(1) + std::chrono::milliseconds(ms))};
}

// Serves the expectations on fields that hold a time point, such as turnStart, permAt and
// quietSince. Fields that hold plain milliseconds are compared with kBase plus the offset instead.
TimePoint time(int64_t ms) {
  return at(ms).now;
}

// One input and the offset at which it reaches the machine. For a hook event this is the arrival;
// the time at which the event ran travels inside the input and may be earlier.
struct Step {
  int64_t ms;
  Input in;
};

// A live hook event that ran at the moment it arrives (or at `ranAt`).
Step hook(int64_t ms, std::string kind, std::string event, ojson data = ojson::object(),
          std::optional<int64_t> ranAt = std::nullopt) {
  // ranAt is an offset like ms, and kBase is added to it here. Without it the event ran on
  // arrival. The replay flag is false, so step lets this event move liveHookAt. Both optionals
  // stay empty, so notes neither adopts nor describes a subagent.
  return {ms, HookInput{std::move(kind), std::move(event), std::move(data),
                        kBase + ranAt.value_or(ms), false, std::nullopt, std::nullopt}};
}

// Takes no ranAt; a row that needs a late Claude event calls hook with the kind spelled out.
Step claude(int64_t ms, std::string event, ojson data = ojson::object()) {
  return hook(ms, "claude", std::move(event), std::move(data));
}

// A hook event played back from the spool; it ran at `ranAt`.
Step replayed(int64_t ms, std::string kind, std::string event, int64_t ranAt) {
  // The true flag is what makes step check the event for staleness and use Source::replay. With ms
  // 3000 and ranAt 1000 the event arrives at 3000 but is judged as one from 1000.
  return {ms, HookInput{std::move(kind), std::move(event), ojson::object(), kBase + ranAt, true,
                        std::nullopt, std::nullopt}};
}

// Marks an event as belonging to subagent a1. On SubagentStart and SubagentStop it says which one
// starts or ends; on a tool event it keeps the event from counting as the main agent's activity.
const ojson kSub = {{"agent_id", "a1"}};

// The last value is the quiet time a hook-named turn needs before the screen may finish it. The
// rows show it at work: quiet from 1000 on, the turn is still open at 4000 and done at 6000.
Step screen(int64_t ms, ScreenSigns signs, bool promptOpen = false) {
  return {ms, ScreenRead{signs, false, promptOpen, 5000ms}};
}
// The signs are given by position: busy, stop hooks running, input box drawn and, in the rows that
// pass a fourth, the interrupt mark. The order matters, since a shifted value would still compile
// and test something else.
Step busy(int64_t ms, bool promptOpen = false) {
  return screen(ms, {true, false, false}, promptOpen);
}
// A quiet screen; Claude's input box drawn or not.
Step quiet(int64_t ms, bool box = true) {
  return screen(ms, {false, false, box});
}
// No sign is set, yet both prompt flags are true: the reading finds a prompt, where quiet finds an
// empty-handed screen. One row uses it to show that a prompt breaks off the quiet spell.
Step promptShown(int64_t ms) {
  return {ms, ScreenRead{{}, true, true, 5000ms}};
}
// The poll lists the pane with a command.
Step listed(int64_t ms, std::string command, std::string agent, bool shell = false) {
  // An empty agent means that the command names none. The shell flag is separate because the two
  // cases differ: "node" with no agent keeps a hook-named agent, while "zsh" as a shell ends it.
  return {ms, Listed{std::move(command), std::move(agent), shell}};
}
// Only State is filled in, so the At that a row later finds must have been set by the machine. The
// command defaults to the one most rows list; it is remembered with the report, and a change of
// command ends the report.
Step report(int64_t ms, std::string state, std::string command = "claude") {
  Report r;
  r.State = std::move(state);
  return {ms, StatusReport{r, std::move(command)}};
}
// 1500ms is the quiet spell after which a held report may go out, provided its own minimum hold
// has passed too.
Step holdCheck(int64_t ms, bool busy) {
  return {ms, HoldCheck{busy, 1500ms}};
}

// What the step under test leaves: the state, phase and source, and whether
// the pane is to be published.
struct Outcome {
  // State and source are compared through text(), so a mismatch prints a readable word rather than
  // a number.
  State state;
  std::string phase;
  Source source;
  // True for every hook event that is taken, even one that alters no state. Screen readings, polls
  // and ticks set it by what they altered, so many of their rows expect false.
  bool changed;
};

// Fields are filled by position. An empty effects list is itself a claim, that the step asks for
// nothing, whereas an empty also simply skips the extra checks.
struct Row {
  std::string name;
  std::vector<Step> given;  // stepped first, their effects not looked at
  Step when;
  Outcome then;
  std::vector<std::string> effects;              // what the step asks for, in order
  std::function<void(const PaneMachine&)> also;  // more facts of the row, when given
};

// Each row on a new pane that a hook event (or the poll) made.
void run(const std::vector<Row>& rows, Source made) {
  // A failing EXPECT does not stop the loop, so one run shows all the rows that differ, each under
  // its name from the trace.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row gets its own machine, so rows do not depend on their order. The made source stays
    // visible when the step sets no state: a busy reading of a pane without an agent still shows
    // hook, as the pane was made with it.
    PaneMachine m = PaneMachine::fresh(made, kBase);
    // Effects of the given steps are thrown away and not carried out. A check-hold or capture that
    // they asked for therefore happens only if the row lists it as a step.
    for (const auto& s : r.given) step(m, s.in, at(s.ms));
    Effects fx = step(m, r.when.in, at(r.when.ms));
    std::vector<std::string> effects;
    // The order is kept, and the comparison below needs it: dropping a held report for a new
    // prompt ends the prompt first, while reopening a held turn stops the hold first.
    for (const auto& e : fx.list) effects.push_back(text(e));
    EXPECT_EQ(text(m.state), text(r.then.state));
    EXPECT_EQ(m.phase(), r.then.phase);
    EXPECT_EQ(text(m.source), text(r.then.source));
    EXPECT_EQ(fx.changed, r.then.changed);
    EXPECT_EQ(effects, r.effects);
    // A stale replay would fail here, whatever state it left, so those cases have a separate test
    // below.
    EXPECT_TRUE(fx.taken);
    if (r.also) r.also(m);
  }
}

// Short names keep the rows on one line each.
constexpr auto unknown = State::unknown, idle = State::idle, working = State::working,
               waiting = State::waiting, done = State::done, error = State::error;
constexpr auto byHook = Source::hook, byReplay = Source::replay, byScreen = Source::screen,
               byReport = Source::report, byInterrupt = Source::interrupt,
               byTimeout = Source::timeout;
// The texts include the arguments of the effect, so a changed delay or prompt end fails the row. A
// finish that holds a report gives kEndDesk and then kHold; one that must send nothing gives
// kStopHold in its place.
const std::string kEndDesk = "end-prompt answered-desk", kHold = "check-hold 250ms",
                  kStopHold = "stop-hold";

// Covers the transitions of the hook table, mostly with a pair of rows: one where the event acts
// and one where the state holds it back. Tool activity, for example, opens a turn on an idle pane,
// reopens a held one and takes back a delegated one, but leaves Claude waiting on a permission,
// while opencode goes back to work because its tools run once permission is given. A tool event
// that ran at 1000 but arrives at 2000 does not undo a stop of 1000.
TEST(PaneMachine, HookEvents) {
  run(
      {
          {"an event that changes no state names the agent",
           {},
           claude(0, "Foo"),
           {unknown, "main", byHook, true},
           {},
           [](const PaneMachine& m) {
             // The event has no transition, yet the agent is known afterwards: notes runs for
             // every taken event, before the switch looks at the transition.
             EXPECT_EQ(m.agent, "claude");
             EXPECT_TRUE(m.agentFromHook);
           }},
          {"hooks of an agent that is none of ours name it other",
           {},
           hook(0, "aider", "Stop"),
           {unknown, "main", byHook, true},
           {},
           [](const PaneMachine& m) { EXPECT_EQ(m.agent, "other"); }},
          {"session start makes an unknown pane idle",
           {},
           claude(0, "SessionStart"),
           {idle, "main", byHook, true},
           {},
           {}},
          {"session start leaves a working pane working",
           {claude(0, "UserPromptSubmit")},
           claude(1000, "SessionStart"),
           {working, "main", byHook, true},
           {},
           {}},
          {"the user's prompt opens a turn and drops the held report",
           {claude(0, "UserPromptSubmit"), claude(1000, "Stop")},
           claude(2000, "UserPromptSubmit"),
           {working, "main", byHook, true},
           {kEndDesk, kStopHold},
           [](const PaneMachine& m) {
             // The report of the turn that ended at 1000 was still held when the next prompt came,
             // so it is discarded and not released. That is why the effects have stop-hold and no
             // release.
             EXPECT_FALSE(m.held);
             // A new turn counts from its own prompt. Had the old turn been reopened, the start
             // would still be 0, as in the next row.
             EXPECT_EQ(m.turnStart, time(2000));
             EXPECT_EQ(m.submitted, kBase + 2000);
           }},
          {"a background task's report reopens the held turn",
           {claude(0, "UserPromptSubmit"), claude(1000, "Stop")},
           claude(2000, "UserPromptSubmit", {{"task_notification", true}}),
           {working, "main", byHook, true},
           {kStopHold, kEndDesk},
           [](const PaneMachine& m) {
             // Reopening keeps the first start, so the later finish will measure the whole turn
             // from 0 and not just the part after the background task.
             EXPECT_EQ(m.turnStart, time(0));
             EXPECT_EQ(m.submitted, kBase) << "not the user's prompt";
           }},
          {"a background task's report opens a turn on an idle pane",
           {claude(0, "SessionStart")},
           claude(1000, "UserPromptSubmit", {{"task_notification", true}}),
           {working, "main", byHook, true},
           {kEndDesk},
           [](const PaneMachine& m) { EXPECT_EQ(m.submitted, 0); }},
          {"a background task's report takes a delegated turn back",
           {claude(0, "UserPromptSubmit"), claude(500, "SubagentStart", kSub),
            claude(1000, "Stop")},
           claude(2000, "UserPromptSubmit", {{"task_notification", true}}),
           {working, "main", byHook, true},
           {},
           [](const PaneMachine& m) { EXPECT_FALSE(m.heldDel); }},
          {"a background task's report leaves a working turn alone",
           {claude(0, "UserPromptSubmit")},
           claude(1000, "UserPromptSubmit", {{"task_notification", true}}),
           {working, "main", byHook, true},
           {},
           [](const PaneMachine& m) { EXPECT_EQ(m.turnStart, time(0)); }},
          {"tool activity opens a turn",
           {claude(0, "SessionStart")},
           claude(1000, "PreToolUse"),
           {working, "main", byHook, true},
           {kEndDesk},
           {}},
          {"tool activity after the stop reopens the held turn",
           {claude(0, "UserPromptSubmit"), claude(1000, "Stop")},
           claude(2000, "PostToolUse"),
           {working, "main", byHook, true},
           {kStopHold, kEndDesk},
           [](const PaneMachine& m) { EXPECT_EQ(m.turnStart, time(0)); }},
          {"tool activity not after the stop mark does not reopen",
           {claude(0, "UserPromptSubmit"), claude(1000, "Stop")},
           hook(2000, "claude", "PostToolUse", ojson::object(), 1000),
           {done, "main", byHook, true},
           {},
           {}},
          {"tool activity takes a delegated turn back",
           {claude(0, "UserPromptSubmit"), claude(500, "SubagentStart", kSub),
            claude(1000, "Stop")},
           claude(2000, "PreToolUse"),
           {working, "main", byHook, true},
           {},
           [](const PaneMachine& m) { EXPECT_FALSE(m.heldDel); }},
          {"tool activity leaves a waiting pane waiting",
           {claude(0, "UserPromptSubmit"), claude(500, "PermissionRequest")},
           claude(1000, "PostToolUse"),
           {waiting, "main", byHook, true},
           {},
           {}},
          {"a subagent's tool event is no tool activity of the pane",
           {claude(0, "SessionStart")},
           claude(1000, "PreToolUse", kSub),
           {idle, "main", byHook, true},
           {},
           {}},
          {"stop finishes the turn and holds its report",
           {claude(0, "UserPromptSubmit")},
           claude(1000, "Stop"),
           {done, "main", byHook, true},
           {kEndDesk, kHold},
           [](const PaneMachine& m) {
             // Prompt at 0 and stop at 1000 give a turn of 1000 ms, the same figure that the held
             // report carries below.
             EXPECT_EQ(m.lastTurnMs, 1000);
             // With the start cleared there is no open turn for a second stop to end. The later
             // row with two stops depends on this: it asks for no new hold and lastTurnMs stays
             // 1000.
             EXPECT_FALSE(m.turnStart);
             // The mark holds the time the stop ran. Tool events that ran at or before it are
             // ignored from now on.
             EXPECT_EQ(m.stopAt, kBase + 1000);
             // ASSERT is needed because the next lines read through the optional; it leaves the
             // lambda at once when nothing is held.
             ASSERT_TRUE(m.held);
             EXPECT_EQ(m.held->durMs, 1000);
             // No subagent finished in this turn, so there is no minimum hold. Compare the 3000ms
             // in the row where the last subagent ends a delegated turn.
             EXPECT_EQ(m.held->min, 0ms);
           }},
          {"stop with a subagent running delegates the turn",
           {claude(0, "UserPromptSubmit"), claude(500, "SubagentStart", kSub)},
           claude(1000, "Stop"),
           {working, "subagents", byHook, true},
           {kEndDesk, kHold},
           [](const PaneMachine& m) {
             // The stop at 1000 holds a delegation instead of a turn report, since a1 is still
             // running. The state stays working and the phase alone tells the difference.
             ASSERT_TRUE(m.heldDel);
             EXPECT_EQ(m.heldDel->running, 1);
             // This is the turn's age at the moment of delegation, 1000 - 0. The turn goes on, so
             // it is not the final length.
             EXPECT_EQ(m.heldDel->turnMs, 1000);
             // The start survives the delegation, which lets the subagent's later stop measure the
             // full turn.
             EXPECT_EQ(m.turnStart, time(0));
           }},
          {"stop with a subagent running but no turn open finishes",
           {claude(0, "SessionStart"), claude(500, "SubagentStart", kSub)},
           claude(1000, "Stop"),
           {done, "main", byHook, true},
           {kEndDesk, kHold},
           {}},
          {"a second stop changes nothing",
           {claude(0, "UserPromptSubmit"), claude(1000, "Stop")},
           claude(2000, "Stop"),
           {done, "main", byHook, true},
           {kEndDesk},
           [](const PaneMachine& m) { EXPECT_EQ(m.lastTurnMs, 1000); }},
          {"stop failure ends the turn in error",
           {claude(0, "UserPromptSubmit")},
           claude(1000, "StopFailure"),
           {error, "main", byHook, true},
           {kEndDesk, kHold},
           [](const PaneMachine& m) { EXPECT_EQ(text(m.held->result), "error"); }},
          {"stop failure after the turn ended makes it an error",
           {claude(0, "UserPromptSubmit"), claude(1000, "Stop")},
           claude(2000, "StopFailure"),
           {error, "main", byHook, true},
           {kEndDesk},
           {}},
          {"Codex's turn complete finishes the turn",
           {hook(0, "codex", "UserPromptSubmit")},
           hook(1000, "codex", "agent-turn-complete"),
           {done, "main", byHook, true},
           {kEndDesk, kHold},
           {}},
          {"Gemini's after agent finishes the turn",
           {hook(0, "gemini", "BeforeAgent")},
           hook(1000, "gemini", "AfterAgent"),
           {done, "main", byHook, true},
           {kEndDesk, kHold},
           {}},
          {"an interrupt ends the turn idle and reports nothing",
           {hook(0, "codex", "UserPromptSubmit")},
           hook(1000, "codex", "Interrupt"),
           {idle, "main", byInterrupt, true},
           {kEndDesk, kStopHold},
           [](const PaneMachine& m) { EXPECT_FALSE(m.held); }},
          {"Gemini's before agent starts a turn and drops the held report",
           {hook(0, "gemini", "BeforeAgent"), hook(1000, "gemini", "AfterAgent")},
           hook(2000, "gemini", "BeforeAgent"),
           {working, "main", byHook, true},
           {kEndDesk, kStopHold},
           {}},
          {"a permission request waits and has the screen read",
           {claude(0, "UserPromptSubmit")},
           claude(1000, "PermissionRequest", {{"tool_name", "Bash"}, {"tool_summary", "ls"}}),
           {waiting, "main", byHook, true},
           {"follow-up"},
           [](const PaneMachine& m) {
             // Tool and summary are kept on the machine, as the effect is a bare follow-up that
             // carries neither.
             EXPECT_EQ(m.permTool, "Bash");
             EXPECT_EQ(m.permSummary, "ls");
             // permAt is a time point from the step's clock, so it is compared with time(1000) and
             // not with kBase + 1000.
             EXPECT_EQ(m.permAt, time(1000));
           }},
          {"a notification waits and has the screen read",
           {hook(0, "gemini", "BeforeAgent")},
           hook(1000, "gemini", "Notification", {{"notification_type", "permission_prompt"}}),
           {waiting, "main", byHook, true},
           {"follow-up"},
           {}},
          {"an auth success notification changes nothing",
           {claude(0, "UserPromptSubmit")},
           claude(1000, "Notification", {{"notification_type", "auth_success"}}),
           {working, "main", byHook, true},
           {},
           {}},
          {"an idle prompt ends a working turn and shows idle",
           {claude(0, "UserPromptSubmit")},
           claude(1000, "Notification", {{"notification_type", "idle_prompt"}}),
           {idle, "main", byHook, true},
           {kEndDesk, kHold},
           {}},
          {"an idle prompt turns done into idle",
           {claude(0, "UserPromptSubmit"), claude(1000, "Stop")},
           claude(2000, "Notification", {{"notification_type", "idle_prompt"}}),
           {idle, "main", byHook, true},
           {},
           {}},
          {"an idle prompt leaves a delegated turn working",
           {claude(0, "UserPromptSubmit"), claude(500, "SubagentStart", kSub),
            claude(1000, "Stop")},
           claude(2000, "Notification", {{"notification_type", "idle_prompt"}}),
           {working, "subagents", byHook, true},
           {},
           {}},
          {"a permission result works again",
           {hook(0, "pi", "UserPromptSubmit"), hook(500, "pi", "PermissionRequest")},
           hook(1000, "pi", "PermissionResult"),
           {working, "main", byHook, true},
           {},
           {}},
          {"a tool that runs after a permission request works again",
           {hook(0, "opencode", "UserPromptSubmit"), hook(500, "opencode", "PermissionRequest")},
           hook(1000, "opencode", "PostToolUse", {{"tool_name", "bash"}}),
           {working, "main", byHook, true},
           {},
           {}},
          {"a permission result counts the screen's quiet afresh",
           {hook(0, "pi", "UserPromptSubmit"), quiet(1000), hook(2000, "pi", "PermissionRequest")},
           hook(8000, "pi", "PermissionResult"),
           {working, "main", byHook, true},
           {},
           [](const PaneMachine& m) { EXPECT_FALSE(m.quietSince); }},
          {"a permission result leaves an idle pane idle",
           {hook(0, "kimi", "SessionStart")},
           hook(1000, "kimi", "PermissionResult"),
           {idle, "main", byHook, true},
           {},
           {}},
          {"session end forgets the agent, its turn and its subagents",
           {claude(0, "UserPromptSubmit"), claude(500, "SubagentStart", kSub)},
           claude(1000, "SessionEnd"),
           {unknown, "main", byHook, true},
           {"end-prompt expired"},
           [](const PaneMachine& m) {
             // The agent falls back to what the poll last saw in the command. No Listed step came
             // before, so that is empty; a pane listed as claude would keep the name.
             EXPECT_EQ(m.agent, "");
             EXPECT_FALSE(m.agentFromHook);
             EXPECT_FALSE(m.turnStart);
             // The subagent was still running when the session ended. It is moved to the lost ones
             // instead of vanishing, so running drops to 0, lost rises to 1 and its item stays
             // readable.
             EXPECT_EQ(m.subagents.served().running, 0);
             EXPECT_EQ(m.subagents.served().lost, 1);
             EXPECT_EQ(m.subagents.items.at("a1").state, "lost");
           }},
          {"session end reports a held turn at once",
           {claude(0, "UserPromptSubmit"), claude(1000, "Stop")},
           claude(2000, "SessionEnd"),
           {unknown, "main", byHook, true},
           {"release turn done", "end-prompt expired"},
           {}},
          {"a subagent starts",
           {claude(0, "UserPromptSubmit")},
           claude(1000, "SubagentStart", {{"agent_id", "a1"}, {"agent_type", "Explore"}}),
           {working, "main", byHook, true},
           {},
           [](const PaneMachine& m) {
             // served() is taken once and its parts are checked together. The size is asserted
             // first, because items[0] of an empty list would be undefined behaviour.
             auto s = m.subagents.served();
             EXPECT_EQ(s.running, 1);
             ASSERT_EQ(s.items.size(), 1u);
             EXPECT_EQ(s.items[0].type, "Explore");
             EXPECT_EQ(s.items[0].state, "running");
           }},
          {"the last subagent's stop finishes the delegated turn",
           {claude(0, "UserPromptSubmit"), claude(500, "SubagentStart", kSub),
            claude(1000, "Stop")},
           claude(2000, "SubagentStop", kSub),
           {done, "main", byHook, true},
           {kEndDesk, kHold},
           [](const PaneMachine& m) {
             // The SubagentStop at 2000 ends the turn, as a1 was the last one running and the turn
             // had been delegated at 1000.
             EXPECT_EQ(m.subagents.done, 1);
             // Counted from the prompt at 0 to the subagent's end at 2000. The agent's own Stop at
             // 1000 does not set the length.
             EXPECT_EQ(m.lastTurnMs, 2000);
             ASSERT_TRUE(m.held);
             EXPECT_EQ(m.held->min, 3000ms) << "a turn with finished subagents waits 3 s";
           }},
          {"a lost subagent's stop counts it done",
           {claude(0, "UserPromptSubmit"),
            claude(0, "SubagentStart", kSub),
            claude(0, "PostToolUse", kSub),
            {600000, Tick{}}},
           claude(601000, "SubagentStop", kSub),
           {working, "main", byHook, true},
           {},
           [](const PaneMachine& m) {
             // a1 was last heard from at 0 and given up by the tick at 600000. Its stop at 601000
             // moves it from lost to done, so it is not counted twice.
             EXPECT_EQ(m.subagents.lostCount, 0);
             EXPECT_EQ(m.subagents.done, 1);
           }},
          {"an event of a lost subagent revives it",
           {claude(0, "UserPromptSubmit"),
            claude(0, "SubagentStart", kSub),
            claude(0, "PostToolUse", kSub),
            {600000, Tick{}}},
           claude(601000, "PreToolUse", kSub),
           {working, "main", byHook, true},
           {},
           [](const PaneMachine& m) {
             // Any event with the id of a lost subagent brings it back: notes passes it to seen,
             // which reports the revival. Here a1 is given up at 600000 and running again at
             // 601000.
             EXPECT_EQ(m.subagents.served().running, 1);
             EXPECT_EQ(m.subagents.lostCount, 0);
             // notes takes the turn's loss back on a revival, so that the turn does not end with a
             // subagent counted as lost that is in fact at work.
             EXPECT_EQ(m.turnLost, 0);
             // The reviving event is a PreToolUse, so a1 now counts as inside a tool and has the
             // longer 30 min of silence.
             EXPECT_TRUE(m.subagents.running.at("a1").inTool);
           }},
          {"a teammate at work",
           {claude(0, "SessionStart")},
           claude(1000, "TaskCreated", {{"teammate_name", "bo"}}),
           {idle, "main", byHook, true},
           {},
           [](const PaneMachine& m) {
             // ElementsAre also checks the length, so a second entry would fail. The pane itself
             // stays idle: a teammate's work is not the agent's.
             EXPECT_THAT(m.teammates, ElementsAre(Teammate{"bo", "working"}));
           }},
          {"a teammate idle",
           {claude(0, "TaskCreated", {{"teammate_name", "bo"}})},
           claude(1000, "TeammateIdle", {{"teammate_name", "bo"}}),
           {unknown, "main", byHook, true},
           {},
           [](const PaneMachine& m) {
             // The entry made by TaskCreated is found by name and updated in place, not added
             // again. The pane is still unknown, as teammate events set no pane state.
             EXPECT_THAT(m.teammates, ElementsAre(Teammate{"bo", "idle"}));
           }},
          {"a replayed stop finishes the turn and reports nothing",
           {claude(0, "UserPromptSubmit")},
           replayed(2000, "claude", "Stop", 1000),
           {done, "main", byReplay, true},
           {kEndDesk, kStopHold},
           [](const PaneMachine& m) { EXPECT_FALSE(m.held); }},
          {"a replayed stop with a subagent running delegates and reports nothing",
           {claude(0, "UserPromptSubmit"), claude(500, "SubagentStart", kSub)},
           replayed(2000, "claude", "Stop", 1000),
           {working, "subagents", byReplay, true},
           {kEndDesk},
           [](const PaneMachine& m) {
             // A replayed stop delegates the turn but holds nothing, so a restart does not send
             // news of something long past.
             EXPECT_FALSE(m.heldDel);
             // The delegation counts as already sent although no release was asked for. The flag
             // is the same one that a released delegation leaves in the hold tests.
             EXPECT_TRUE(m.delegatedSent);
           }},
      },
      Source::hook);
}

// Both cases replay a Stop that ran at 1000 but arrives at 3000, after the pane has learned of
// something at 2000. The arrival time must not rescue it: step compares the run time. The cases
// reach the two halves of that test, the last live hook and the start of the open turn.
TEST(PaneMachine, ReplayedEventsOlderThanWhatThePaneKnowsAreDropped) {
  struct Case {
    std::string name;
    std::vector<Step> given;
    Step when;
  };
  // In the second case no hook event came at all, so the last-live-event mark cannot reject the
  // replay. The busy screen opened the turn at 2000, and that start alone makes a Stop from 1000
  // stale.
  std::vector<Case> cases = {
      {"older than a live event",
       {claude(2000, "UserPromptSubmit")},
       replayed(3000, "claude", "Stop", 1000)},
      {"older than the open turn",
       {listed(0, "claude", "claude"), busy(2000)},
       replayed(3000, "claude", "Stop", 1000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PaneMachine m = PaneMachine::fresh(Source::screen, kBase);
    for (const auto& s : c.given) step(m, s.in, at(s.ms));
    // A full copy taken before the replay, so that the stop mark can be compared with its own
    // earlier value without assuming what a fresh machine has there.
    PaneMachine before = m;
    Effects fx = step(m, c.when.in, at(c.when.ms));
    // The three checks on the effects show that a dropped event asks for nothing and publishes
    // nothing, unlike a taken hook event, which sets changed even when no state moves.
    EXPECT_FALSE(fx.taken);
    EXPECT_FALSE(fx.changed);
    EXPECT_THAT(fx.list, IsEmpty());
    // A Stop that was taken would have finished the turn and left done.
    EXPECT_EQ(m.state, State::working);
    // Had the event got as far as the switch, the mark would stand at kBase + 1000. An unmoved
    // mark shows that the return came first.
    EXPECT_EQ(m.stopAt, before.stopAt);
  }
}

// A busy screen soon after a stop may still be the old picture, so it is read again once a full
// second has passed, plus 50 ms: stop at 1000 and busy at 1500 give capture 550ms, busy at 1200
// gives 850ms. While the stop hooks run, the full 1050ms is asked for however long ago the stop
// was. From 2100 on, more than a second after it, a busy screen is believed and reopens the held
// turn or takes back a delegated one.
TEST(PaneMachine, ScreenReadings) {
  // A quiet screen finishes a guessed agent's turn at once, but a hook-named one needs a 5 s
  // spell. Quiet since 1000, a reading at 4000 has 2000 ms to go and asks for capture 2050ms; one
  // at 6000 finishes. Running subagents, an agent such as Kimi, or Claude without its input box
  // keep the turn open, and a permission wait or a prompt starts the spell anew. The interrupt
  // mark skips the wait and leaves idle with no report, yet does nothing on a pane already idle.
  run(
      {
          {"a busy screen opens a turn on an idle pane",
           {listed(0, "claude", "claude")},
           busy(1000),
           {working, "main", byScreen, true},
           {kEndDesk},
           [](const PaneMachine& m) { EXPECT_EQ(m.turnStart, time(1000)); }},
          {"a busy screen within 1 s of a stop waits the stop out",
           {claude(0, "UserPromptSubmit"), claude(1000, "Stop")},
           busy(1500),
           {done, "main", byHook, false},
           {"capture 550ms"},
           {}},
          {"a busy screen while the stop hooks run waits too",
           {claude(0, "UserPromptSubmit"), claude(1000, "Stop")},
           screen(5000, {true, true, false}),
           {done, "main", byHook, false},
           {"capture 1050ms"},
           {}},
          {"a busy screen after the stop reopens the held turn",
           {claude(0, "UserPromptSubmit"), claude(1000, "Stop")},
           busy(2100),
           {working, "main", byScreen, true},
           {kStopHold, kEndDesk},
           [](const PaneMachine& m) { EXPECT_EQ(m.turnStart, time(0)); }},
          {"a busy screen after a delegation takes it back",
           {claude(0, "UserPromptSubmit"), claude(500, "SubagentStart", kSub),
            claude(1000, "Stop")},
           busy(2500),
           {working, "main", byScreen, true},
           {},
           [](const PaneMachine& m) { EXPECT_FALSE(m.heldDel); }},
          {"a busy screen right after a delegation waits it out",
           {claude(0, "UserPromptSubmit"), claude(500, "SubagentStart", kSub),
            claude(1000, "Stop")},
           busy(1200),
           {working, "subagents", byHook, false},
           {"capture 850ms"},
           {}},
          {"a busy screen leaves a working pane alone",
           {claude(0, "UserPromptSubmit")},
           busy(1000),
           {working, "main", byHook, false},
           {},
           {}},
          {"a busy screen leaves a pane waiting on an open prompt",
           {claude(0, "UserPromptSubmit"), claude(500, "PermissionRequest")},
           busy(1000, true),
           {waiting, "main", byHook, false},
           {},
           {}},
          {"a busy screen without a prompt works a waiting pane again",
           {claude(0, "UserPromptSubmit"), claude(500, "PermissionRequest")},
           busy(1000),
           {working, "main", byScreen, true},
           {},
           {}},
          {"a quiet screen finishes a turn of an agent guessed from its command",
           {listed(0, "claude", "claude"), busy(1000)},
           quiet(2000, false),
           {done, "main", byScreen, true},
           {kEndDesk, kHold},
           {}},
          {"a quiet screen begins the quiet spell of a hook-named turn",
           {claude(0, "UserPromptSubmit")},
           quiet(1000),
           {working, "main", byHook, false},
           {"capture 5050ms"},
           [](const PaneMachine& m) { EXPECT_EQ(m.quietSince, time(1000)); }},
          {"the quiet spell goes on",
           {claude(0, "UserPromptSubmit"), quiet(1000)},
           quiet(4000),
           {working, "main", byHook, false},
           {"capture 2050ms"},
           {}},
          {"five quiet seconds finish the turn",
           {claude(0, "UserPromptSubmit"), quiet(1000)},
           quiet(6000),
           {done, "main", byScreen, true},
           {kEndDesk, kHold},
           {}},
          {"Claude without its input box waits for its hooks",
           {claude(0, "UserPromptSubmit"), quiet(1000)},
           quiet(7000, false),
           {working, "main", byHook, false},
           {},
           [](const PaneMachine& m) { EXPECT_FALSE(m.quietSince); }},
          {"a quiet screen after a permission wait begins a new quiet spell",
           {hook(0, "pi", "UserPromptSubmit"), quiet(1000), hook(2000, "pi", "PermissionRequest"),
            hook(8000, "pi", "PermissionResult")},
           quiet(8500),
           {working, "main", byHook, false},
           {"capture 5050ms"},
           {}},
          {"Claude's interrupt mark ends a hook-named turn at once, idle",
           {claude(0, "UserPromptSubmit")},
           screen(1000, {false, false, true, true}),
           {idle, "main", byInterrupt, true},
           {kEndDesk, kStopHold},
           [](const PaneMachine& m) { EXPECT_FALSE(m.held); }},
          {"the interrupt mark ends a turn guessed from the command, idle",
           {listed(0, "claude", "claude"), busy(1000)},
           screen(2000, {false, false, true, true}),
           {idle, "main", byInterrupt, true},
           {kEndDesk, kStopHold},
           {}},
          {"the interrupt mark ends the quiet spell",
           {claude(0, "UserPromptSubmit"), quiet(1000)},
           screen(1500, {false, false, true, true}),
           {idle, "main", byInterrupt, true},
           {kEndDesk, kStopHold},
           {}},
          {"the interrupt mark of before leaves an idle pane alone",
           {listed(0, "claude", "claude")},
           screen(1000, {false, false, true, true}),
           {idle, "main", byScreen, false},
           {},
           {}},
          {"Kimi's turns never end by the screen",
           {hook(0, "kimi", "UserPromptSubmit"), quiet(1000)},
           quiet(7000),
           {working, "main", byHook, false},
           {},
           {}},
          {"running subagents keep the turn open",
           {claude(0, "UserPromptSubmit"), claude(0, "SubagentStart", kSub), quiet(1000)},
           quiet(7000),
           {working, "main", byHook, false},
           {},
           {}},
          {"a quiet screen leaves other states",
           {claude(0, "SessionStart")},
           quiet(1000),
           {idle, "main", byHook, false},
           {},
           {}},
          {"a pane without an agent is not read",
           {},
           busy(1000),
           {unknown, "main", byHook, false},
           {},
           {}},
          {"a prompt on the screen ends the quiet spell",
           {claude(0, "UserPromptSubmit"), quiet(1000)},
           promptShown(2000),
           {working, "main", byHook, false},
           {},
           [](const PaneMachine& m) { EXPECT_FALSE(m.quietSince); }},
      },
      Source::hook);
}

// The pane waits while a prompt is open, and the flag passed with PromptLeft decides whether it
// goes back to work: with false another prompt is still on the screen, so it keeps waiting. The
// end-prompt effect is asked for either way and carries the given end.
TEST(PaneMachine, PromptsOpeningAndEnding) {
  // An opening prompt starts a turn only where none is open: on the idle pane turnStart becomes
  // 1000, on the working one it stays 0. If the pane is not waiting when the prompt ends, state
  // and source are left as they were, but the pane is still published.
  run(
      {
          {"a prompt opening makes the pane wait and opens a turn",
           {listed(0, "claude", "claude")},
           {1000, PromptOpened{}},
           {waiting, "main", byScreen, true},
           {},
           [](const PaneMachine& m) { EXPECT_EQ(m.turnStart, time(1000)); }},
          {"a prompt opening keeps the open turn's start",
           {claude(0, "UserPromptSubmit")},
           {1000, PromptOpened{}},
           {waiting, "main", byScreen, true},
           {},
           [](const PaneMachine& m) { EXPECT_EQ(m.turnStart, time(0)); }},
          {"a prompt that left the screen works again",
           {claude(0, "UserPromptSubmit"), {1000, PromptOpened{}}},
           {2000, PromptLeft{PromptEnd::answeredDesk, true}},
           {working, "main", byScreen, true},
           {kEndDesk},
           {}},
          {"an answer typed works again",
           {claude(0, "UserPromptSubmit"), {1000, PromptOpened{}}},
           {2000, PromptLeft{PromptEnd::answeredPhone, true}},
           {working, "main", byScreen, true},
           {"end-prompt answered-phone"},
           {}},
          {"a stale answer while a prompt is on the screen leaves the pane waiting",
           {claude(0, "UserPromptSubmit"), {1000, PromptOpened{}}},
           {2000, PromptLeft{PromptEnd::answeredDesk, false}},
           {waiting, "main", byScreen, true},
           {kEndDesk},
           {}},
          {"a prompt that ends on a working pane leaves it working",
           {claude(0, "UserPromptSubmit")},
           {1000, PromptLeft{PromptEnd::answeredDesk, true}},
           {working, "main", byHook, true},
           {kEndDesk},
           {}},
      },
      Source::hook);
}

// The poll knows an agent merely from its command, so a name given by a hook outranks it until a
// shell is back in the pane. These panes are made by the screen, so a row that touches no state
// shows that source, as the zsh row does. A guessed agent that gives way to another guessed one
// goes idle without ending any prompt.
TEST(PaneMachine, PollAndPaneGone) {
  run(
      {
          {"an agent in the command makes a new pane idle",
           {},
           listed(0, "claude", "claude"),
           {idle, "main", byScreen, true},
           {},
           [](const PaneMachine& m) {
             // The name comes from the command alone, so agentFromHook stays false. This is what
             // later lets another listing replace the agent or a single quiet screen finish its
             // turn.
             EXPECT_EQ(m.agent, "claude");
             EXPECT_FALSE(m.agentFromHook);
           }},
          {"a shell is no agent",
           {},
           listed(0, "zsh", "", true),
           {unknown, "main", byScreen, false},
           {},
           [](const PaneMachine& m) { EXPECT_EQ(m.agent, ""); }},
          {"a hook-named agent stays while its command is no shell",
           {hook(0, "codex", "UserPromptSubmit")},
           listed(1000, "node", ""),
           {working, "main", byHook, false},
           {},
           [](const PaneMachine& m) {
             // The two names are kept apart: agent holds what the hook said, cmdAgent what the
             // poll found, here nothing. A session end would fall back to the latter.
             EXPECT_EQ(m.agent, "codex");
             EXPECT_EQ(m.cmdAgent, "");
           }},
          {"the shell back: the hook-named agent ended",
           {claude(0, "UserPromptSubmit"), claude(500, "SubagentStart", kSub)},
           listed(1000, "zsh", "", true),
           {unknown, "main", byScreen, true},
           {"end-prompt expired", "end-prompt expired"},
           [](const PaneMachine& m) {
             // A shell in front means that the agent has exited without a SessionEnd. Everything
             // such an event would clear is cleared here too, and the row expects the prompt to be
             // expired twice.
             EXPECT_EQ(m.agent, "");
             EXPECT_FALSE(m.turnStart);
             // Nobody is left to report on a1, so it is moved to lost, just as a session end does.
             EXPECT_EQ(m.subagents.served().running, 0);
             EXPECT_EQ(m.subagents.served().lost, 1);
           }},
          {"the guessed agent gone: unknown",
           {listed(0, "claude", "claude"), busy(500)},
           listed(1000, "zsh", "", true),
           {unknown, "main", byScreen, true},
           {"end-prompt expired"},
           [](const PaneMachine& m) { EXPECT_FALSE(m.turnStart); }},
          {"another guessed agent takes over",
           {listed(0, "claude", "claude")},
           listed(1000, "codex", "codex"),
           {idle, "main", byScreen, true},
           {},
           [](const PaneMachine& m) { EXPECT_EQ(m.agent, "codex"); }},
          {"a status report ends when the command changes",
           {listed(0, "claude", "claude"), report(500, "working")},
           listed(1000, "node", ""),
           {unknown, "main", byScreen, true},
           {"end-prompt expired"},
           [](const PaneMachine& m) { EXPECT_FALSE(m.report); }},
          {"a pane no longer listed ends its prompt and its agent",
           {claude(0, "UserPromptSubmit")},
           {1000, Gone{}},
           {working, "main", byHook, true},
           {"end-prompt expired"},
           [](const PaneMachine& m) { EXPECT_EQ(m.agent, ""); }},
      },
      Source::screen);
}

// A status report overrides what hooks and screen say until it is cleared or the pane's command
// changes. Its words are not all state names: "blocked" shows as waiting. Only the state is
// shielded: with "done" in force, a prompt still runs its turn logic and asks for its effects, as
// the third row shows. A clear leaves the state standing and asks for a capture after 0ms, so that
// the screen decides what comes next.
TEST(PaneMachine, StatusReports) {
  run(
      {
          {"a report sets the state it names",
           {listed(0, "claude", "claude")},
           report(1000, "blocked"),
           {waiting, "main", byReport, true},
           {},
           [](const PaneMachine& m) {
             // Asserted first, since the next line reads through the optional.
             ASSERT_TRUE(m.report);
             // The report was built with State alone, so this time was stamped by the machine from
             // the step that delivered it.
             EXPECT_EQ(m.report->At, kBase + 1000);
             // The command is stored with the report so that a later listing can be compared with
             // it; the poll test's change from claude to node ends a report this way.
             EXPECT_EQ(m.reportCmd, "claude");
           }},
          {"a report of another state shows idle",
           {listed(0, "claude", "claude"), busy(500)},
           report(1000, "idle"),
           {idle, "main", byReport, true},
           {},
           {}},
          {"while a report is in force hooks leave the state",
           {listed(0, "claude", "claude"), report(500, "done")},
           claude(1000, "UserPromptSubmit"),
           {done, "main", byReport, true},
           {kEndDesk, kStopHold},
           {}},
          {"the same report again changes nothing",
           {listed(0, "claude", "claude"), report(500, "working")},
           report(1000, "working"),
           {working, "main", byReport, false},
           {},
           {}},
          {"clear drops the report and reads the screen at once",
           {listed(0, "claude", "claude"), report(500, "working")},
           report(1000, "clear"),
           {working, "main", byReport, true},
           {"capture 0ms"},
           [](const PaneMachine& m) { EXPECT_FALSE(m.report); }},
          {"clear without a report changes nothing",
           {listed(0, "claude", "claude")},
           report(1000, "clear"),
           {idle, "main", byScreen, false},
           {},
           {}},
      },
      Source::screen);
}

// Time limits are tested on both sides of their edge. A done state from 1000 is still done at
// exactly 30 min and turns idle one millisecond later, keeping its source. A silent subagent is
// given up at exactly 10 min, counted from its last event.
TEST(PaneMachine, Ticks) {
  // One minute in milliseconds, the unit of the step offsets.
  constexpr int64_t kMin = 60000;
  // Silence is counted from the first event a subagent sends after its start, so one with nothing
  // but a SubagentStart is still running after 60 min. Inside a tool the limit is 30 min, which is
  // why 29 min leaves it alone. The value given to Tick is time the machine slept: 11 min on the
  // clock less 11 min asleep is no silence at all.
  run(
      {
          {"done older than 30 min shows idle, from the same source",
           {claude(0, "UserPromptSubmit"), claude(1000, "Stop")},
           {1000 + 30 * kMin + 1, Tick{}},
           {idle, "main", byHook, true},
           {},
           {}},
          {"done for 30 min stays done",
           {claude(0, "UserPromptSubmit"), claude(1000, "Stop")},
           {1000 + 30 * kMin, Tick{}},
           {done, "main", byHook, false},
           {},
           {}},
          {"a subagent silent for 10 min is given up and the delegated turn ends",
           {claude(0, "UserPromptSubmit"), claude(0, "SubagentStart", kSub),
            claude(0, "PostToolUse", kSub), claude(1000, "Stop")},
           {10 * kMin, Tick{}},
           {done, "main", byTimeout, true},
           {kEndDesk, kStopHold},
           [](const PaneMachine& m) {
             // Giving up the last running subagent also ends the delegated turn, with timeout as
             // the source. The row expects stop-hold, so this kind of finish is not reported.
             EXPECT_EQ(m.subagents.served().lost, 1);
             EXPECT_EQ(m.subagents.served().running, 0);
             EXPECT_EQ(m.subagents.items.at("a1").state, "lost");
           }},
          {"inside a tool a subagent has 30 min",
           {claude(0, "UserPromptSubmit"), claude(0, "SubagentStart", kSub),
            claude(0, "PreToolUse", kSub)},
           {29 * kMin, Tick{}},
           {working, "main", byHook, false},
           {},
           [](const PaneMachine& m) { EXPECT_EQ(m.subagents.served().running, 1); }},
          {"a subagent never heard from is not given up",
           {claude(0, "UserPromptSubmit"), claude(0, "SubagentStart", kSub)},
           {60 * kMin, Tick{}},
           {working, "main", byHook, false},
           {},
           [](const PaneMachine& m) { EXPECT_EQ(m.subagents.served().running, 1); }},
          {"a subagent behind the user's answer is not given up",
           {claude(0, "UserPromptSubmit"), claude(0, "SubagentStart", kSub),
            claude(0, "PostToolUse", kSub), claude(1000, "PermissionRequest")},
           {11 * kMin, Tick{}},
           {waiting, "main", byHook, false},
           {},
           [](const PaneMachine& m) {
             // While the pane waits for the user, the tick moves the last-seen time to now. a1 may
             // itself be blocked by that answer, so its 10 min begin afresh once the wait is over.
             EXPECT_EQ(m.subagents.running.at("a1").seen, kBase + 11 * kMin);
           }},
          {"the machine asleep is no silence",
           {claude(0, "UserPromptSubmit"), claude(0, "SubagentStart", kSub),
            claude(0, "PostToolUse", kSub)},
           {11 * kMin, Tick{11 * kMin}},
           {working, "main", byHook, false},
           {},
           [](const PaneMachine& m) { EXPECT_EQ(m.subagents.served().running, 1); }},
      },
      Source::hook);
}

// A held report waits for a quiet spell of 1.5 s, for its own minimum, and for 20 s at most. Quiet
// from 1250, the check at 2700 has seen 1450 ms and asks for another; at 2750 the report goes. A
// busy check clears the spell. A report held at 1000 goes at 21000 even if the screen is busy
// then.
TEST(PaneMachine, HeldTurnReports) {
  // The minimum of 3 s counts from the stop and not from the first quiet check: with a stop at
  // 1000 and quiet since 1100, the check at 3900 has long passed 1.5 s but must wait, and the one
  // at 4000 releases. Hold checks expect changed to be false, since sending a report alters
  // nothing that the pane shows.
  run(
      {
          {"a quiet spell of 1.5 s releases the held turn",
           {claude(0, "UserPromptSubmit"), claude(1000, "Stop"), holdCheck(1250, false)},
           holdCheck(2750, false),
           {done, "main", byHook, false},
           {"release turn done"},
           [](const PaneMachine& m) { EXPECT_FALSE(m.held); }},
          {"a shorter one checks again",
           {claude(0, "UserPromptSubmit"), claude(1000, "Stop"), holdCheck(1250, false)},
           holdCheck(2700, false),
           {done, "main", byHook, false},
           {kHold},
           {}},
          {"a busy screen starts the spell again",
           {claude(0, "UserPromptSubmit"), claude(1000, "Stop"), holdCheck(1250, false)},
           holdCheck(3000, true),
           {done, "main", byHook, false},
           {kHold},
           [](const PaneMachine& m) { EXPECT_FALSE(m.holdQuiet); }},
          {"a report is held 20 s at most",
           {claude(0, "UserPromptSubmit"), claude(1000, "Stop")},
           holdCheck(21000, true),
           {done, "main", byHook, false},
           {"release turn done"},
           {}},
          {"a turn whose subagents finished is held 3 s at least",
           {claude(0, "UserPromptSubmit"), claude(0, "SubagentStart", kSub),
            claude(500, "SubagentStop", kSub), claude(1000, "Stop"), holdCheck(1100, false)},
           holdCheck(3900, false),
           {done, "main", byHook, false},
           {kHold},
           {}},
          {"and then released",
           {claude(0, "UserPromptSubmit"), claude(0, "SubagentStart", kSub),
            claude(500, "SubagentStop", kSub), claude(1000, "Stop"), holdCheck(1100, false)},
           holdCheck(4000, false),
           {done, "main", byHook, false},
           {"release turn done"},
           {}},
          {"a held delegation is released as one",
           {claude(0, "UserPromptSubmit"), claude(500, "SubagentStart", kSub),
            claude(1000, "Stop")},
           holdCheck(21000, true),
           {working, "subagents", byHook, false},
           {"release delegation 1"},
           [](const PaneMachine& m) { EXPECT_TRUE(m.delegatedSent); }},
          {"a finish drops the held delegation unsent",
           {claude(0, "UserPromptSubmit"), claude(500, "SubagentStart", kSub),
            claude(1000, "Stop")},
           claude(2000, "SubagentStop", kSub),
           {done, "main", byHook, true},
           {kEndDesk, kHold},
           [](const PaneMachine& m) {
             // The subagent ended before the delegation was sent, so the turn's own report takes
             // its place and the user is told once.
             ASSERT_TRUE(m.held);
             EXPECT_FALSE(m.heldDel);
           }},
          {"a finish releases the report still held from an earlier turn",
           {claude(0, "UserPromptSubmit"), claude(1000, "Stop"), {2000, PromptOpened{}}},
           claude(3000, "Stop"),
           {done, "main", byHook, true},
           {kEndDesk, "release turn done", kHold},
           [](const PaneMachine& m) { EXPECT_EQ(m.held->durMs, 1000); }},
          {"nothing held: no more checks",
           {claude(0, "UserPromptSubmit")},
           holdCheck(1000, false),
           {working, "main", byHook, false},
           {},
           {}},
      },
      Source::hook);
}

// Each state of the watcher's state table is reached from the states it
// lists, and the wire texts are the served ones.
TEST(PaneMachine, StateTexts) {
  // These words leave the program, so a renamed one must fail here. The rows above would not catch
  // it, as they put both sides through text().
  std::vector<std::pair<State, std::string>> states = {
      {State::unknown, "unknown"}, {State::idle, "idle"}, {State::working, "working"},
      {State::waiting, "waiting"}, {State::done, "done"}, {State::error, "error"}};
  for (const auto& [s, name] : states) {
    EXPECT_EQ(text(s), name);
    // States are also read back from their words, so the two directions must agree.
    EXPECT_EQ(stateNamed(name), s);
  }
  // "blocked" is a word of status reports and no state name; the report handling has to map it to
  // waiting itself. An unknown or empty word gives nullopt instead of falling back to unknown,
  // which is a state of its own.
  EXPECT_EQ(stateNamed("blocked"), std::nullopt);
  EXPECT_EQ(stateNamed(""), std::nullopt);
  // Sources are checked in one direction only: from value to word.
  std::vector<std::pair<Source, std::string>> sources = {
      {Source::hook, "hook"},     {Source::replay, "replay"},       {Source::screen, "screen"},
      {Source::report, "report"}, {Source::interrupt, "interrupt"}, {Source::timeout, "timeout"}};
  for (const auto& [s, name] : sources) EXPECT_EQ(text(s), name);
  // The same words appear inside the effect texts that the tables expect, such as "end-prompt
  // answered-desk".
  EXPECT_EQ(text(PromptEnd::answeredDesk), "answered-desk");
  EXPECT_EQ(text(PromptEnd::answeredPhone), "answered-phone");
  EXPECT_EQ(text(PromptEnd::expired), "expired");
}

// Calls setState directly, to pin down what its result means: true for a change of state, false
// when the state is the same or a report stands in the way.
TEST(PaneMachine, SetStateKeepsSinceForTheSameStateAndYieldsToAReport) {
  PaneMachine m = PaneMachine::fresh(Source::hook, 5);
  // A fresh machine is unknown, so idle is a real change and since becomes 10.
  EXPECT_TRUE(m.setState(State::idle, Source::hook, 10));
  EXPECT_FALSE(m.setState(State::idle, Source::screen, 20));
  EXPECT_EQ(m.since, 10) << "the same state again moves only the source";
  // The second call returned false, yet the source has moved from hook to screen. A false result
  // therefore does not mean that nothing was written.
  EXPECT_EQ(m.source, Source::screen);
  // An empty report is enough: what counts is that one is present, not what it says.
  m.report = Report{};
  EXPECT_FALSE(m.setState(State::working, Source::hook, 30));
  EXPECT_EQ(m.state, State::idle);
  // The same change that was refused to a hook succeeds with the report source, so a report can
  // still move the state while it is in force.
  EXPECT_TRUE(m.setState(State::working, Source::report, 30));
}

}  // namespace
}  // namespace qv::watch
