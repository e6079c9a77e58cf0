// The store's keys in a note's YAML frontmatter: written first in the block,
// cut out again before a text goes back to a client. Pure text work.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "qv/docs/store.h"

namespace qv::docs {

// The store's keys, in the order they are written.
inline constexpr std::string_view kQvKeys[] = {"qv-id", "qv-key", "qv-session", "qv-window",
                                               "qv-pane"};

struct Frontmatter {
  std::string head, closing, body;
};
// The block at the very start of a text ("---\n" ... a line "---"); nothing
// for an empty or unclosed block.
std::optional<Frontmatter> splitFrontmatter(std::string_view text);

// A value bare when YAML reads it back as the same text, else a JSON string.
std::string yamlValue(std::string_view value);

// The store's key lines for a document (a pane key only when given).
std::string qvLines(std::string_view paneKey, const Meta& m);

// The text as the vault keeps it: the store's keys first in its block.
std::string withFrontmatter(std::string_view text, std::string_view paneKey, const Meta& m);

// The store key a line sets, or empty.
std::string_view qvKeyOf(std::string_view line);

using QvValues = std::map<std::string, std::string>;
// The head without the store's key lines, and their values.
std::pair<std::string, QvValues> cutQvKeys(std::string_view head);

// The text without the store's keys (the whole block when nothing else was in
// it), and their values.
std::pair<std::string, QvValues> stripFrontmatter(std::string_view text);

// The store's values in the frontmatter of a note's first bytes.
QvValues qvValuesOf(std::string_view start);

}  // namespace qv::docs
