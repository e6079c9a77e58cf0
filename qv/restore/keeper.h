// The share's keeper of its tmux server: it saves snapshots while the server
// runs, sets the server up again from the latest one when it dies (when the
// restore settings let it), and answers the restore route. Everything it
// does runs under one lock of its own and, around each decision, the
// snapshot folder's lock, so the restore verb in another process never
// applies or marks a snapshot at the same time.
//
// When it saves: at its first pass, then every 30 s while a server runs
// (with `changes`, only when tmux told of a change since the last save, or
// every 5 min as a safety net), at the next pass after a nudge (a window
// or session closed through the share), and for two minutes after a
// restore at the next pass after the watcher learns another conversation. While a snapshot waits to
// be restored by hand (`"auto": false`) it does not save, so that the waiting one stays the latest.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "base/wire/restore.h"
#include "qv/proc/proc.h"
#include "qv/restore/apply.h"
#include "qv/restore/capture.h"
#include "qv/restore/store.h"

namespace qv::restore {

struct KeeperOptions {
  std::shared_ptr<const Tmux> tmux;  // the share's runner
  Store store;
  // The restore settings; default LoadConfig(home).
  std::string home;
  std::function<Config()> config;
  // Pane id -> the coding agent and conversation the watcher knows.
  std::function<std::map<std::string, Agent>()> agents;
  // Conversations and runs by pane key, from the orchestration records.
  std::function<std::pair<Keys, RunsByKey>()> keyed;
  // Sessions that are not the user's (the share's per-client views).
  SkipSession skip;
  // The server's socket, recorded in every snapshot.
  std::function<std::string()> socket;
  // Told after every restore the keeper made (by itself or when asked).
  std::function<void(const Result& result, const Marker& marker)> restored;
  // Told of every snapshot saved, with the agents it holds.
  std::function<void(const Snapshot& snapshot)> saved;
  std::function<void(const std::string& line)> log;
  std::function<int64_t()> now;  // Unix ms; default the clock
  // A count that moves whenever what a snapshot holds may have changed (the
  // watcher's control-mode clients heard output or a notice); absent: a
  // save is due every `saveEvery` whatever happened.
  std::function<uint64_t()> changes;
  // A count that moves whenever the pane prints (the watcher's): a pane
  // whose count stayed keeps its last history file, until the safety save;
  // absent: every pane's history is captured again.
  std::function<uint64_t(const std::string& pane)> printed;
  std::chrono::milliseconds tick{2000};
  std::chrono::milliseconds saveEvery{30000};
  std::chrono::milliseconds reprobeEvery{30000};
  // With `changes`: a save is made at least this often all the same, for
  // what changes without a notice (a pane's key, its program's arguments),
  // and the server is asked again only this often while its process stays.
  std::chrono::milliseconds safetyEvery{300000};
};

class Keeper {
 public:
  explicit Keeper(KeeperOptions options);

  // One pass of the loop: notices a dead server and restores it (the second
  // pass in a row that finds it gone, so that a close the share is told
  // about comes first), else saves when a save is due.
  void Pass(const Context& ctx);
  // At the share's start, before it makes its session: restores a waiting
  // snapshot when the settings let the keeper do it by itself.
  void AtStart(const Context& ctx);
  // Passes every `tick` until the stop is asked.
  void Run(std::stop_token stop);

  // Captures the server and saves it (with the panes' history when the
  // settings ask for it); nothing when no server runs.
  base::Result<std::optional<Saved>> Save(const Context& ctx);
  // A window or session was closed through the share: when nothing is left
  // to capture, the next pass (woken at once) looks again and marks the
  // newest snapshot closed (never offered); otherwise it saves.
  void Closed();
  // Asks for a save at the next pass.
  void Nudge() { nudged_ = true; }

