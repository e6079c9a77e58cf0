// The watcher's live record of one pane and its timers; private to the watcher.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qv/watch/ask.h"
#include "qv/watch/osc.h"
#include "qv/watch/prompt.h"
#include "qv/watch/prompts.h"
#include "qv/watch/screen.h"
#include "qv/watch/watcher.h"

namespace qv::watch {

struct subRun {
  int64_t seen = 0;
  bool inTool = false;
  bool heard = false;
};

struct spawnNote {
  std::string toolUseID, type, description, ref;
  int64_t at = 0;
};

struct heldTurn {
  std::optional<TimePoint> start;  // unknown when no turn was open
  int64_t durMs = 0;
  std::string result;
  TurnSubagents sub;
  bool delegatedSent = false;
  std::chrono::steady_clock::time_point at;
  std::chrono::milliseconds min{0};
};

struct heldDelegate {
  int running = 0;
  int64_t turnMs = 0;
  std::chrono::steady_clock::time_point at;
};

// One prompt: the record served with its pane, the screen reading it was
// made from, and where it stands. Guarded by the watcher's lock, except `mu`,
// which an answer holds from start to end (taken before the watcher's lock).
struct promptState {
  Prompt prompt;
  std::string pane;
  std::string fingerprint;
  std::optional<Parsed> parsed;
  std::optional<TimePoint> goneAt, endedAt;
  std::string status = "open";  // "open", "answering" or "ended"
  std::string reason;           // "answered-desk", "answered-phone" or "expired"
  std::string answer;           // the key of the last answer typed
  std::mutex mu;
};

struct paneState {
  Pane p;
  // identity
  bool agentFromHook = false;
  std::string cmdAgent;
  std::string resumeID;
  std::string tty;
  // conversation
  std::string transcript, cwd;
  std::optional<TimePoint> chatSince;
  // prompts
  std::shared_ptr<promptState> prompt;    // the pane's current prompt, ended or not
  std::shared_ptr<promptState> lastDesk;  // the last prompt answered at the desk
  std::optional<askCall> ask;
  std::string permTool, permSummary;
  std::optional<TimePoint> permAt;
  // timing
  std::optional<TimePoint> unsettled;
  std::optional<TimePoint> lastOutput, pendingSince, lastCapture;
  std::optional<TimePoint> turnStart, stoppedAt, quietSince, submitAt, movedOn;
  int64_t stopAt = 0;
  int64_t liveHookAt = 0;
  bool timerSet = false;
  // subagents
  std::map<std::string, subRun> running;
  std::set<std::string> lost;
  std::map<std::string, SubagentItem> subItems;
  std::vector<spawnNote> spawns;
  // delegation and holds
  bool delegated = false;
  bool delegatedSent = false;
  int turnLost = 0;
  std::optional<heldTurn> held;
  std::optional<heldDelegate> heldDel;
  std::optional<std::chrono::steady_clock::time_point> holdQuiet;
  // notices
  bool notified = false;
  bool wasListed = false;
  oscScanner osc;
  std::optional<Report> reported;
  std::string reportCmd;

  bool setState(const std::string& state, const std::string& source, int64_t nowMs);
  std::vector<SubagentItem> subItemsView() const;
  void subStartLocked(const std::string& id, const std::string& type, int64_t now);
  void subEndLocked(const std::string& id, const std::string& end, int64_t now);
  void noteSpawnLocked(const std::string& event, const ojson& data, int64_t now);
  // The description of the launch that a starting subagent matches (removed), or empty.
  std::string takeSpawn(const std::string& id, const std::string& type);
  void pruneItems();
};

// A subagent's meta file as Claude keeps it.
struct foundSubagent {
  std::string type, description;
  TimePoint started;
};

std::optional<foundSubagent> readSubagentMeta(const std::string& path);
// <dir>/projects/*/<session>/subagents/agent-<agent>.meta.json, the first readable.
std::optional<foundSubagent> findSubagent(const std::vector<std::string>& dirs,
                                          const std::string& session, const std::string& agent);

// Timers that run a function on one background thread after a delay; a new
// schedule under the same key replaces the pending one.
class Timers {
 public:
  Timers();
  ~Timers();  // stops the thread; pending functions never run
  // Stops the thread after a running function returns; later schedules never run.
  void stop();
  void schedule(const std::string& key, std::chrono::milliseconds delay, std::function<void()> fn);
  void cancel(const std::string& key);

 private:
  void loop(std::stop_token st);
  struct entry {
    std::chrono::steady_clock::time_point at;
    std::function<void()> fn;
    uint64_t gen;
  };
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::map<std::string, entry> pending_;
  uint64_t gen_ = 0;
  std::jthread thread_;
};

// Text of a data key, empty when absent or not a text.
std::string dataText(const ojson& data, const char* key);

// Keeps the folders a hook event names only where they lie, links
// resolved, in the agents' own folders: `config_dir` inside the user's home,
// `transcript_path` inside a Claude folder or the Codex home.
void confineHookFolders(ojson& data, const std::vector<std::string>& claudeDirs,
                        const std::string& home);

// Unix milliseconds of a time.
int64_t unixMs(TimePoint t);

}  // namespace qv::watch
