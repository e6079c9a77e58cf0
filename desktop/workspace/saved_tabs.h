// tabs.json: the tabs a window reopens at the next start. The records, their
// JSON text as written and as read, and the three file operations. Only the
// main window writes the file (the workspace decides; see README.md).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "desktop/workspace/saved_panes.h"

namespace desktop::workspace {

// A saved tab (tab_kind.h, the table of the kinds).
struct SavedTab;

struct SavedTabs {
  std::vector<SavedTab> tabs;
  std::optional<uint64_t> active;
  friend bool operator==(const SavedTabs&, const SavedTabs&) = default;
};

// The file's text: two-space indented, no line break after the closing
// brace; equal records give equal bytes. Fails only for text that is not
// UTF-8 (a vault folder's path).
base::Result<std::string> render_saved_tabs(const SavedTabs& saved);
// Keys in any order, unknown keys skipped, a repeated key refused, the array
// form accepted, nesting at most 127 levels, nothing but white space after.
base::Result<SavedTabs> parse_saved_tabs(std::string_view bytes);

// <home>/desktop/tabs.json.
std::string tabs_file_path();
bool tabs_file_exists();
// None when the file is missing, unreadable or not a saved tabs file.
std::optional<SavedTabs> load_tabs_file();
// Written through tabs.json.tmp and moved over; failures are swallowed.
void write_tabs_file(const SavedTabs& saved);

// Writes `text` to <path>.tmp ("json" becomes "json.tmp") in the folder of
// `path`, made with its parents first, and moves it over `path`. The
// temporary is opened without following a link. Failures are swallowed.
void replace_file(const std::string& path, std::string_view text);

}  // namespace desktop::workspace
