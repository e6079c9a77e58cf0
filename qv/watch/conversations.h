// Which conversation each pane shows and where its transcript lies, for the
// chat service: learnt from hook events, or for Claude from its per-process
// session files.
//
// Lock rules: which pane owns a conversation is guarded by the watcher's
// record lock and reached only with its proof; the caches of Claude's
// session files and of terminals' processes have a lock of their own,
// never held together with the record lock.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv/watch/lock.h"
#include "qv/watch/records.h"
#include "qv/watch/watcher.h"

namespace qv::watch {

struct PaneRecord;
class PaneBook;

class PaneConversations {
 public:
  explicit PaneConversations(PaneBook& book);
  PaneConversations(const PaneConversations&) = delete;
  PaneConversations& operator=(const PaneConversations&) = delete;

  // The conversation a pane shows; false for an unknown pane or one without
  // a known agent.
  std::pair<TranscriptSource, bool> Transcript(const std::string& pane);
  // Why the pane's conversation is not recorded; never named here.
  std::string NotRecordingCause(const std::string& pane);

  // For the hook intake: what a hook event of the pane's agent tells of its
  // conversation (its transcript, folder, the time it began).
  void note(const Locked& l, PaneRecord& ps, const std::string& resumeBefore, TimePoint now,
            const std::string& event, const ojson& data);
  // The pane's record goes: what is kept of its conversation goes too.
  void forget(const Locked& l, const std::string& pane);

 private:
  // What the hooks told of a pane's conversation: its transcript, its
  // folder, and when it began (or was taken up).
  struct Conversation {
    std::string transcript, cwd;
    std::optional<TimePoint> since;
  };

  std::pair<std::string, std::string> claudeSession(const std::string& tty,
                                                    std::vector<std::string> dirs);
  std::vector<Proc> ttyProcs(const std::string& tty);
  std::pair<std::optional<ClaudeSessionFile>, TimePoint> readClaudeSession(const std::string& path);

  PaneBook& book_;
  // The processes on a pane's terminal (watcher.h), absent: none known.
  const std::function<std::vector<Proc>(const std::string& tty)> procsOf_;
  Guarded<std::map<std::string, std::string>> owner_;  // agent:resume id → pane
  // By pane id, for the panes the record holds.
  Guarded<std::map<std::string, Conversation>> talks_;

  std::mutex cacheMu_;
  struct SessionEntry {
    TimePoint mtime;
    int64_t size = 0;
    std::optional<ClaudeSessionFile> file;
  };
  std::map<std::string, SessionEntry> sessions_;  // by path
  struct ProcsEntry {
    std::vector<Proc> procs;
    std::chrono::steady_clock::time_point at;
  };
  std::map<std::string, ProcsEntry> procs_;  // by terminal
};

}  // namespace qv::watch
