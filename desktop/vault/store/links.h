// Links: a written target turned into the path of one note or file of the
// vault, the graph of note-to-note links, and a note's backlinks with the
// text of each linking line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "desktop/vault/store/index.h"

namespace desktop::vault {

struct LinkGraph {
  std::vector<std::string> nodes;
  std::vector<std::pair<size_t, size_t>> edges;
};

struct NoteBacklink {
  std::string path;
  size_t line = 0;
  std::string text;
  friend bool operator==(const NoteBacklink&, const NoteBacklink&) = default;
};

std::optional<std::string> resolve_link(const Vault& v, const NoteLink& link,
                                        std::string_view from);

// resolve_link for many links over one unchanged vault: the lower-cased
// paths and aliases are made once, and names are looked up by their last
// part instead of by a walk over the whole vault.
class LinkResolver {
 public:
  explicit LinkResolver(const Vault& v);
  std::optional<std::string> resolve(const NoteLink& link, std::string_view from) const;

 private:
  const Vault& v_;
  std::vector<const std::string*> paths_;                          // notes, then other files
  std::unordered_map<std::string, std::vector<size_t>> by_name_;   // lower-cased last part
  std::unordered_map<std::string, std::vector<size_t>> by_alias_;  // lower-cased alias, notes only
  std::vector<std::string> lowered_;
};
// "a/./b//c" -> "a/b/c"; none when ".." climbs above the root.
std::optional<std::string> normalize_note_path(std::string_view path);
std::vector<NoteLink> links_to_note(const Vault& v, std::string_view note,
                                    const std::vector<NoteLink>& links, std::string_view target);
LinkGraph link_graph(const Vault& v);
std::vector<NoteBacklink> backlinks_with_context(const Vault& v, std::string_view path);

}  // namespace desktop::vault
