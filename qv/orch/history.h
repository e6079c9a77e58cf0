// The history of runs built from their event logs.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/wire/orch_events.h"
#include "qv/orch/adopter.h"
#include "qv/orch/events.h"

namespace qv::orch {

struct HistoryEvent {
  Event event;
  std::string At;
  std::optional<base::wire::OrchSide> Sender, Recipient;  // none when nobody
  std::string Sent;
};

struct History {
  std::vector<HistoryEvent> Events;
  std::map<std::string, std::string> Runs;  // run id to its objective
};

// The events of the runs, oldest first, the newest `limit` when above 0.
History HistoryOf(const std::vector<std::string>& runs, int limit);
// The answer; `file` of every event left out unless kept.
nlohmann::ordered_json toJSON(const History& h, bool keepFile);

// GET /api/orch/history and GET /api/orch/doc (a copy kept in the run's
// "sent" folder, and nothing from anywhere else).
void serveHistory(api::ResponseWriter& w, api::Request& r);
void serveDoc(api::ResponseWriter& w, api::Request& r);

}  // namespace qv::orch
