// The block reader: a note's text as a flat list of blocks. Only what the
// Markdown element cannot show is read natively (headings with their keys,
// callouts, embeds, paragraphs holding highlights, wikilinks or tags);
// everything else passes on as raw Markdown chunks. Every block carries the
// source lines it came from, so a view can edit one block in place.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/vault/md/inline.h"

namespace desktop::vault {

struct MdBlock;

struct MdMarkdown {
  std::string source;  // the lines as read, each followed by "\n"
};
struct MdHeading {
  std::string text;
  std::vector<MdSpan> spans;
  std::string key;  // text trimmed and lower-cased
  unsigned level = 1;
};
struct MdRow {
  std::string marker;  // "", "•", "☐", "☑" or "12."
  std::string text;
  std::vector<MdSpan> spans;
  unsigned indent = 0;
};
struct MdRows {
  std::vector<MdRow> rows;
};
struct MdCallout {
  std::string title;
  std::vector<MdBlock> body;
  std::string kind;  // "note", "tip", "ok", "warn", "bad", "quote"
  char fold = ' ';   // '+', '-' or ' '
};
struct MdEmbed {
  std::string target, heading, alias;
};

struct MdBlock {
  std::variant<MdMarkdown, MdHeading, MdRows, MdCallout, MdEmbed> v;
};

// First line and the line after the last, counted in the text's lines.
struct LineRange {
  size_t start = 0;
  size_t end = 0;
  friend bool operator==(const LineRange&, const LineRange&) = default;
};

std::vector<std::pair<MdBlock, LineRange>> parse_blocks(std::string_view text);
std::vector<MdBlock> parse_markdown(std::string_view text);

struct HeadingLine {
  unsigned level = 0;
  std::string words;
};
std::optional<HeadingLine> heading_level(std::string_view line);

struct CalloutHeader {
  std::string kind;  // lower-cased kind word
  char fold = ' ';
  std::string title;
};
// `rest`: a quoted line with its '>' removed.
std::optional<CalloutHeader> parse_callout(std::string_view rest);
// The style of a lower-cased kind word.
std::string_view callout_kind(std::string_view kind_word);

}  // namespace desktop::vault
