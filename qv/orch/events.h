// A run's event log, "events.jsonl" in its folder: one JSON event a line,
// only ever appended to, each line in one write so that lines from the
// share and from the verbs never mix. `EventCache` reads logs incrementally
// for the share's loops.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qv::orch {

struct Event {
  int V = 1;
  std::string ID;
  int64_t TS = 0;
  std::string Run, Kind, From, FromName, To, ToName, Machine;
  std::vector<std::string> Up;
  std::string Doc, File, Title;
  int64_t Bytes = 0;
  std::string SHA256;
  std::optional<bool> OK;
  std::string Why;
  int64_t Since = 0;
  std::string StopReason;
  int64_t ResetsAt = 0;
  bool Owed = false;
  int64_t Gen = 0;
  std::string Outcome, Ref, Text, By, ToKey, Parent, ParentName, ParentKey, WasParent, WasParentKey,
      Was, Now, About;
};

nlohmann::ordered_json toJSON(const Event& e);
// Nothing for a line that is not an event (no object, or no kind).
std::optional<Event> decodeEvent(std::string_view line);

// A line of this many bytes or more is never taken as an event.
inline constexpr size_t kMaxEventLine = 65536;

// <home>/orch/<run>/events.jsonl (the id unchecked).
std::string EventsFile(const std::string& run);

// Stamps version, id and time (unless set), keeps titles, reasons and texts
// to their lengths on one line and `up` to six, and appends the line.
base::Result<Event> AppendEvent(Event e);

// Every event of the run in file order; lines too long or not events are
// skipped. Empty for a bad id or a log that cannot be opened.
std::vector<Event> ReadEvents(const std::string& run);

// The run's events from the newest back, until `each` answers false; lines
// too long or not events are skipped. What a reader asks of the latest
// events costs what it reads of them, not the log's length.
void ReadEventsBack(const std::string& run, const std::function<bool(Event&&)>& each);

// The runs whose log or record changed within the span, in name order.
std::vector<std::string> RecentRuns(std::chrono::milliseconds span);
// The ids of the runs under <home>/orch, in order.
std::vector<std::string> RunIDs();

// The logs of runs read incrementally: only the bytes appended since the
// last read are decoded; a replaced or cut log is read from the start.
class EventCache {
 public:
  // The run's events in file order; a line whose line feed has not come yet
  // waits for the next read. The answer is shared with the cache and never
  // changes: a later read that finds new lines while an answer is still held
  // appends to a copy.
  std::shared_ptr<const std::vector<Event>> Read(const std::string& run);
  // Forgets every run not in the list.
  void Keep(const std::vector<std::string>& runs);

 private:
  struct EventLog {
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t offset = 0;
    std::shared_ptr<std::vector<Event>> events = std::make_shared<std::vector<Event>>();
  };
  std::mutex mu_;
  std::map<std::string, EventLog> logs_;
};

}  // namespace qv::orch
