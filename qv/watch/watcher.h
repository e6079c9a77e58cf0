// The watcher: the share's one record of every multiplexer pane in which a
// coding agent runs or ran. The watch loop (watch_loop.h) lists the panes when the
// control-mode clients that follow their output (one per session) tell of a
// change or of output, with a slow safety poll at rest; hook
// events (Hook) move the panes' states and turns; Snapshot and Subscribe are
// what the share's routes serve.
//
// One lock guards the whole record (lock.h: the functions that need it take
// the proof that it is held); multiplexer commands, file reads and the
// clients' pipes run without it. The Sink is called with the lock held. Each
// pane's state, turn and subagents are a pure state machine (machine.h) that
// the watcher steps under the lock; what a step asks for (ending a prompt,
// reporting a turn, captures, hold checks) the watcher carries out. The
// record, its lock and its serving are the pieces' shared PaneBook
// (pane_book.h); each piece keeps its own state and is made with the peers
// it calls (parts.h).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.h"
#include "qv/hookclient/hookclient.h"
#include "qv/mux/context.h"
#include "qv/stream/queue.h"
#include "qv/watch/answer.h"
#include "qv/watch/ask.h"
#include "qv/watch/control_clients.h"
#include "qv/watch/gate_book.h"
#include "qv/watch/gates.h"
#include "qv/watch/hook_intake.h"
#include "qv/watch/lock.h"
#include "qv/watch/osc.h"
#include "qv/watch/output_signal.h"
#include "qv/watch/pane_prompts.h"
#include "qv/watch/prompt.h"
#include "qv/watch/records.h"
#include "qv/watch/screen.h"
#include "qv/watch/screens.h"
#include "qv/watch/watch_loop.h"

namespace qv::watch {

// ---- wiring ----

// Runs one multiplexer command: the output text, or the run's error.
class Tmux {
 public:
  virtual ~Tmux() = default;
  virtual base::Result<std::string> Run(const mux::Context& ctx,
                                        const std::vector<std::string>& args) = 0;
  // The same with `input` on the command's standard input (load-buffer -),
  // so that text reaches tmux off its command line.
  virtual base::Result<std::string> RunInput(const mux::Context& ctx,
                                             const std::vector<std::string>& args,
                                             const std::string& input) {
    return base::fail("no tmux");
  }
};

// The tmux runner: `Bin` with the share's server arguments (["-S", socket])
// before every command.
class ExecTmux : public Tmux {
 public:
  ExecTmux(std::string bin, std::vector<std::string> server, bool kept = false)
      : Bin(std::move(bin)), Server(std::move(server)), Kept(kept) {}
  base::Result<std::string> Run(const mux::Context& ctx,
                                const std::vector<std::string>& args) override;
  base::Result<std::string> RunInput(const mux::Context& ctx, const std::vector<std::string>& args,
                                     const std::string& input) override;

  std::string Bin;
  std::vector<std::string> Server;
  // Listings answered from the share's kept ones while they hold
  // (mux::ReadCache): for the share's other services, never for the
  // watcher's own listing, which tells when a listing changed.
  bool Kept = false;

 private:
  base::Result<std::string> run(const mux::Context& ctx, const std::vector<std::string>& args,
                                const std::string* input);
};

// Where the watcher reports; called with the watcher's lock held, so every
// operation must return at once and never call back into the watcher.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void PromptCleared(const Pane& pane, const std::string& promptID,
                             const std::string& reason) = 0;
  virtual void PromptOpened(const Pane& pane, const ojson& prompt) = 0;
  virtual void StateChanged(const std::vector<SessionSummary>& sessions, const Pane& pane) = 0;
  virtual void TurnDelegated(const Pane& pane, int running, int64_t turnMs) = 0;
  virtual void TurnDone(const Pane& pane, int64_t durMs, const std::string& result,
                        TurnSubagents sub) = 0;
};

struct Proc {
  int PID = 0;
  TimePoint Start;
};

