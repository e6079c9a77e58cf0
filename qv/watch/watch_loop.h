// The watch loop: the pane listing (when the control-mode clients' notices
// or tag hooks say something changed, every 2 s while panes print,
// and once a minute in any case), the control-mode clients, the tick, the spool replay and the
// dropped-hook count.
//
// Lock rules: the tick's and the teams' counts are guarded by the watcher's
// record lock and reached only with its proof; the poke, the start of the
// clients and the flags have locks and atomics of their own, never taken
// with the record lock held except the poke's, which only sets a flag.
// Multiplexer commands run without the record lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "qv/mux/context.h"
#include "qv/watch/control_clients.h"
#include "qv/watch/lock.h"
#include "qv/watch/records.h"
#include "qv/watch/teams.h"

namespace qv::watch {

class PaneBook;
class HookIntake;
class GateBook;
class PaneRestore;
class PanePrompts;
class PaneScreens;
struct PaneRecord;
struct TeamConfig;

class WatchLoop {
 public:
  WatchLoop(PaneBook& book, HookIntake& hooks, GateBook& gates, PaneRestore& restore,
            PanePrompts& prompts, PaneScreens& screens);
  WatchLoop(const WatchLoop&) = delete;
  WatchLoop& operator=(const WatchLoop&) = delete;

  // Runs until the stop token is set: lists the panes 100 ms after a poke
  // (a client's notice of a session, window or layout change), every 2 s
  // while some pane prints or some session has no attached control-mode
  // client of ours or a team's configuration was found missing once, else
  // every 10 s only, or once a minute while every client's hook for the
  // tags is written; a change in the teams' folders lists at the next
  // pass; keeps one control-mode client per
  // session when `bin` is not empty; ticks every 2 s, replays the spool
  // once after 2 s, counts dropped hooks each minute.
  void Run(std::stop_token stop, const std::string& bin, const std::vector<std::string>& server);
  // Waits until the loop's first listing has started its control-mode
  // clients (each attached or ended) or the loop ended, at most `limit`;
  // whether it had. A share says it is ready only after them, so that the
  // tmux commands that follow its start do not meet a client that is still
  // starting.
  bool WaitClientsStarted(std::chrono::milliseconds limit);
  // One poll; the sessions that should have a control-mode client.
  std::vector<std::string> poll(const mux::Context& ctx);
  // Captures the screens of listed agent panes at work whose last capture is
  // over 3 s old, as a listing does.
  void captureStale();
  // Captures the screens of the listed agent panes of the sessions whose
  // watch began since the last pass.
  void captureWatched();
  void tick();
  int ReplaySpool();
  int TakeDropped();
  // A line of a control-mode client's output: %output to the watcher's
  // Output, notices of what the listing shows poke the poll.
  void controlLine(std::string_view line);
  // Where the control-mode clients hand their reading: controlLine, OutputGap.
  ControlSink controlSink();
  // Asks the loop to poll now (never waits).
  void poke();
  // A control-mode client was attached to a session: the loop reads its
  // agents' screens at its next pass (never waits), since what they drew
  // before the client came is in no output the client will read.
  void watchBegan(const std::string& session);
  // When a listing last got tmux's answer (the clock's epoch before one did).
  std::chrono::steady_clock::time_point LastListed() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(listedAt_.load(std::memory_order_relaxed)));
  }

 private:
  void forget(const Locked& l, const std::string& id);
  bool captureDue(const PaneRecord& ps, TimePoint now);
  // Whether a pane is known only from its hooks (no listing has found it).
  bool unlistedPanes();
  // Marks every Claude pane with its place in an agent team.
  void assignTeams(const Locked& l, const std::map<std::string, TeamConfig>& teams, bool listed);
  // Set once the first listing's control-mode clients have started.
  void clientsStarted();
  // The private folder the control-mode clients save captures to.
  std::string readsFolder() const;

  PaneBook& book_;
  HookIntake& hooks_;
  GateBook& gates_;
  PaneRestore& restore_;
  PanePrompts& prompts_;
  PaneScreens& screens_;
  // The loop's own options (watcher.h): the hook spool, the dropped-hook
  // count, the control-mode clients' captures, a terminal's foreground
  // arguments.
  const std::string spoolDir_, droppedFile_, readsDir_;
  const std::function<std::vector<std::string>(const std::string& tty)> args_;
  // What a pane's foreground process's arguments told of its agent team,
  // read for which command and terminal ("command|tty"), and when; by pane
  // id, for the panes the record holds (dropped with a pane, `forget`).
  struct ArgsRead {
    std::optional<TeamArgs> team;
    std::string key;
    TimePoint at;
  };
  Guarded<std::map<std::string, ArgsRead>> argsRead_;
  std::atomic<std::chrono::steady_clock::rep> listedAt_{0};
  Guarded<int64_t> lastTick_;
  Guarded<std::map<std::string, int>> teamMissing_;  // polls in a row without a team's config
  // The folders of the teams' configurations that the last poll read (all)
  // and the Claude folders among them (roots, where only "teams" counts).
  struct TeamFolders {
    std::set<std::string> all, roots;
  };
  Guarded<TeamFolders> teamFolders_;
  // The last poll found a team's configuration missing for the first time:
  // the poll that may end the team comes at the busy pace.
  std::atomic<bool> teamsUnsure_{false};

  std::mutex startedMu_;
  std::condition_variable startedCv_;
  bool clientsStarted_ = false;

  // One pending poke at most.
  std::mutex pokeMu_;
  std::condition_variable_any pokeCv_;
  bool poked_ = false;
  // The sessions whose watch began since the last pass (under pokeMu_).
  std::set<std::string> watched_;
  // Some pane printed since the last listing: what the listing shows (a
  // command, a title) may have changed with it.
  std::atomic<bool> printed_{false};
  // The last listing's text (the loop thread's own).
  std::string lastListing_;
};

}  // namespace qv::watch
