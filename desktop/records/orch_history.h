// An orchestration run's history (`qv orch history --json`, or
// GET /api/orch/history): its events, each read on its own from the parsed
// answer so that one that does not read is dropped and the rest keep their
// order, and the runs' objectives.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/wire/orch_events.h"
#include "desktop/records/record.h"

namespace desktop::records {

// Declared with the share's (base/wire/orch_events.h).
using OrchSide = base::wire::OrchSide;
using OrchEvent = base::wire::OrchEvent;

struct OrchHistory {
  std::vector<OrchEvent> events;
  std::map<std::string, std::string> runs;  // run id to its objective
  friend bool operator==(const OrchHistory&, const OrchHistory&) = default;
};

// The history from the bytes of one answer: an object (or an array of
// `events`, `runs`) whose `events` is required.
base::Result<OrchHistory> parse_orch_history(std::string_view body);

// The events of several histories as one list: by `ts`, equal times in the
// order given, and of events sharing an id only the one that sorts first
// (an empty id names no event and is always kept).
std::vector<OrchEvent> merge_history_events(std::vector<std::vector<OrchEvent>> lists);

// The objective of a run from its run record: a string `objective` of an
// object, else none.
std::optional<std::pair<std::string, std::string>> run_objective(std::string run_id,
                                                                 const Json& record);

}  // namespace desktop::records