  // The restore route's answers (base/wire/restore.h), each with its
  // status: GET's {restoring, pending}, and POST's to {"action": "restore" |
  // "decline", "id"} (an action of another type read as none).
  std::pair<int, ojson> State(const Context& ctx);
  std::pair<int, ojson> Act(const Context& ctx, const base::wire::RestoreRequest& asked);
  // Whether a POST's body is one the route reads: an object whose id, when
  // there, is a text (or null).
  static bool Reads(const nlohmann::json& body);

  bool Restoring() const { return restoring_; }

  // The agents the last restore resumed, by pane id, with their lines, and
  // the same handed to another keeper of the server (the share's, after the
  // restore at its start), which keeps their conversations as its own.
  using Resumes = std::map<std::string, std::pair<Agent, std::string>>;
  Resumes Resuming();
  void Carry(Resumes resumes);

 private:
  int64_t now() const;
  Config config() const;
  void log(const std::string& line) const;
  // Under mu_ and the folder's lock.
  base::Result<std::optional<Saved>> saveLocked(const Context& ctx);
  void history(const Context& ctx, Snapshot& s);
  // Restores the snapshot (the waiting one when `id` is empty) under the
  // folder's lock; `autoRestore` marks a restore nobody asked for.
  std::pair<int, ojson> restoreLocked(const Context& ctx, const std::string& id, bool autoRestore);
  std::pair<int, ojson> decline(const Context& ctx, const std::string& id);
  ApplyOptions applyOptions(const Snapshot& s, const Config& c, const Keys& keys) const;
  // Under mu_: a close the share was told about.
  void closedLocked(const Context& ctx);
  // Under mu_: whether the periodic save is due.
  bool saveDue();
  // The number of panes whose conversation the watcher knows.
  size_t knownConversations() const;
  // Under mu_: the agents a restore resumed keep their conversation in the
  // capture until the watcher knows it, and a resume line typed but not run
  // keeps its agent while the line waits at the pane's prompt.
  void carryResumes(const Context& ctx, Snapshot& s);
  // Under mu_: whether the server runs. While the process the last probe
  // found is still there, as the same process, tmux is asked again only
  // every `reprobeEvery`: a client started every pass costs the server
  // more than everything else it does at rest. The process is held by a
  // pidfd, so that a pass asks one poll rather than reading /proc.
  ProbeResult probe(const Context& ctx);

  KeeperOptions o_;
  std::mutex mu_;
  std::atomic<bool> restoring_{false};
  std::atomic<bool> nudged_{true};
  std::atomic<bool> closed_{false};
  std::mutex wakeMu_;
  std::condition_variable_any wake_;
  // The last probe that found a server, the start of its process on this
  // machine (clock ticks after boot) and when it was made (ms).
  struct Seen {
    ProbeResult probe;
    uint64_t ticks = 0;
    int64_t at = 0;
    std::optional<proc::Held> held;  // none where the system gives no pidfds
    bool runs() const;
  };
  std::optional<Seen> seen_;
  Server saved_;               // the server of the latest save
  int64_t savedAt_ = 0;        // when (ms)
  uint64_t savedChanges_ = 0;  // the count of `changes` before it was captured
  // Pane id -> the agent and the resume line the last restore gave it,
  // until its conversation is known or its line is gone.
  std::map<std::string, std::pair<Agent, std::string>> resuming_;
  int64_t settleUntil_ = 0;  // till when a save follows every conversation the watcher learns
  size_t savedKnown_ = 0;    // knownConversations() at the latest save
  bool gone_ = false;        // the last pass found the server gone
  bool waitingNoted_ = false;
  std::string historyID_;  // the snapshot whose panes' history was written last
  int64_t historyAt_ = 0;
  std::map<std::string, std::string> scrollback_;  // pane id -> history file, of historyID_
  std::map<std::string, uint64_t> printedAt_;      // pane id -> `printed` before its capture
  int64_t allHistoryAt_ = 0;                       // when every pane's history was captured
};

// How a restore came out, as the route and the logs tell it.
ojson resultJSON(const Result& r);

}  // namespace qv::restore
