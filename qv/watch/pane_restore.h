// The pane state file as the watcher keeps it: its entries loaded once at
// start and handed back to the panes that the poll or a hook event finds
// again, and the file written through a `StateFile` (state_file.h).
// Private to the watcher.
//
// Lock rules: the saved entries are guarded by the watcher's record lock and
// reached only with its proof; the file's write lock is taken before that
// lock, which the file's writer takes only while the list is copied.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qv/watch/lock.h"
#include "qv/watch/persist.h"
#include "qv/watch/state_file.h"

namespace qv::watch {

class PaneBook;
struct PaneRecord;
struct ListedPane;
struct FoundSubagent;

class PaneRestore {
 public:
  // Reads the file, which the watcher's Options name.
  explicit PaneRestore(PaneBook& book);
  PaneRestore(const PaneRestore&) = delete;
  PaneRestore& operator=(const PaneRestore&) = delete;

  // The file's writer: started and stopped with the watch loop; a change
  // of the panes is written within 2 s; `Flush` writes now, stamped now.
  void Start();
  void Stop();
  void MarkDirty();
  void Flush();

  // Takes the saved entries of the panes just listed and keeps those that
  // may be given back (asks the panes' processes, without the lock).
  std::map<std::string, std::unique_ptr<SavedPane>> take(const std::vector<ListedPane>& rows);
  // Gives a saved entry back to its pane.
  void give(PaneRecord& ps, const SavedPane& saved) const;
  // After the first good listing, the entries no pane took are dropped.
  void settle(const Locked& l, bool listingOK);
  // A hook event's Claude conversation id settles its pane's saved entry:
  // given back when it is the same conversation, dropped when not. A
  // subagent's description read for the event fills in the entry's.
  void forHook(const Locked& l, PaneRecord& ps, const std::string& kind, const std::string& agentID,
               const std::string& sessionID, const std::optional<FoundSubagent>& desc);
  // The entry saved for a pane not given back yet, or null.
  const SavedPane* saved(const Locked& l, const std::string& pane);
  // Whether an earlier share served a question of this id: an answer to one
  // that no question took again is stale, not unknown.
  bool served(const Locked& l, const std::string& promptID);

 private:
  void load();
  // What the file is to hold: the agent panes, then the entries not taken.
  std::vector<SavedPane> collect(const Locked& l);

  PaneBook& book_;
  // The restore's own options (watcher.h): the server's socket the file is
  // kept for, and when the program on a terminal started.
  const std::string socket_;
  const std::function<std::optional<TimePoint>(const std::string& tty)> procStart_;
  Guarded<std::map<std::string, std::unique_ptr<SavedPane>>> entries_;
  Guarded<bool> settled_;  // the first good listing dropped the rest
  Guarded<std::set<std::string>> servedIds_;
  int64_t savedAt_ = 0, gap_ = 0;  // set while constructing
  // Last, so that it goes first: its writer's last write reads the entries.
  std::unique_ptr<StateFile> file_;
};

}  // namespace qv::watch
