#include "desktop/records/orch_history.h"

#include <algorithm>
#include <set>

namespace desktop::records {

// The answer as it comes: the events kept whole until each is read.
using HistoryAnswer = base::wire::OrchHistoryOf<Json, Json>;

std::optional<std::pair<std::string, std::string>> run_objective(std::string run_id,
                                                                 const Json& record) {
  auto run = base::records::read<base::wire::OrchRunShown>(record);
  if (!run || !run->objective) return std::nullopt;
  return std::pair{std::move(run_id), std::move(*run->objective)};
}

base::Result<OrchHistory> parse_orch_history(std::string_view body) {
  auto answer = parse<HistoryAnswer>(body);
  if (!answer) return std::unexpected(answer.error());
  OrchHistory out;
  for (auto& e : answer->events) {
    // Only records: a plain value is no event, and one that does not read
    // is dropped without a word.
    if (!e.is_object() && !e.is_array()) continue;
    if (auto event = parse_value<OrchEvent>(e)) out.events.push_back(std::move(*event));
  }
  if (answer->runs.is_object())
    for (auto& [id, record] : answer->runs.items())
      if (auto objective = run_objective(id, record)) out.runs.insert(std::move(*objective));
  return out;
}

std::vector<OrchEvent> merge_history_events(std::vector<std::vector<OrchEvent>> lists) {
  std::vector<OrchEvent> all;
  for (auto& list : lists)
    for (auto& e : list) all.push_back(std::move(e));
  std::stable_sort(all.begin(), all.end(),
                   [](const OrchEvent& a, const OrchEvent& b) { return a.ts < b.ts; });
  std::set<std::string> seen;
  std::vector<OrchEvent> out;
  out.reserve(all.size());
  for (auto& e : all) {
    if (!e.id.empty() && !seen.insert(e.id).second) continue;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace desktop::records
