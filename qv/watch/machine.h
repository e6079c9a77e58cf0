// A pane's state machine: what the agent in a pane is doing (its state, its
// turn and the turn reports held back), who the agent is, its subagents and
// teammates, and the program's status report in force.
//
// Pure: no clock, no lock, no multiplexer, no files. Each input comes with
// its moment; `step` moves the machine to its new state and gives back, in
// order, what the watcher must do about it: end the pane's prompt, report a
// held turn, schedule a capture or a hold check. The watcher keeps one
// machine per pane, steps it under its lock and carries out the effects.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/watch/book.h"
#include "qv/watch/hook_table.h"
#include "qv/watch/osc.h"
#include "qv/watch/records.h"
#include "qv/watch/screen.h"

namespace qv::watch {

// The pane states; their texts are the values of a pane's "state".
enum class State { unknown, idle, working, waiting, done, error };
std::string_view text(State s);
// The state a text names; nothing for another text.
std::optional<State> stateNamed(std::string_view text);

// What last set the state; the texts are the values of a pane's "source".
enum class Source { hook, replay, screen, report, interrupt, timeout };
std::string_view text(Source s);

// Why a prompt ended: "answered-desk", "answered-phone", "expired".
enum class PromptEnd { answeredDesk, answeredPhone, expired };
std::string_view text(PromptEnd r);

using SteadyPoint = std::chrono::steady_clock::time_point;

// Unix milliseconds of a time.
int64_t unixMs(TimePoint t);

// When an input happens, by each of the clocks the machine keeps times of.
struct Moment {
  TimePoint now;       // the watcher's clock (`Options::Now`): every pane time
  TimePoint wall;      // the system clock: when the user submitted a prompt
  SteadyPoint steady;  // held turn reports
};

// A finished turn whose report waits until the agent is quiet.
struct HeldTurn {
  std::optional<TimePoint> start;  // unknown when no turn was open
  int64_t durMs = 0;
  State result = State::done;  // "done" or "error"
  TurnSubagents sub;
  bool delegatedSent = false;
  SteadyPoint at;
  std::chrono::milliseconds min{0};  // the least hold
};

// A delegation whose report waits likewise.
struct HeldDelegate {
  int running = 0;
  int64_t turnMs = 0;
  SteadyPoint at;
};

// ---- inputs ----

// A hook event that the watcher took (its intake checks passed).
struct HookInput {
  std::string kind;   // the agent the hook was installed for
  std::string event;  // the agent's own event name
  ojson data = ojson::object();
  int64_t at = 0;  // Unix ms when the hook ran
  bool replay = false;
  // The subagent's meta file, when the watcher looked it up to adopt the
  // subagent or to fill in its description.
  std::optional<FoundSubagent> adopt, desc;
};

// A capture of the pane's screen.
struct ScreenRead {
  ScreenSigns signs;
  bool promptShown = false;               // the screen shows a prompt
  bool promptOpen = false;                // the pane's prompt has not ended
  std::chrono::milliseconds quiet{5000};  // a quiet spell that ends a hook-driven turn
};

// A prompt opened on the screen, or came back.
struct PromptOpened {};

// The pane's prompt ended: it left the screen or was answered. With
// `backToWork` a "waiting" pane works again.
struct PromptLeft {
  PromptEnd reason = PromptEnd::answeredDesk;
  bool backToWork = true;
};

// The poll listed the pane with its command.
struct Listed {
  std::string command;
  std::string cmdAgent;  // the agent the command stands for, or empty
  bool shell = false;    // the command is an interactive shell
};

// The poll no longer lists the pane.
struct Gone {};

// A status report the program wrote in its output; the state "clear" drops
// the one in force.
struct StatusReport {
  Report report;
  std::string command;  // the pane's command when it reported
};

// The watcher's tick. `slept` is the gap since the last tick when the
// machine slept (more than 30 s), else 0.
struct Tick {
  int64_t slept = 0;
};

// A check of the held turn reports, with a capture of the screen.
struct HoldCheck {
  bool busy = false;  // the capture shows the agent at work (a failed one does not)
  std::chrono::milliseconds quiet{1500};  // a quiet spell that releases them
};

using Input = std::variant<HookInput, ScreenRead, PromptOpened, PromptLeft, Listed, Gone,
                           StatusReport, Tick, HoldCheck>;

// ---- effects ----

namespace effect {
// End the pane's prompt, if it has one that has not ended.
struct EndPrompt {
  PromptEnd reason;
};
// Report held reports to the sink: the delegation first, then the turn.
struct Release {
  std::optional<HeldDelegate> delegation;
  std::optional<HeldTurn> turn;
};
// Check the held reports after a while (replacing a pending check).
struct CheckHold {
  std::chrono::milliseconds after;
};
// No more hold checks.
struct StopHold {};
// Capture the screen after a while (replacing a pending capture).
struct Capture {
  std::chrono::milliseconds after;
};
// Read the prompt a hook announced: captures 150 ms and 850 ms after.
struct FollowUp {};
}  // namespace effect

using Effect = std::variant<effect::EndPrompt, effect::Release, effect::CheckHold, effect::StopHold,
                            effect::Capture, effect::FollowUp>;

// "end-prompt answered-desk", "release delegation 2 turn done", "check-hold 250ms",
// "stop-hold", "capture 1050ms", "follow-up".
std::string text(const Effect& e);

struct Effects {
  bool taken = true;     // false: a replayed hook event older than what the pane knows
  bool changed = false;  // the pane's served record changed: publish it
  std::vector<Effect> list;
};

// ---- the machine ----

struct PaneMachine {
  State state = State::unknown;
  Source source = Source::screen;
  int64_t since = 0;  // Unix ms of the last change of state

