/*
 * Formats the debug names and titles of the two tab kinds from their saved target. The debug form
 * uses the target alone, while a title also needs the tab facts, because its label depends on
 * which machine is this one.
 */
#include "desktop/status/tab_kind.h"

#include <fmt/format.h>

namespace desktop::status {

std::string MetricsKind::debug(const Key& k) {
  return fmt::format("Metrics({})", records::fmt_tab_target(k.target));
}

std::string MetricsKind::title(const Key& k, const records::TabFacts& facts) {
  return fmt::format("Metrics{}{}", records::kTitleDot,
                     records::target_label(k.target, facts.this_machine));
}

std::string GhostsKind::debug(const Key& k) {
  return fmt::format("Ghosts({})", records::fmt_tab_target(k.target));
}

std::string GhostsKind::title(const Key& k, const records::TabFacts& facts) {
  return fmt::format("Ghost shells{}{}", records::kTitleDot,
                     records::target_label(k.target, facts.this_machine));
}

}  // namespace desktop::status
