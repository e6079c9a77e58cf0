// The inline reader: one piece of Markdown running text (a heading's words,
// a list item, a line) as plain text plus style spans over it. Each marker
// pairs with the first matching closing marker after it; what finds none is
// plain text. Every forward search remembers its last answer, so a line of
// "[[" or of backticks reads in linear time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace desktop::vault {

struct MdSpanKind {
  enum Kind { Bold, Italic, Strike, Code, Highlight, UrlLink, WikiLink, Tag };
  Kind kind = Bold;
  std::string url;                     // UrlLink
  std::string target, heading, alias;  // WikiLink
  std::string name;                    // Tag, without its '#'
  friend bool operator==(const MdSpanKind&, const MdSpanKind&) = default;
};

// Byte offsets into the InlineText's text; end exclusive.
struct MdSpan {
  size_t start = 0;
  size_t end = 0;
  MdSpanKind kind;
  friend bool operator==(const MdSpan&, const MdSpan&) = default;
};

struct InlineText {
  std::string text;
  std::vector<MdSpan> spans;
};

struct WikiRef {
  std::string target, heading, alias;
  friend bool operator==(const WikiRef&, const WikiRef&) = default;
};

// Appends the source's plain text and spans to `out`; `styles` enclose it.
void parse_inline(std::string_view source, InlineText& out,
                  const std::vector<MdSpanKind>& styles = {});
InlineText inline_text(std::string_view source);
// The text between a wikilink's brackets: "target#heading|alias".
WikiRef split_wikilink(std::string_view inner);
// What a link shows: the alias, else "target › heading", else the target,
// else the heading.
std::string link_display_text(std::string_view target, std::string_view heading,
                              std::string_view alias);

}  // namespace desktop::vault
