// The kinds of a machine's Metrics and Ghosts tabs: the machine each shows
// (one tab of each per machine), their titles, and the Metrics tab's saved
// form (a Ghosts tab is not saved).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/records/saved_target.h"

namespace desktop::core {
class TabHost;
}
namespace desktop::ui {
struct MadeTab;
}

namespace desktop::status {

struct MetricsKey {
  records::SavedTarget target;
};
struct SavedMetricsTab {
  records::SavedTarget target;
  friend bool operator==(const SavedMetricsTab&, const SavedMetricsTab&) = default;
};

struct MetricsKind : records::SavedAsTarget<MetricsKind, MetricsKey, SavedMetricsTab> {
  static constexpr std::string_view saved_name = "metrics";
  // "Metrics(Local)".
  static std::string debug(const Key& k);
  // "Metrics · <machine>".
  static std::string title(const Key& k, const records::TabFacts& facts);
  // Its tab, made through the window that holds it; none when it cannot be
  // shown there.
  static std::optional<ui::MadeTab> make(const Key& k, const records::TabFacts& facts,
                                         core::TabHost& host);
};

struct GhostsKey {
  records::SavedTarget target;
};

struct GhostsKind {
  using Key = GhostsKey;
  static bool same(const Key& a, const Key& b) { return a.target == b.target; }
  // "Ghosts(Local)".
  static std::string debug(const Key& k);
  // "Ghost shells · <machine>".
  static std::string title(const Key& k, const records::TabFacts& facts);
  // Its tab, made through the window that holds it; none when it cannot be
  // shown there.
  static std::optional<ui::MadeTab> make(const Key& k, const records::TabFacts& facts,
                                         core::TabHost& host);
};

}  // namespace desktop::status
