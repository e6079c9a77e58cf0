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

struct DocsKind {
  using Key = DocsKey;
  using Saved = SavedDocsTab;
  static constexpr std::string_view saved_name = "docs";
  static bool same(const Key& a, const Key& b) { return a.target == b.target; }
  // "Docs(Local)".
  static std::string debug(const Key& k);
  // "Documents · <machine>".
  static std::string title(const Key& k, const records::TabFacts& facts);
  static std::optional<Saved> save(const Key& k, const records::TabFacts&) {
    return Saved{k.target};
  }
  static Key key_of(const Saved& s) { return {s.target}; }
  static void write(records::JsonOut& o, const Saved& s) { write_target_member(o, s.target); }
  static base::Result<Saved> read(const records::Content& rest);
};

}  // namespace desktop::docs
