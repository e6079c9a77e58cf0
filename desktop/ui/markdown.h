// A markdown text element: GitHub-flavoured markdown (tables,
// strikethrough, task lists, autolinks) parsed with cmark-gfm and built into
// elements: paragraphs and headings as styled text, code blocks in the mono
// font, lists with their markers, quotes, rules and tables. Raw HTML is
// shown as text, never interpreted.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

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
  // A click on a link goes here first: true when the caller took it (a link
  // to one of its own documents). Web links it leaves open in the browser;
  // others do nothing.
  std::function<bool(std::string_view url, const ClickEvent&, EventContext&)> on_link;
};

// Element ids: "markdown" for the whole, and per block "md-h1".."md-h6",
// "md-p", "md-code", "md-quote", "md-list", "md-item", "md-rule",
// "md-table", "md-row", "md-cell", "md-html".
AnyElement markdown(std::string_view source, const MarkdownStyle& style = {});

struct MarkdownDoc;

// The parse of each source kept for the next render, so that a view that
// draws the same texts again (a conversation's answers) parses only the
// new ones; the elements are built afresh in the style asked for. Holds the
// sources most recently drawn, at most `capacity` of them. UI thread only.
class MarkdownMemo {
 public:
  explicit MarkdownMemo(size_t capacity = 512);
  ~MarkdownMemo();
  MarkdownMemo(const MarkdownMemo&) = delete;
  MarkdownMemo& operator=(const MarkdownMemo&) = delete;
  // A move keeps the map's nodes, so the order's pointers hold.
  MarkdownMemo(MarkdownMemo&&) noexcept = default;
  MarkdownMemo& operator=(MarkdownMemo&&) noexcept = default;

  AnyElement element(std::string_view source, const MarkdownStyle& style = {});
  // How many sources it has parsed.
  size_t parses() const { return parses_; }

 private:
  struct Entry {
    std::shared_ptr<const MarkdownDoc> doc;
    std::list<const std::string*>::iterator place;
  };
  size_t capacity_;
  size_t parses_ = 0;
  std::list<const std::string*> order_;  // the entries' keys, most recent first
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace desktop::ui
