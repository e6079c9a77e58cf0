// The kinds of a machine's Metrics and Ghosts tabs: the machine each shows
// (one tab of each per machine), their titles, and the Metrics tab's saved
// form (a Ghosts tab is not saved).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/records/saved_target.h"

namespace desktop::status {

struct MetricsKey {
  records::SavedTarget target;
};
struct SavedMetricsTab {
  records::SavedTarget target;
  friend bool operator==(const SavedMetricsTab&, const SavedMetricsTab&) = default;
};

struct MetricsKind {
  using Key = MetricsKey;
  using Saved = SavedMetricsTab;
  static constexpr std::string_view saved_name = "metrics";
  static bool same(const Key& a, const Key& b) { return a.target == b.target; }
  // "Metrics(Local)".
  static std::string debug(const Key& k);
  // "Metrics · <machine>".
  static std::string title(const Key& k, const records::TabFacts& facts);
  static std::optional<Saved> save(const Key& k, const records::TabFacts&) {
    return Saved{k.target};
  }
  static Key key_of(const Saved& s) { return {s.target}; }
  static void write(records::JsonOut& o, const Saved& s) { write_target_member(o, s.target); }
  static base::Result<Saved> read(const records::Content& rest);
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
};

}  // namespace desktop::status
