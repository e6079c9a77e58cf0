// Small text functions the note views and the documents view share: a
// note's outline, the section under a heading, reading and replacing a range
// of lines, folder paths as typed, and the folder tree of a side panel.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/vault/md/blocks.h"

namespace desktop::vault {

struct OutlineEntry {
  std::string text;
  unsigned level = 1;
  size_t block = 0;  // index of the Heading block
};

std::vector<OutlineEntry> heading_outline(const std::vector<MdBlock>& blocks);
// The heading named `name` (trimmed, any case) and the lines under it up to
// the next heading of its level or above; each line ends with "\n".
std::optional<std::string> heading_section(std::string_view text, std::string_view name);
// The lines [start, end) as written, without the line feeds at the end.
std::string line_range_text(std::string_view text, size_t start, size_t end);
// The text with lines [start, end) replaced; a start after the end is read
// as an empty range at the start.
std::string replace_line_range(std::string_view text, size_t start, size_t end,
                               std::string_view replacement);
// "a / b" -> "a/b"; none for ".", "..", a part over 64 characters or with a
// control character, more than 8 parts or 256 bytes and more.
std::optional<std::string> normalize_folder_path(std::string_view typed);
// "a/b/c" -> "a", "a/b", "a/b/c".
std::vector<std::string> folder_ancestors(std::string_view path);

// An item a tree files by folder: a note, a document.
struct TreeItem {
  std::string_view title;
  std::string_view folder;
  uint64_t modified = 0;
};

struct FileTreeNode {
  std::string path;
  std::string name;
  std::vector<FileTreeNode> children;
  std::vector<size_t> items;  // indexes into the items given
};

FileTreeNode build_file_tree(std::span<const TreeItem> items, std::span<const std::string> folders);
FileTreeNode& tree_insert_path(FileTreeNode& node, std::string_view path);

}  // namespace desktop::vault
