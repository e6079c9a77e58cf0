// The Settings tab's kind: one per window, saved with no members.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/records/saved_target.h"

namespace desktop::settings {

struct SettingsKey {};
struct SavedSettingsTab {
  friend bool operator==(const SavedSettingsTab&, const SavedSettingsTab&) = default;
};

struct SettingsKind {
  using Key = SettingsKey;
  using Saved = SavedSettingsTab;
  static constexpr std::string_view saved_name = "settings";
  static bool same(const Key&, const Key&) { return true; }
  static std::string debug(const Key&) { return "Settings"; }
  static std::string title(const Key&, const records::TabFacts&) { return "Settings"; }
  static std::optional<Saved> save(const Key&, const records::TabFacts&) { return Saved{}; }
  static Key key_of(const Saved&) { return {}; }
  static void write(records::JsonOut&, const Saved&) {}
  static base::Result<Saved> read(const records::Content& rest) {
    if (auto ok = records::read_no_members(rest, saved_name); !ok)
      return std::unexpected(ok.error());
    return Saved{};
  }
};

}  // namespace desktop::settings
