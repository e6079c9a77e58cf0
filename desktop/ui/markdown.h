// A markdown text element: GitHub-flavoured markdown (tables,
// strikethrough, task lists, autolinks) parsed with cmark-gfm and built into
// elements: paragraphs and headings as styled text, code blocks in the mono
// font, lists with their markers, quotes, rules and tables. Raw HTML is
// shown as text, never interpreted.
#pragma once

#include <string_view>

#include "desktop/ui/element.h"

namespace desktop::ui {

struct MarkdownStyle {
  Hsla text = rgb(0xdfe1e5);
  Hsla muted = rgb(0x8c9099);
  Hsla link = rgb(0x5b9cf5);
  Hsla code_background = rgb(0x2b2d31);
  Hsla border = rgb(0x3a3d42);
  std::string mono_family = "monospace";
  float font_size = 13;
  float block_gap = 8;
};

// Element ids: "markdown" for the whole, and per block "md-h1".."md-h6",
// "md-p", "md-code", "md-quote", "md-list", "md-item", "md-rule",
// "md-table", "md-row", "md-cell", "md-html".
AnyElement markdown(std::string_view source, const MarkdownStyle& style = {});

}  // namespace desktop::ui
