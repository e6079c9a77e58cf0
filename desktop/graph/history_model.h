// What the run history list shows, from a history and the view's focus:
// which events, the texts of the states, the two parties of an event, its
// kind word, line and time, and what a click on its row opens. Pure.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/core/local/orch_history.h"
#include "desktop/graph/graph_events.h"
#include "desktop/graph/graph_tasks.h"
#include "desktop/records/orch_history.h"

namespace desktop::graph {

using records::OrchEvent;

// Newest first; with a focus only the events from or to it (an empty focus
// gives none).
std::vector<const OrchEvent*> run_history_events(const std::vector<OrchEvent>& entries,
                                                 const std::optional<std::string>& focus);

// The first non-blank line of the run's objective, trimmed, cut at 80 ("…");
// the run id when there is none.
std::string run_label(const std::map<std::string, std::string>& objectives, const std::string& run);

enum class Tone { Secondary, Danger };
struct ListText {
  std::string text;
  Tone tone = Tone::Secondary;
  bool badge = false;  // drawn as a history badge
};
// What the list holds instead of rows; none when it shows rows.
std::optional<ListText> history_empty_state(const core::HistoryState& state, bool has_runs,
                                            size_t listed, const std::optional<HistoryShare>& share,
                                            const std::string& focus_label);

using Names = std::map<std::string, std::string>;
Names party_names(const std::vector<OrchEvent>& entries);
std::string lookup_name(const std::string& key, const Names& map);
std::string party_label(const std::string& key, const std::string& name, const std::string& machine,
                        const Names& names, const Names& machine_labels);
std::string party_text(const OrchEvent& e, const Names& names, const Names& machine_labels);

struct RowAction {
  enum class Kind { OpenDoc, OpenCopy, ToggleLine, NoAction } kind = Kind::NoAction;
  std::string doc, sha256;
  DocLocation location;
  friend bool operator==(const RowAction&, const RowAction&) = default;
};
RowAction row_action(const OrchEvent& e);
std::optional<std::string> row_tooltip(const RowAction& a, bool expanded);

enum class KindTone { Secondary, Danger, Success };
struct KindWord {
  std::string text;
  KindTone tone = KindTone::Secondary;
};
KindWord kind_word(const OrchEvent& e);
// `now` and the local time zone decide "today".
std::string line_text(const OrchEvent& e, std::time_t now);
std::string time_text(int64_t ts_ms, std::time_t now);

}  // namespace desktop::graph