struct Options {
  std::shared_ptr<Tmux> tmux;  // must be given
  std::shared_ptr<Sink> sink;  // may be absent
  // The tmux server's socket; hook events naming another socket are ignored.
  std::string Socket;
  std::function<std::map<std::string, bool>()> Hooks;
  std::function<std::map<std::string, std::string>()> HookStates;
  std::function<ojson()> HookSets;
  // Where given: a number that moves whenever the three above may answer
  // otherwise, so that /api/agents asks them only then.
  std::function<uint64_t()> HooksStamp;
  std::function<TimePoint()> Now;  // default: the system clock
  std::string ClaudeDir;           // default: CLAUDE_CONFIG_DIR, else ~/.claude
  // The foreground process of a pane's terminal ("/dev/pts/3"); default: /proc.
  std::function<std::vector<std::string>(const std::string& tty)> Args;
  std::function<std::optional<TimePoint>(const std::string& tty)> ProcStart;
  std::function<std::vector<Proc>(const std::string& tty)> Procs;
  std::string StatePath;
  std::string SpoolDir;     // <home>/hook-spool; empty: no replay
  std::string DroppedFile;  // <home>/hook-last/dropped.log; empty: no count
  // <home>/tmux-reads: where the control-mode clients save the screens they
  // capture for the share; empty: captures run as tmux processes.
  std::string ReadsDir;
  std::function<void(const std::string& line)> Logf;
  bool Psmux = false;
  // The user's home folder (default $HOME): folders that hook events name
  // must lie inside it, and the Codex home defaults to its ".codex".
  std::string UserHome;
  // The quiet spells: a quiet screen that ends a hook-driven turn, and one
  // that releases a held turn report.
  std::chrono::milliseconds QuietTurn{5000};
  std::chrono::milliseconds QuietHold{1500};
  // Decision gates: where they are kept (empty: in memory only), how an
  // answer is told to the asking pane (its result is the gate's "told"), and
  // how a settled gate is filed (the document's id, or why not). Either
  // function may be absent.
  std::string GateFile;
  std::function<std::string(const Gate&)> GateAnswered;
  std::function<base::Result<std::string>(const Gate&)> GateSettled;
};

// Where a pane's conversation lives, for the chat service.
struct TranscriptSource {
  std::string Agent, SessionID, Path, Cwd;
  TimePoint Since;
  std::string Owner;  // another pane that shows the same conversation
  std::vector<std::string> ClaudeDirs;
  TimePoint Submitted, Stopped;
};

// The fields of a Claude session file (<folder>/sessions/<pid>.json).
struct ClaudeSessionFile {
  int64_t pid = 0;
  std::string sessionId, cwd;
  int64_t startedAt = 0;
  std::string procStart;
};

std::optional<ClaudeSessionFile> parseClaudeSession(const std::string& path);
// A session file that an earlier process of the same id left behind starts
// more than 30 s before the process.
bool plausibleStart(const ClaudeSessionFile& f, TimePoint procStart);

// One event to a stream subscriber: "pane", "pane-removed", "sessions" (every
// session's summary) or "session" (what changed in one session's summary:
// its `name` and the keys that changed, with their values now).
using StreamEvent = stream::Event;

// A subscriber's queue of at most 256 events (the stream's own queue, which
// wakes its stream). The watcher never waits on it: a full queue is closed
// and dropped (the client reconnects).
using Subscription = stream::Queue;

// The multiplexer package's view of a pane's agent.
struct AgentState {
  std::string Agent, State;
  bool operator==(const AgentState&) const = default;
};

// A hook event body as POST /api/hook takes it: at most 64 KiB of one JSON
// object whose fields have their types, whose pane begins with "%" (or is
// empty for a background event). Nothing when it is not such an event.
std::optional<hookclient::Event> ParseHookEvent(std::string_view body);

class PaneConversations;
class PaneBook;
struct WatchParts;

