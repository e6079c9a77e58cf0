/*
 * Builds the texts that stand for a documents tab from its key's target; the title also depends on
 * which machine is this one.
 */
#include "desktop/docs/tab_kind.h"

#include <fmt/format.h>

namespace desktop::docs {

std::string DocsKind::debug(const Key& k) {
  return fmt::format("Docs({})", records::fmt_tab_target(k.target));
}

std::string DocsKind::title(const Key& k, const records::TabFacts& facts) {
  return fmt::format("Documents{}{}", records::kTitleDot,
                     records::target_label(k.target, facts.this_machine));
}

}  // namespace desktop::docs
