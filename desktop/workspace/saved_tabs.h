// tabs.json: the tabs a window reopens at the next start. The records, their
// JSON text as written and as read, and the three file operations. Only the
// main window writes the file (the workspace decides; see README.md).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"

namespace desktop::workspace {

// Where a tab's or a pane's session lives: this machine, or another machine
// of the account.
struct LocalTarget {
  friend bool operator==(const LocalTarget&, const LocalTarget&) = default;
};
struct RemoteTarget {
  std::string slug;
  std::string name;
  friend bool operator==(const RemoteTarget&, const RemoteTarget&) = default;
};
using SavedTarget = std::variant<LocalTarget, RemoteTarget>;

inline bool is_local(const SavedTarget& t) {
  return std::holds_alternative<LocalTarget>(t);
}

// "Local", or Remote { slug: "…", name: "…" } with the texts escaped.
std::string fmt_tab_target(const SavedTarget& t);
// A text in double quotes as debug texts write it: \" \\ \t \r \n \0, other
// characters that cannot be printed as \u{hex}.
std::string debug_quoted(std::string_view s);

struct SavedNode;
struct SavedLeaf {
  SavedTarget target;
  std::string session;
  bool focused = false;
  friend bool operator==(const SavedLeaf&, const SavedLeaf&) = default;
};
struct SavedSplit {
  bool row = true;  // kids side by side
  std::vector<float> sizes;
  std::vector<SavedNode> kids;
  friend bool operator==(const SavedSplit&, const SavedSplit&) = default;
};
struct SavedNode {
  std::variant<SavedLeaf, SavedSplit> v;
  friend bool operator==(const SavedNode&, const SavedNode&) = default;
};

struct SavedTermTab {
  SavedNode root;
  friend bool operator==(const SavedTermTab&, const SavedTermTab&) = default;
};
struct SavedDocsTab {
  SavedTarget target;
  friend bool operator==(const SavedDocsTab&, const SavedDocsTab&) = default;
};
struct SavedMetricsTab {
  SavedTarget target;
  friend bool operator==(const SavedMetricsTab&, const SavedMetricsTab&) = default;
};
struct SavedGraphTab {
  SavedTarget target;
  std::string session;
  std::optional<int64_t> window;
  friend bool operator==(const SavedGraphTab&, const SavedGraphTab&) = default;
};
struct SavedSettingsTab {
  friend bool operator==(const SavedSettingsTab&, const SavedSettingsTab&) = default;
};
struct SavedShortcutsTab {
  friend bool operator==(const SavedShortcutsTab&, const SavedShortcutsTab&) = default;
};
struct SavedVaultTab {
  std::string root;
  friend bool operator==(const SavedVaultTab&, const SavedVaultTab&) = default;
};
struct SavedDocTab {
  SavedTarget target;
  std::string scope;
  friend bool operator==(const SavedDocTab&, const SavedDocTab&) = default;
};
// In the order of the file's kind names: "term", "docs", "metrics", "graph",
// "settings", "shortcuts", "vault", "doc".
using SavedTab = std::variant<SavedTermTab, SavedDocsTab, SavedMetricsTab, SavedGraphTab,
                              SavedSettingsTab, SavedShortcutsTab, SavedVaultTab, SavedDocTab>;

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

// The shortest decimal text that reads back as the same float, always with
// a fraction or an exponent ("0.5", "1.0", "1e20"); "null" when not finite.
std::string float_json(float f);
// A JSON string: \" \\ \b \f \n \r \t and \u00XX for other control
// characters; everything else unchanged.
void append_json_string(std::string& out, std::string_view s);
// Writes `text` to <path>.tmp ("json" becomes "json.tmp") in the folder of
// `path`, made with its parents first, and moves it over `path`. The
// temporary is opened without following a link. Failures are swallowed.
void replace_file(const std::string& path, std::string_view text);

}  // namespace desktop::workspace
