#include "desktop/records/saved_tab_kind.h"

#include <array>
#include <string>
#include <utility>

namespace desktop::records {

namespace {

constexpr std::array<std::pair<std::string_view, SavedTabKind>, 8> kKinds{{
    {"term", SavedTabKind::Term},
    {"docs", SavedTabKind::Docs},
    {"metrics", SavedTabKind::Metrics},
    {"graph", SavedTabKind::Graph},
    {"settings", SavedTabKind::Settings},
    {"shortcuts", SavedTabKind::Shortcuts},
    {"vault", SavedTabKind::Vault},
    {"doc", SavedTabKind::Doc},
}};

}  // namespace

std::optional<SavedTabKind> match_saved_tab_kind(std::string_view tag) {
  for (auto& [text, kind] : kKinds)
    if (tag == text) return kind;
  return std::nullopt;
}

bool read_saved_tab_kind(JsonReader& r, SavedTabKind& out) {
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '"') return r.invalid_type("variant identifier");
  r.advance();
  std::string tag;
  if (!r.string(tag)) return false;
  if (auto kind = match_saved_tab_kind(tag)) {
    out = *kind;
    return true;
  }
  std::string names;
  for (auto& [text, kind] : kKinds)
    names += (names.empty() ? "`" : ", `") + std::string(text) + "`";
  return r.fail_here("unknown variant `" + tag + "`, expected one of " + names);
}

}  // namespace desktop::records
