// The panes' record that the watcher's pieces share: the options they run
// with, the record lock, every pane's record, the stream's subscribers and
// sequence, the timers, and the serving of the record (views, snapshots,
// events). Each piece keeps its own state and is given this book and the
// pieces it calls; none reaches the watcher.
//
// Lock rules: the pane records, the subscribers, the sequence and the Claude
// folders are guarded by the record lock and reached only with its proof
// (lock.h); the stir count and the kept snapshot's hook stamp are atomics.
// `links` are called with the lock held, like the Sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "qv/watch/lock.h"
#include "qv/watch/pane_state.h"
#include "qv/watch/watcher.h"

namespace qv::watch {

// What the record asks of the pieces around it while a pane changes, with
// the record lock held: the prompt a pane's open decision gate shows (null:
// none), a state machine's step carried out, the record's change noted
// for the pane state file, and a pane's record going (what the pieces keep
// of it goes too).
class PaneLinks {
 public:
  virtual ~PaneLinks() = default;
  virtual ojson gatePrompt(const Locked& l, const PaneRecord& ps) const = 0;
  virtual void perform(const Locked& l, PaneRecord& ps, const Effects& fx) = 0;
  virtual void changed() = 0;
  virtual void forgotten(const Locked& l, const std::string& pane) = 0;
};

class PaneBook {
 public:
  // The options with their defaults filled in.
  PaneBook(Options opts, PaneLinks& links);
  ~PaneBook();
  PaneBook(const PaneBook&) = delete;
  PaneBook& operator=(const PaneBook&) = delete;

  const Options& opts() const { return opts_; }
  // What every piece shares of the options: the multiplexer, the sink (null:
  // none), the clock, the log (a line dropped when none is set), psmux.
  const std::shared_ptr<Tmux>& tmux() const { return opts_.tmux; }
  Sink* sink() const { return opts_.sink.get(); }
  TimePoint now() const { return opts_.Now(); }
  void log(const std::string& line) const {
    if (opts_.Logf) opts_.Logf(line);
  }
  bool psmux() const { return opts_.Psmux; }
  RecordLock& lock() { return mu_; }
  std::map<std::string, std::unique_ptr<PaneRecord>>& panes(const Locked& l) { return panes_(l); }
  // The pane's record goes, and what its links keep of it.
  void forget(const Locked& l, const std::string& id) {
    links_.forgotten(l, id);
    panes_(l).erase(id);
  }
  // The record of one pane; null when none is kept.
  PaneRecord* pane(const Locked& l, const std::string& id) {
    auto it = panes_(l).find(id);
    return it == panes_(l).end() ? nullptr : it->second.get();
  }
  // The Claude folders known: the configured one, then those hook events named.
  std::vector<std::string>& claudeDirs(const Locked& l) { return claudeDirs_(l); }
  Timers& timers() { return *timers_; }
  // The stream's sequence: the number of the last event sent.
  int64_t seq(const Locked& l) { return seq_(l); }

  int64_t ms() const;
  // Now by each of the clocks that the panes' state machines keep times of.
  Moment moment() const;

  // A pane's change told: to the subscribers, the sink, the OnChange wakes.
  void publish(const Locked& l, PaneRecord& ps);
  // Carries out what a step of a pane's state machine asks for.
  void perform(const Locked& l, PaneRecord& ps, const Effects& fx) { links_.perform(l, ps, fx); }
  Pane viewOf(const Locked& l, const PaneRecord& ps, TimePoint now) const;
  ojson gatePrompt(const Locked& l, const PaneRecord& ps) const { return links_.gatePrompt(l, ps); }
  std::vector<Pane> listPanes(const Locked& l);
  // Another line of a control-mode client: Stirs moves.
  void stir() { stirs_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t stirs() const { return stirs_.load(std::memory_order_relaxed); }

  // What the watcher serves of the record (watcher.h says what each is).
  Snapshot GetSnapshot();
  std::shared_ptr<const std::string> SnapshotBody();
  std::tuple<Snapshot, std::shared_ptr<Subscription>, std::function<void()>> Subscribe();
  std::function<void()> OnChange(std::function<void()> wake);
  // Closes every subscriber's queue.
  void closeSubscribers();

 private:
  bool listed(const Locked& l, const PaneRecord& ps) const;
  void send(const Locked& l, const std::string& name, ojson data);
  // Tells the subscribers how the sessions' summaries differ from the ones
  // they have: a "session" event for each that changed, or "sessions" when
  // sessions came or went.
  void sendSessions(const Locked& l, const std::vector<SessionSummary>& sums);
  void snapshotHooks(Snapshot& s);
  void snapshotPanes(const Locked& l, Snapshot& s);

  Options opts_;
  PaneLinks& links_;
  RecordLock mu_;
  // The record: reached only with the proof that mu_ is held.
  Guarded<std::map<std::string, std::unique_ptr<PaneRecord>>> panes_;
  Guarded<int64_t> seq_;
  // The last snapshot encoded, as its text around the numbers that follow
  // the clock: `at`, then each running turn's `durationMs` (now less the
  // turn's start, kept in `starts`, one a hole after the first); the lock's
  // count of holds and the hook parts it was made at; the last text made
  // of it and its `at`.
  struct KeptSnapshot {
    bool made = false;
    uint64_t holds = 0;
    Snapshot hooks;
    std::vector<std::string> pieces;
    std::vector<int64_t> starts;
    std::shared_ptr<const std::string> body;
    int64_t bodyAt = 0;
  };
  Guarded<KeptSnapshot> kept_;
  // The hook stamp the kept snapshot's hook parts were asked at (none yet:
  // all ones), read without the lock.
  std::atomic<uint64_t> keptHooksStamp_{~uint64_t{0}};
  Guarded<std::vector<std::shared_ptr<Subscription>>> subs_;
  // The sessions' summaries as every subscriber has them (from its
  // snapshot and the events since): a pane's change that leaves them as
  // they were sends the pane alone.
  Guarded<std::vector<SessionSummary>> sentSessions_;
  Guarded<std::map<uint64_t, std::function<void()>>> wakes_;  // by OnChange's number
  Guarded<uint64_t> wakeSeq_;
  std::atomic<uint64_t> stirs_{0};
  Guarded<std::vector<std::string>> claudeDirs_;
  std::unique_ptr<Timers> timers_;
};

}  // namespace qv::watch
