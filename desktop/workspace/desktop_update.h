// The window's desktop update notice, what a check's answer makes of it,
// the waits of the update loop, and the tab strip badge it shows.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/core/update/update_check.h"

namespace desktop::workspace {

struct DesktopUpdate {
  enum class Kind { Idle, Available, Required, Updating, UpToDate, Failed };
  Kind kind = Kind::Idle;
  std::string version;  // Available, Required
  std::string text;     // Required: the site's message; Updating: the phase; Failed: the error
  friend bool operator==(const DesktopUpdate&, const DesktopUpdate&) = default;
};

// The notice after a check's answer, with the count of checks in a row that
// could not read the version file moved on (reset, or one more, saturating).
DesktopUpdate notice_after_check(const core::UpdateCheck& check, bool manual,
                                 std::string_view build_version, uint32_t& failures);

// How long the update loop waits after a pass, by the failures counted then.
std::chrono::seconds update_check_wait(uint32_t failures);

// The badge: its label, whether it is drawn in the error colour, its tooltip.
struct UpdateBadge {
  std::string label;
  enum class Tone { Accent, Error, Muted } tone = Tone::Accent;
  std::string tooltip;  // empty: none
};
std::optional<UpdateBadge> update_badge(const DesktopUpdate& notice);

}  // namespace desktop::workspace
