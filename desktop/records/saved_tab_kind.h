// The `kind` tag of a saved tab in tabs.json: read straight from the text
// (the tab's other members are kept and read once the kind is known).
#pragma once

#include <optional>
#include <string_view>

#include "desktop/records/json_reader.h"

namespace desktop::records {

enum class SavedTabKind { Term, Docs, Metrics, Graph, Settings, Shortcuts, Vault, Doc };

// The kind a tag text names, compared byte for byte.
std::optional<SavedTabKind> match_saved_tab_kind(std::string_view tag);

// Reads the tag at the reader's position: a string naming a kind, else
// "invalid type: ..., expected variant identifier" or "unknown variant `x`,
// expected one of `term`, `docs`, ...".
bool read_saved_tab_kind(JsonReader& r, SavedTabKind& out);

}  // namespace desktop::records
