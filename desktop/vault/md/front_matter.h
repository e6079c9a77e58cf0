// A note's front matter: flat keys, scalar values and lists in two forms
// ("[a, b]" and "- item" lines) between "---" lines. No YAML reader: the
// vault needs tags and aliases, and the views show the entries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/vault/md/blocks.h"

namespace desktop::vault {

struct FrontEntry {
  std::string key;
  std::vector<std::string> values;
  bool is_list = false;
  friend bool operator==(const FrontEntry&, const FrontEntry&) = default;
};

struct FrontMatter {
  std::vector<FrontEntry> entries;
  std::string_view body;  // into the text given
};

FrontMatter parse_front_matter(std::string_view text);
// The 0-based line at which the body begins (0 without front matter).
size_t front_matter_line_count(std::string_view text);
std::string unquote_value(std::string_view v);
// Front-matter tags first, then the tags written in the blocks; each once.
std::vector<std::string> note_tags(const std::vector<FrontEntry>& entries,
                                   const std::vector<MdBlock>& blocks);
void collect_block_tags(const std::vector<MdBlock>& blocks, std::vector<std::string>& tags);

}  // namespace desktop::vault
