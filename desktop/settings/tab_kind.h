// The Settings tab's kind: one per window, saved with no members.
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

namespace desktop::settings {

struct SettingsKey {};
struct SavedSettingsTab {
  friend bool operator==(const SavedSettingsTab&, const SavedSettingsTab&) = default;
};

struct SettingsKind : records::SavedAlone<SettingsKind, SettingsKey, SavedSettingsTab> {
  static constexpr std::string_view saved_name = "settings";
  static std::string debug(const Key&) { return "Settings"; }
  static std::string title(const Key&, const records::TabFacts&) { return "Settings"; }
  // Its tab, made through the window that holds it; none when it cannot be
  // shown there.
  static std::optional<ui::MadeTab> make(const Key& k, const records::TabFacts& facts,
                                         core::TabHost& host);
};

}  // namespace desktop::settings
