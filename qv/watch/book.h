// A pane's subagents: those running, those given up, the items served with
// the pane and the launches noted from the main agent's tool calls. Pure
// data and pure operations; part of the pane's state machine (machine.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qv/watch/records.h"

namespace qv::watch {

// One running subagent.
struct SubRun {
  int64_t seen = 0;     // Unix ms of its last sign of life
  bool inTool = false;  // its last event started a tool or asked for permission
  bool heard = false;   // an event of its own arrived, or it was adopted or revived
};

// A launch of a subagent, noted from the main agent's "Agent" or "Task" call.
struct SpawnNote {
  std::string toolUseID, type, description, ref;
  int64_t at = 0;
};

// A subagent's meta file as Claude keeps it.
struct FoundSubagent {
  std::string type, description;
  TimePoint started;
};

struct SubagentBook {
  std::map<std::string, SubRun> running;
  std::set<std::string> lost;                 // ids given up, at most 256
  std::map<std::string, SubagentItem> items;  // at most 12 after pruning
  std::vector<SpawnNote> spawns;              // at most 16, none older than 2 min
  int done = 0;                               // finished in the current turn
  int lostCount = 0;                          // given up, less those that came back

  // Whether the id is running, lost or an item.
  bool knows(const std::string& id) const;
  // The served record: counts and items, running ones first.
  Subagents served() const;

  // "SubagentStart": the id runs (not heard, not in a tool) and gets its item.
  void started(const std::string& id, const std::string& type, int64_t now);
  // "SubagentStop": whether the id was running (then it is done).
  bool stopped(const std::string& id, int64_t now);
  // An event of the subagent itself: a running id, or a lost one revived
  // (then `revived` is set), is seen now; its tool state follows the event.
  void seen(const std::string& id, const std::string& event, int64_t now, bool* revived);
  // The heard running subagents silent for 10 min (30 min in a tool) are
  // given up; how many.
  int age(int64_t now);
  // Every running subagent is given up (its agent ended); pending launches go.
  void loseRunning(int64_t now);
  // A subagent running before the watcher heard of it, from its meta file.
  void adopt(const std::string& id, const std::string& eventType, const FoundSubagent& f,
             int64_t now);
  // A missing description (and type) from the meta file.
  void describe(const std::string& id, const FoundSubagent& f);
  // A turn starts: the done count goes back to 0, finished items go.
  void newTurn();

  // The main agent's "Agent"/"Task" tool events: launches noted before a
  // subagent starts, and descriptions matched to it afterwards.
  void noteSpawn(const std::string& event, const ojson& data, int64_t now);

  // Bounds the items: finished ones go, oldest end first, down to 12.
  void pruneItems();

 private:
  void startItem(const std::string& id, const std::string& type, int64_t now);
  void endItem(const std::string& id, const std::string& end, int64_t now);
  // The description of the launch that a starting subagent matches (removed), or empty.
  std::string takeSpawn(const std::string& id, const std::string& type);
};

}  // namespace qv::watch