class Watcher {
 public:
  explicit Watcher(Options opts);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // ---- what the share's routes call ----
  Snapshot GetSnapshot();
  // The snapshot's JSON as /api/agents answers it (with its line feed),
  // with `at` and each
  // running turn's `durationMs` as of now: encoded again only when the
  // record may have changed (another hold of its lock) or the hook parts
  // did, and the same text (the same pointer) while the clock stands.
  std::shared_ptr<const std::string> SnapshotBody();
  // The snapshot and a queue that receives every event after its seq; the
  // cancel function removes the queue (twice is harmless).
  std::tuple<Snapshot, std::shared_ptr<Subscription>, std::function<void()>> Subscribe();
  std::vector<Pane> Panes();
  std::map<std::string, SessionSummary> Sessions();
  std::map<std::string, std::string> PaneAgents();
  std::pair<std::string, int64_t> PaneState(const std::string& pane);
  std::string PaneSource(const std::string& pane);
  std::map<std::string, AgentState> PaneStates();
  // Tells `wake` of every change of a pane's record (its place, agent,
  // state, prompt), on the changing thread with the watcher's lock held: it
  // must only wake. The function given back ends it (twice is harmless), and
  // must be called while the watcher lives.
  std::function<void()> OnChange(std::function<void()> wake);
  // A count that moves with every line of the control-mode clients (output,
  // a window, layout or session notice) and every change of a pane's record:
  // while it stays, what the server shows has not changed as far as tmux
  // tells.
  uint64_t Stirs() const;
  // For the chat service: when the pane's agent last took the user's prompt
  // (zero when never or unknown), whether its state is "working", whether it
  // waits on the user (an open prompt or the state "waiting").
  TimePoint Submitted(const std::string& pane);
  bool Working(const std::string& pane);
  bool ChatPending(const std::string& pane);

  // The panes' output and screens; how many output lines of a pane its
  // client has read (`screens().Printed`).
  PaneScreens& screens();

  // The conversation each pane shows (conversations.h).
  PaneConversations& conversations();

  // The panes' prompts and their answers (pane_prompts.h).
  PanePrompts& prompts();

  // The graph of one session ({v, seq, session, nodes, edges}) and the
  // sessions whose graphs have links ({v, seq, sessions}).
  ojson SessionGraph(const std::string& session);
  ojson GraphList();

  // ---- decision gates ----
  GateBook& gates();

  // Applies one hook event (live or replayed); never fails.
  void Hook(const hookclient::Event& e);
  // The hook intake: a body of POST /api/hook, whether an event needs reads.
  HookIntake& hooks();

  // ---- the watch loop ----
  WatchLoop& loop();

  // For tests and benchmarks: the number of pane records (listed or not).
  size_t paneCount();

  // Writes the pane state file now, stamped now even when the panes did not
  // change since the last write (the share's ending paths call it first, so
  // that a restart counts its gap from the stop).
  void Flush();

 private:
  PaneBook& book();

  // The pieces and the record they share (parts.h).
  std::unique_ptr<WatchParts> parts_;
};

// ---- pieces of the loop, pure ----

// The multiplexer's separator between listing fields (a control character
// that names and titles cannot carry into a listing) and between tags.
inline constexpr std::string_view kFieldSep = "\x1f";
inline constexpr std::string_view kTagSep = "\x1e";

struct ListedPane {
  std::string id, session, group;
  int window = 0, pane = 0;
  std::string command, wname, tty, orch, title;
  int rows = 0;  // the pane's height; 0 when the listing does not say
};

// The list-panes format: eleven fields, the title last; with `deadRunsNothing`
// a dead pane's command is empty (psmux is asked for the plain command).
std::string paneFormat(bool deadRunsNothing = true);
// The command with which a control-mode client `client` hangs its hook on
// set-option at `index` (tmux tells of no option set): an orchestration tag
// set signals `channel` (`wait-for -S`) once, the hook taking itself off;
// and the command that takes the hook off.
std::string tagHook(int index, std::string_view client, std::string_view channel);
std::string tagUnhook(int index);
// The list-sessions format: name and group.
std::string sessionFormat();
std::vector<ListedPane> parsePanes(std::string_view text);
std::vector<std::string> watchTargets(std::string_view text);
// The sessions a pane listing names, as list-sessions rows in sessionFormat.
std::string paneSessions(std::string_view listing);
std::optional<Orch> parseOrch(std::string_view tags);
std::string AgentFor(std::string_view command);
bool isShell(std::string_view command);

// Control mode: the bytes that tmux's escaping stands for.
std::string unescape(std::string_view data);

// Spool replay pieces.
std::vector<hookclient::Event> readSpool(const std::string& path, int64_t ageLimit,
                                         std::map<std::string, int>& skipped);
std::pair<int, std::string> countLine(const std::map<std::string, int>& counts);
std::string skippedLine(int played, const std::map<std::string, int>& skipped);

// The foreground process of a terminal, from /proc.
std::vector<Proc> foregroundProcs(const std::string& tty);
std::optional<TimePoint> foregroundStart(const std::string& tty);

}  // namespace qv::watch
