// What the watcher knows of each pane, kept in a file so that a share that
// restarts while tmux and its agents run on gets it back: the file's record,
// its encoding and checks, and the two rules of giving a pane its saved
// state (whether, and how). Pure, apart from the watcher's I/O in save.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/watch/ask.h"
#include "qv/watch/records.h"

namespace qv::watch {

struct PaneRecord;

// A subagent believed running.
struct SavedRun {
  int64_t seen = 0;
  bool inTool = false, heard = false;
  bool operator==(const SavedRun&) const = default;
};

// A subagent launch not yet matched to an item.
struct SavedSpawn {
  std::string toolUseId, type, desc, ref;
  int64_t at = 0;
  bool operator==(const SavedSpawn&) const = default;
};

// The question a pane was asking: the same question seen again after a
// restart keeps its id, so that an answer sent across the restart lands.
struct SavedPrompt {
  std::string id, fingerprint;
  int64_t createdAt = 0;
  bool operator==(const SavedPrompt&) const = default;
};

// The pane's last call of the ask tool, its questions as the hook gave them.
struct SavedAsk {
  std::vector<AskQuestion> questions;
  int64_t at = 0;
  bool operator==(const SavedAsk&) const = default;
};

// One pane as the file keeps it.
struct SavedPane {
  std::string id, tty, command, agent;
  bool fromHook = false;
  std::string resumeId, state;
  int64_t since = 0;
  std::string source;
  int64_t turnStart = 0;  // 0: no turn runs
  std::optional<int64_t> lastTurnMs;
  bool delegated = false, delegatedSent = false;
  int turnLost = 0, done = 0, lost = 0;
  std::vector<SubagentItem> items;
  std::map<std::string, SavedRun> running;
  std::vector<std::string> lostIds;
  std::vector<SavedSpawn> spawns;
  std::vector<Teammate> teammates;
  std::optional<SavedPrompt> prompt;  // an open question
  // What the hooks told of the question the agent asks: its last permission
  // request (the tool, its summary, when) and its last ask-tool call.
  std::string permTool, permSummary;
  int64_t permAt = 0;
  std::optional<SavedAsk> ask;
  bool operator==(const SavedPane&) const = default;

  // Whether the pane's subagents name this id (an item, running or lost).
  bool lists(const std::string& subagent) const;
};

struct SavedFile {
  int v = 0;
  std::string socket;
  int64_t savedAt = 0;
  std::vector<SavedPane> panes;
};

// At most this many panes are written, and read back.
inline constexpr size_t kSavedPanes = 256;
// A larger file is not read.
inline constexpr size_t kStateFileLimit = 4 * 1024 * 1024;
// A permission request's tool name and summary are kept in the file up to
// the lengths the hook verb cuts them to (its ellipsis included).
inline constexpr size_t kPermToolLimit = 500 + 3;
inline constexpr size_t kPermSummaryLimit = 4000 + 3;

// <home>/watch/panes-<first 12 hex digits of the socket's SHA-256>.json;
// empty for an empty socket (no tmux server, no file).
std::string StatePath(const std::string& home, const std::string& socket);

ojson to_ojson(const SavedPane& p);
// The pane list as the file carries it (compact JSON).
std::string encodePanes(const std::vector<SavedPane>& panes);
std::string encodeStateFile(const std::string& socket, int64_t savedAt,
                            const std::vector<SavedPane>& panes);
// The file's record; nothing when it is not JSON of that shape (a pane with
// a field of another type is left out).
std::optional<SavedFile> decodeStateFile(std::string_view bytes);

// The panes a watcher on `socket` takes from a file read at `nowMs`: none
// unless the file is version 1 of the same server, written at most 30
// minutes ago and at most a minute ahead. At most 256, by id.
std::optional<std::map<std::string, SavedPane>> restorable(const SavedFile& f,
                                                           const std::string& socket,
                                                           int64_t nowMs);

// The pane's state as the file keeps it.
SavedPane savePane(const PaneRecord& ps);

// Whether a listed pane takes its saved state: not when it shows a shell,
// not when its terminal changed, not when its foreground process started
// more than 2 s after the file was written.
bool keepRestore(const SavedPane& s, std::optional<TimePoint> procStart, const std::string& command,
                 const std::string& tty, int64_t savedAt);

// Puts the saved state into the live pane without undoing what the live
// pane already knows; `gap` (ms) moves the subagents' last signs of life
// over the time the share was down.
void applyRestore(PaneRecord& p, const SavedPane& s, int64_t gap);

}  // namespace qv::watch
