// The documents tab's kind: the machine it shows, its title and its saved
// form (one tab per machine).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/records/saved_target.h"

namespace desktop::docs {

struct DocsKey {
  records::SavedTarget target;
};
struct SavedDocsTab {
  records::SavedTarget target;
  friend bool operator==(const SavedDocsTab&, const SavedDocsTab&) = default;
};

struct DocsKind : records::SavedAsTarget<DocsKind, DocsKey, SavedDocsTab> {
  static constexpr std::string_view saved_name = "docs";
  // "Docs(Local)".
  static std::string debug(const Key& k);
  // "Documents · <machine>".
  static std::string title(const Key& k, const records::TabFacts& facts);
};

}  // namespace desktop::docs
