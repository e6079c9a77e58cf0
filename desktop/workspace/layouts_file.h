// layouts.json: the multiplexer window layouts the window puts back, keyed
// by "<session>/<window id>", at most 500 keys after a store of a new one.
#pragma once

#include <string>
#include <unordered_map>

#include "base/error.h"
#include "desktop/records/layouts.h"

namespace desktop::workspace {

using SavedLayouts = std::unordered_map<std::string, records::SavedLayout>;

inline constexpr size_t kMaxSavedLayouts = 500;

std::string render_saved_layouts(const SavedLayouts& layouts);
base::Result<SavedLayouts> parse_saved_layouts(std::string_view bytes);
// The map in layouts.json; empty when missing or not valid.
SavedLayouts load_saved_layouts();

// Puts the layout under the key and rewrites the file when the map changed;
// a new key beyond the bound empties the map first. Answers whether the map
// changed. File failures are swallowed.
bool write_layouts_json(SavedLayouts& layouts, std::string key, records::SavedLayout value);

}  // namespace desktop::workspace
