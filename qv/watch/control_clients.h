// The watch loop's control-mode clients: one `ControlClient` (`tmux -C
// attach-session`) per listed session, kept by `ControlClients` as the
// listings come. Each client is a thread of its own that its owner stops and
// joins; what a client reads goes to its `ControlSink`.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qv/mux/context.h"
#include "qv/mux/control_gate.h"
#include "qv/mux/control_reads.h"
#include "qv/mux/exec.h"

namespace qv::watch {

class Tmux;

// A command asked of a client in band (qv/mux control_reads.h): its command
// lines, each answered by tmux in a reply block of its own, and its answer
// once the last block has ended.
class ControlAsk {
 public:
  explicit ControlAsk(std::string lines);
  const std::string& line() const { return lines_; }
  // How many reply blocks answer it: one a line.
  size_t blocks() const { return blocks_; }
  // One block's answer, in order. The ask's answer is its last block's, or
  // the first refusal among them; none (the client could not answer) ends it
  // at once.
  void Answer(std::optional<mux::Output> out);
  // The answer, or none when the context ended first.
  std::optional<mux::Output> Wait(const mux::Context& ctx);

 private:
  const std::string lines_;
  const size_t blocks_;
  std::mutex mu_;
  std::condition_variable cv_;
  size_t answered_ = 0;
  bool done_ = false;
  std::optional<mux::Output> refused_;
  std::optional<mux::Output> out_;
};

// The listings waiting for one client to write them, and the descriptor its
// loop polls to hear of them.
class ControlAsks {
 public:
  ControlAsks();
  ~ControlAsks();
  ControlAsks(const ControlAsks&) = delete;
  ControlAsks& operator=(const ControlAsks&) = delete;

  // False once closed (the client ended).
  bool Push(std::shared_ptr<ControlAsk> ask);
  std::vector<std::shared_ptr<ControlAsk>> Take();
  // What waits is answered with none, and no more is taken.
  void Close();
  int fd() const { return fd_; }

 private:
  std::mutex mu_;
  bool closed_ = false;
  std::vector<std::shared_ptr<ControlAsk>> queue_;
  int fd_ = -1;
};

// The start of a control-mode client: its pass through the control gate,
// given back once tmux names the client's session (or the client ends, or
// 5 s pass), and who hears that session's id ("$3") each time tmux names it.
struct ControlStart {
  mux::ControlGate::Pass pass;
  std::function<void(const std::string& sessionID)> attached;
  // Set: the client hooks set-option to hear of the orchestration tags set,
  // and this is told whether it hears of them, each time that changes.
  std::function<void(bool)> hooked;
  // Set: listings asked of the client, written once it has started.
  std::shared_ptr<ControlAsks> asks;
};

// Where a client's reading goes: every line it reads, each pane whose
// output went unread while the client paused it, each time its hook
// told of an orchestration tag set, and each time tmux attached it.
struct ControlSink {
  std::function<void(std::string_view line)> line;
  std::function<void(const std::string& pane)> gap;
  std::function<void()> tagged = [] {};
  // tmux attached the client to this session (at its start, and again
  // after a restart): what its panes drew before is in no output to come.
  std::function<void(const std::string& session)> watching = [](const std::string&) {};
};

// One control-mode client until its process ends or the stop token is set
// (its input closed, then killed and reaped); false only when the
// multiplexer lacks the control-mode flags. `start` carries the client's
// pass through the control gate: held until tmux names the client's
// session, so that no command of ours makes tmux write to the client while
// it is still starting.
bool RunControl(std::stop_token stop, const std::string& bin,
                const std::vector<std::string>& server, const std::string& session,
                const ControlSink& sink, ControlStart start = {});

class ControlClients;

// One session's client: through the gate, then the client until it ends.
// The destructor stops it and joins its thread.
class ControlClient {
 public:
  // `startEnded` is told once, when tmux has attached the client or when it
  // ended without.
  ControlClient(ControlClients& owner, std::string session, std::function<void()> startEnded);
  ~ControlClient();
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;

  // Marked before the client is told, so that a start sees it before the
  // client closes its input.
  void Stop();
  // Its thread has ended (it is joined without waiting).
  bool Done() const { return done_; }
  // Running, not asked to stop, and attached by tmux to its session.
  bool Attached() const;
  // Attached, with its hook for the tags written and its waiter running.
  bool Hooked() const { return hooked_ && Attached(); }
  // On its way out: asked to stop, or attached to none of the sessions
  // `ids` names (tmux ends it, and its end is a notice).
  bool Ending(const std::set<std::string>& ids) const;
  // Queues a listing for the client to write, while it is attached.
  bool Queue(std::shared_ptr<ControlAsk> ask) { return Attached() && asks_->Push(std::move(ask)); }

