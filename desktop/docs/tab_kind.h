// The documents tab's kind: the machine it shows, its title and its saved
// form (one tab per machine).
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
  // Its tab, made through the window that holds it; none when it cannot be
  // shown there.
  static std::optional<ui::MadeTab> make(const Key& k, const records::TabFacts& facts,
                                         core::TabHost& host);
};

}  // namespace desktop::docs
