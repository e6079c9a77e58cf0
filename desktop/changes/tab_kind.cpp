/*
 * Formats the debug names and titles of the Diff and Changes tabs from their keys; titles also
 * draw on the TabFacts passed in.
 */
#include "desktop/changes/tab_kind.h"

#include <fmt/format.h>

namespace desktop::changes {

std::string DiffKind::debug(const Key& k) {
  return fmt::format("Diff({}, {})", records::fmt_tab_target(k.target),
                     records::debug_quoted(k.pane));
}

std::string DiffKind::title(const Key& k, const records::TabFacts& facts) {
  // With an empty diff_label the title ends in the pane, such as %3. label only views one of the
  // two strings, both of which outlive the call.
  std::string_view label = facts.diff_label.empty() ? std::string_view(k.pane) : facts.diff_label;
  return fmt::format("Changes{}{}{}{}", records::kTitleDot,
                     records::target_label(k.target, facts.this_machine), records::kTitleArrow,
                     label);
}

std::string ChangesKind::debug(const Key& k) {
  return fmt::format("Changes({}, {}, {})", records::fmt_tab_target(k.target),
                     records::debug_quoted(k.session), k.window);
}

// The window number is left out, so two windows of one session get equal titles though same()
// tells them apart.
std::string ChangesKind::title(const Key& k, const records::TabFacts& facts) {
  return fmt::format("Changes{}{}{}{}", records::kTitleDot,
                     records::target_label(k.target, facts.this_machine), records::kTitleArrow,
                     k.session);
}

}  // namespace desktop::changes
