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
#include "qv/watch/machine.h"
#include "qv/watch/osc.h"
#include "qv/watch/pane_restore.h"
#include "qv/watch/persist.h"
#include "qv/watch/prompt.h"
#include "qv/watch/prompts.h"
#include "qv/watch/screen.h"
#include "qv/watch/teams.h"
#include "qv/watch/watcher.h"

namespace qv::watch {

enum class PromptStatus { open, answering, ended };

// One prompt: the record served with its pane, the screen reading it was
// made from, and where it stands. Guarded by the watcher's lock, except `mu`,
// which an answer holds from start to end (taken before the watcher's lock).
struct PromptState {
  Prompt prompt;
  std::string pane;
  std::string fingerprint;
  std::optional<Parsed> parsed;
  std::optional<TimePoint> goneAt, endedAt;
  PromptStatus status = PromptStatus::open;
  std::optional<PromptEnd> reason;  // why it ended
  std::string answer;               // the key of the last answer typed
  // The question that took its place on the screen, quoted, when another
  // one did: nobody answered this one.
  std::string replacedBy;
  std::mutex mu;

  bool ended() const { return status == PromptStatus::ended; }
};

// One pane: what the poll lists of it, its state machine, and what the
// watcher's I/O keeps of it (conversation, prompts, captures, output).
struct PaneRecord {
  // Made and destroyed out of line: its members' code is compiled once.
  PaneRecord();
  ~PaneRecord();

  std::string id;
  // what the poll lists
  std::string session;
  int window = 0;
  std::string windowName;
  int pane = 0;
  std::string command, title, tty;
  int rows = 0;  // its height (0: not listed with one)
  std::optional<Orch> orch;
  // state, turn, agent, subagents, teammates, status report
  PaneMachine m;
  // the conversation's resume id (the conversations keep the rest)
  std::string resumeID;
  // prompts
  std::shared_ptr<PromptState> prompt;  // the pane's current prompt, ended or not
  std::optional<AskCall> ask;
  // The question an earlier share served for this pane: seen again, it
  // keeps its id and time.
  std::optional<SavedPrompt> keptPrompt;
  std::optional<TimePoint> movedOn;
  std::string gate;  // the id of the pane's open decision gate, or empty
  // its place in an agent team (the loop keeps what the arguments said)
  std::optional<Team> team;
  // captures
  std::optional<TimePoint> lastCapture;
  // notices
  bool notified = false;
  bool wasListed = false;

  // The pane's prompt while it has not ended.
  bool promptOpen() const { return prompt && !prompt->ended(); }
};

// Whether a hook event can name a pane: an id "%N" (qualified later under
// psmux), or an empty pane only for a background session's event.
bool placeable(const hookclient::Event& e);

std::optional<FoundSubagent> readSubagentMeta(const std::string& path);
// <dir>/projects/*/<session>/subagents/agent-<agent>.meta.json, the first readable.
std::optional<FoundSubagent> findSubagent(const std::vector<std::string>& dirs,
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
  struct Entry {
    std::chrono::steady_clock::time_point at;
    std::function<void()> fn;
    uint64_t gen;
  };
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::map<std::string, Entry> pending_;
  uint64_t gen_ = 0;
  std::jthread thread_;
};

// Waits for `d` or until the stop token is set.
void sleepFor(std::stop_token st, std::chrono::milliseconds d);

// Keeps the folders a hook event names only where they lie, links
// resolved, in the agents' own folders: `config_dir` inside the user's home,
// `transcript_path` inside a Claude folder or the Codex home.
void confineHookFolders(ojson& data, const std::vector<std::string>& claudeDirs,
                        const std::string& home);

}  // namespace qv::watch