 private:
  void run(std::stop_token st);

  ControlClients& owner_;
  const std::string session_;
  const std::function<void()> startEnded_;
  std::atomic<bool> running_{false};   // from passing the gate to its process's reaping
  std::atomic<bool> stopping_{false};  // the owner asked it to stop
  std::atomic<bool> done_{false};      // its thread's work ended
  std::atomic<bool> hooked_{false};    // it hears of the tags set
  const std::shared_ptr<ControlAsks> asks_ = std::make_shared<ControlAsks>();
  mutable std::mutex idMu_;
  std::string sessionID_;  // the session tmux attached it to, once named
  std::jthread task_;      // last: started once the rest is set
};

// The clients of the watch loop, one per session that a listing gives,
// started once a session has been listed for 1 s (or was there at the first
// listing), stopped when it is no longer listed. Called from the loop's
// thread only; the clients' threads reach it through `othersSettled`.
class ControlClients {
 public:
  struct Config {
    std::string bin;  // tmux; empty: no clients
    std::vector<std::string> server;
    std::shared_ptr<Tmux> tmux;
    ControlSink sink;
    std::shared_ptr<std::atomic<bool>> cancelled;  // the loop's cancellation
    // Told once, when every client of the first listing has started.
    std::function<void()> firstStarted;
    // Each client hooks set-option to hear of the orchestration tags set.
    bool tags = false;
  };

  explicit ControlClients(Config config);
  ~ControlClients();  // Stop()
  ControlClients(const ControlClients&) = delete;
  ControlClients& operator=(const ControlClients&) = delete;

  // Keeps one client for each of a listing's target sessions.
  void Keep(const std::vector<std::string>& targets);
  // Every client of the first listing is launched: once they have all
  // started, `firstStarted` is told.
  void FirstLaunched();
  // Whether every session listed last has a client that tmux has attached:
  // then their notices and output tell of what the listing shows.
  bool Followed();
  // Followed, and every client's hook for the tags written: a tag set by
  // hand is heard of too.
  bool Hooked();
  // Every client is told to stop; their processes are killed and reaped
  // before it returns.
  void Stop();
  // Answers a listing through an attached client (for qv/mux
  // control_reads.h); it answers none once the clients are stopped.
  mux::ControlReads::Asker Asker();

 private:
  friend class ControlClient;
  // Who asks reaches the clients through it until they are stopped.
  struct Desk {
    std::mutex mu;
    ControlClients* owner = nullptr;
  };
  // Whether an attached client took the listing.
  bool queue(const std::shared_ptr<ControlAsk>& ask);
  // Whether no other client is on its way out. Asked while holding the
  // gate's start pass, so that no command of ours can end a session
  // meanwhile.
  bool othersSettled(const ControlClient* self);
  // The multiplexer lacks control mode: said once, and no more clients start.
  void noControlMode();
  // A client ended or was attached: a start waiting for the others looks
  // again. `changes` counts them; `waitChange` waits past `seen`, at most
  // `limit`.
  uint64_t changes();
  void noteChange();
  void waitChange(std::stop_token st, uint64_t seen, std::chrono::milliseconds limit);
  void firstDone();
  // Whether every session listed last has a client that `is`.
  bool every(bool (ControlClient::*is)() const);

  const Config config_;
  std::mutex mu_;  // guards the fields below it, never held across a join
  bool controlOn_ = false;
  std::map<std::string, std::unique_ptr<ControlClient>> clients_;
  std::vector<std::unique_ptr<ControlClient>> stopping_;  // asked to stop, joined once done
  std::once_flag warned_;
  std::condition_variable_any changed_;
  uint64_t changes_ = 0;
  // The loop thread's own: when each target session was first listed.
  std::map<std::string, std::chrono::steady_clock::time_point> listedSince_;
  bool firstListing_ = true;
  // The first listing's clients whose start has not ended, and one more
  // until they are all launched.
  std::atomic<int> firstLeft_{1};
  const std::shared_ptr<Desk> desk_ = std::make_shared<Desk>();
};

}  // namespace qv::watch
