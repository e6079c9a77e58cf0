/*
 * Decides what an update check means for the window: the notice to show, the failure count, the
 * next wait and the badge. The functions keep no state; the caller owns the notice and the count,
 * passes the count to notice_after_check by reference, then feeds it to update_check_wait.
 */
#include "desktop/workspace/desktop_update.h"

#include <fmt/format.h>

#include <limits>

#include "desktop/core/update/changelog.h"

namespace desktop::workspace {

namespace {

// a ranks above b, both being versions.
bool ranks_above(std::string_view a, std::string_view b) {
  // A text that does not parse ranks above nothing, so it never raises a notice.
  auto x = core::parse_version(a), y = core::parse_version(b);
  return x && y && *x > *y;
}

}  // namespace

DesktopUpdate notice_after_check(const core::UpdateCheck& check, bool manual,
                                 std::string_view build_version, uint32_t& failures) {
  using K = DesktopUpdate::Kind;
  if (!check.version) {
    // Stops at the maximum, since wrapping to 0 would bring back the shortest wait.
    if (failures < std::numeric_limits<uint32_t>::max()) ++failures;
    if (!manual) return {};
    return {K::Failed, "", "Could not check: " + check.version.error().text()};
  }
  failures = 0;
  // A nudge that failed to load counts as one without a minimum, so the version is still compared.
  records::Nudge nudge = check.nudge ? *check.nudge : records::Nudge{};
  // Tested before Available, which would otherwise hide it: build 0.2.0, minimum 0.2.1 and version
  // 0.2.5 give Required 0.2.5.
  if (!nudge.minVersion.empty() && ranks_above(nudge.minVersion, build_version))
    return {K::Required, *check.version, nudge.message};
  if (ranks_above(*check.version, build_version)) return {K::Available, *check.version, ""};
  return manual ? DesktopUpdate{K::UpToDate, "", ""} : DesktopUpdate{};
}

std::chrono::seconds update_check_wait(uint32_t failures) {
  using namespace std::chrono_literals;
  if (failures <= 1) return 3600s;
  if (failures == 2) return 7200s;
  if (failures == 3) return 14400s;
  return 21600s;
}

std::optional<UpdateBadge> update_badge(const DesktopUpdate& n) {
  using K = DesktopUpdate::Kind;
  using T = UpdateBadge::Tone;
  switch (n.kind) {
    case K::Idle:
      return std::nullopt;
    case K::Available:
      return UpdateBadge{fmt::format("Update to {}", n.version), T::Accent, ""};
    case K::Required:
      return UpdateBadge{fmt::format("Update required: {}", n.version), T::Error, n.text};
    case K::Updating:
      return UpdateBadge{fmt::format("Updating\u2026 {}", n.text), T::Muted, ""};
    case K::UpToDate:
      return UpdateBadge{"Up to date", T::Muted, ""};
    case K::Failed:
      return UpdateBadge{"Update failed", T::Error, n.text};
  }
  return std::nullopt;
}

}  // namespace desktop::workspace
