// A pane's subagents: running, given up, served as items, noted as launches.
#include "qv/watch/book.h"

#include <algorithm>

#include "qv/watch/hook_table.h"

namespace qv::watch {

namespace {
// Any other state, "done" or "lost", counts as finished for sorting, for pruning and for the
// clearing at a new turn.
constexpr const char* kRunning = "running";
}  // namespace

bool SubagentBook::knows(const std::string& id) const {
  return running.count(id) || lost.count(id) || items.count(id);
}

// The id breaks ties between equal start times, so the order is the same on each call.
Subagents SubagentBook::served() const {
  Subagents s;
  s.running = static_cast<int>(running.size());
  s.done = done;
  s.lost = lostCount;
  for (const auto& [id, it] : items) s.items.push_back(it);
  std::sort(s.items.begin(), s.items.end(), [](const SubagentItem& a, const SubagentItem& b) {
    bool ra = a.state == kRunning, rb = b.state == kRunning;
    if (ra != rb) return ra;
    if (a.startedAt != b.startedAt) return a.startedAt < b.startedAt;
    return a.id < b.id;
  });
  return s;
}

void SubagentBook::started(const std::string& id, const std::string& type, int64_t now) {
  // A restarted id gets a fresh record. With heard false, age() passes over it until seen() gets
  // an event of its own.
  running[id] = SubRun{now, false, false};
  lost.erase(id);
  startItem(id, type, now);
}

bool SubagentBook::stopped(const std::string& id, int64_t now) {
  if (running.erase(id)) {
    endItem(id, "done", now);
    ++done;
    return true;
  }
  // A stop that comes after the id was given up moves it from lost to done, yet the result stays
  // false because it was not running.
  if (lost.erase(id)) {
    endItem(id, "done", now);
    lostCount = std::max(0, lostCount - 1);
    ++done;
  }
  return false;
}

void SubagentBook::seen(const std::string& id, const std::string& event, int64_t now,
                        bool* revived) {
  *revived = false;
  if (!running.count(id)) {
    // An id neither running nor lost is ignored here; only started() and adopt() bring in new
    // ones.
    if (!lost.erase(id)) return;
    lostCount = std::max(0, lostCount - 1);
    *revived = true;
    if (auto it = items.find(id); it != items.end()) {
      it->second.state = kRunning;
      it->second.endedAt.reset();
    }
    running[id] = SubRun{now, false, true};
  }
  SubRun& r = running[id];
  r.seen = now;
  r.heard = true;
  // Other events leave the flag as it is, so a long tool call keeps its 30 min limit until its
  // Post event.
  if (event == "PreToolUse" || event == "PermissionRequest") r.inTool = true;
  if (event == "PostToolUse" || event == "PostToolUseFailure") r.inTool = false;
}

int SubagentBook::age(int64_t now) {
  // Ids are gathered first because erasing from the map inside its own range loop would invalidate
  // the iterator.
  std::vector<std::string> gone;
  for (const auto& [id, r] : running) {
    if (!r.heard) continue;
    // In milliseconds: last seen at 0, a subagent is given up at 600000, or at 1800000 while in a
    // tool.
    int64_t limit = r.inTool ? 30 * 60000 : 10 * 60000;
    if (now - r.seen >= limit) gone.push_back(id);
  }
  for (const auto& id : gone) {
    running.erase(id);
    endItem(id, "lost", now);
    if (lost.size() < 256) lost.insert(id);
    ++lostCount;
  }
  return static_cast<int>(gone.size());
}

// These ids are not put into lost, so a later event of theirs does not revive them through seen().
void SubagentBook::loseRunning(int64_t now) {
  lostCount += static_cast<int>(running.size());
  for (const auto& [id, r] : running) endItem(id, "lost", now);
  running.clear();
  spawns.clear();
}

void SubagentBook::adopt(const std::string& id, const std::string& eventType,
                         const FoundSubagent& f, int64_t now) {
  running[id] = SubRun{now, false, true};
  int64_t started =
      std::chrono::duration_cast<std::chrono::milliseconds>(f.started.time_since_epoch()).count();
  // A missing, pre-1970 or future start time would spoil the sort in served(), so now stands in.
  if (started <= 0 || started > now) started = now;
  items[id] = SubagentItem{
      id, f.type.empty() ? eventType : f.type, f.description, kRunning, started, std::nullopt};
  pruneItems();
}

void SubagentBook::describe(const std::string& id, const FoundSubagent& f) {
  auto it = items.find(id);
  // An item that already has a description is left alone, its type included.
  if (it == items.end() || !it->second.description.empty()) return;
  if (!f.description.empty()) it->second.description = f.description;
  if (it->second.type.empty()) it->second.type = f.type;
}

void SubagentBook::newTurn() {
  done = 0;
  std::erase_if(items, [](const auto& kv) { return kv.second.state != kRunning; });
}

void SubagentBook::startItem(const std::string& id, const std::string& type, int64_t now) {
  auto it = items.find(id);
  // A known id keeps its description and takes no launch note, leaving the notes for subagents
  // that are new.
  if (it != items.end()) {
    it->second.state = kRunning;
    it->second.startedAt = now;
    it->second.endedAt.reset();
    if (!type.empty()) it->second.type = type;
    return;
  }
  std::string desc = takeSpawn(id, type);
  // Without a matching launch, the part before the '@' serves as description: "lint@7" gives
  // "lint".
  if (desc.empty() && id.find('@') != std::string::npos) desc = id.substr(0, id.find('@'));
  items[id] = SubagentItem{id, type, desc, kRunning, now, std::nullopt};
  pruneItems();
}

void SubagentBook::endItem(const std::string& id, const std::string& end, int64_t now) {
  auto it = items.find(id);
  if (it == items.end()) return;
  it->second.state = end;
  it->second.endedAt = now;
  pruneItems();
}

// Running items are never dropped: 14 items with 3 finished lose the 2 that ended first, but 15
// with 2 finished stay at 13.
void SubagentBook::pruneItems() {
  if (items.size() < 13) return;
  std::vector<const SubagentItem*> finished;
  for (const auto& [id, it] : items)
    if (it.state != kRunning) finished.push_back(&it);
  std::stable_sort(finished.begin(), finished.end(),
                   [](const SubagentItem* a, const SubagentItem* b) {
                     return a->endedAt.value_or(a->startedAt) < b->endedAt.value_or(b->startedAt);
                   });
  // The ids are copied out, as the pointers in finished refer to items that the erasing destroys.
  std::vector<std::string> drop;
  size_t n = items.size();
  for (const auto* f : finished) {
    if (n <= 12) break;
    drop.push_back(f->id);
    --n;
  }
  for (const auto& id : drop) items.erase(id);
}

void SubagentBook::noteSpawn(const std::string& event, const ojson& data, int64_t now) {
  std::string desc = dataText(data, "agent_desc");
  if (desc.empty()) desc = dataText(data, "agent_name");
  std::string type = dataText(data, "agent_subtype");
  std::string use = dataText(data, "tool_use_id");
  std::string ref = dataText(data, "agent_ref");
  std::erase_if(spawns, [&](const SpawnNote& s) { return now - s.at >= 120000; });
  if (event == "PreToolUse") {
    if (spawns.size() < 16) spawns.push_back({use, type, desc, "", now});
    return;
  }
  if (event != "PostToolUse" && event != "PostToolUseFailure") return;
  // The subagent started before its launch call returned: the call's description replaces the
  // item's, and the note goes so that no later subagent takes it.
  if (auto it = items.find(ref); !ref.empty() && it != items.end()) {
    if (!desc.empty()) it->second.description = desc;
    if (!type.empty() && it->second.type.empty()) it->second.type = type;
    if (!use.empty()) {
      auto s = std::find_if(spawns.begin(), spawns.end(),
                            [&](const SpawnNote& n) { return n.toolUseID == use; });
      if (s != spawns.end()) spawns.erase(s);
    }
    return;
  }
  if (use.empty()) return;
  auto s = std::find_if(spawns.begin(), spawns.end(),
                        [&](const SpawnNote& n) { return n.toolUseID == use; });
  if (s == spawns.end()) return;
  // The subagent has not started yet: the ref ties the note to its id for takeSpawn(). A call that
  // ended without a ref leaves nothing to match, so its note is dropped.
  if (!ref.empty())
    s->ref = ref;
  else
    spawns.erase(s);
}

// An exact ref wins over a type match, so the first loop covers all notes before the second
// begins. The second takes the oldest note of the type, skipping those whose ref names another id;
// a note without a type matches only "general-purpose".
std::string SubagentBook::takeSpawn(const std::string& id, const std::string& type) {
  auto take = [&](std::vector<SpawnNote>::iterator it) {
    // Copied before the erase, which destroys the note.
    std::string desc = it->description;
    spawns.erase(it);
    return desc;
  };
  for (auto it = spawns.begin(); it != spawns.end(); ++it)
    if (!it->ref.empty() && it->ref == id) return take(it);
  for (auto it = spawns.begin(); it != spawns.end(); ++it)
    if (it->ref.empty() && (it->type == type || (it->type.empty() && type == "general-purpose")))
      return take(it);
  return {};
}

}  // namespace qv::watch