  // The agent: named by a hook event, else the one the command stands for.
  std::string agent, cmdAgent;
  bool agentFromHook = false;

  // A program's status report in force (only reports move the state then),
  // and the command that gave it.
  std::optional<Report> report;
  std::string reportCmd;

  // The turn: open while `turnStart` is set.
  std::optional<TimePoint> turnStart, stoppedAt, quietSince;
  int64_t stopAt = 0;      // Unix ms: the latest `at` of a stop-like hook event
  int64_t liveHookAt = 0;  // Unix ms: the latest `at` of a live hook event
  std::optional<int64_t> lastTurnMs;
  bool delegated = false;      // the main agent stopped, subagents run on
  bool delegatedSent = false;  // a delegation was reported in this turn
  int turnLost = 0;            // subagents given up in this turn

  // Turn reports held back until the agent is quiet.
  std::optional<HeldTurn> held;
  std::optional<HeldDelegate> heldDel;
  std::optional<SteadyPoint> holdQuiet;

  // The user's last prompt, and the last permission request.
  int64_t submitted = 0;  // Unix ms by the system clock
  std::optional<TimePoint> submitAt;
  std::string permTool, permSummary;
  std::optional<TimePoint> permAt;

  SubagentBook subagents;
  std::vector<Teammate> teammates;

  // A new pane: "unknown" since now, set by `source`.
  static PaneMachine fresh(Source source, int64_t nowMs);

  // "subagents" while "working" with the turn delegated, else "main".
  std::string_view phase() const;
  // The state moves only by reports while one is in force; the same state
  // again changes only the source. Whether the state changed.
  bool setState(State s, Source src, int64_t nowMs);
};

Effects step(PaneMachine& m, const HookInput& in, const Moment& t);
Effects step(PaneMachine& m, const ScreenRead& in, const Moment& t);
Effects step(PaneMachine& m, const PromptOpened& in, const Moment& t);
Effects step(PaneMachine& m, const PromptLeft& in, const Moment& t);
Effects step(PaneMachine& m, const Listed& in, const Moment& t);
Effects step(PaneMachine& m, const Gone& in, const Moment& t);
Effects step(PaneMachine& m, const StatusReport& in, const Moment& t);
Effects step(PaneMachine& m, const Tick& in, const Moment& t);
Effects step(PaneMachine& m, const HoldCheck& in, const Moment& t);
Effects step(PaneMachine& m, const Input& in, const Moment& t);

}  // namespace qv::watch
