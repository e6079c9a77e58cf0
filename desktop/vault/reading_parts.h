// The elements of a rendered note that the vault view and the documents
// view share: a line of running text with its styled spans (links and tags
// clickable), a heading, a run of list rows, a Markdown chunk through the
// one Markdown element, a callout's frame and head, and a callout kind's
// colour and glyph. What a click on a link does is the caller's.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/theme/palette.h"
#include "desktop/ui/element.h"
#include "desktop/ui/markdown.h"
#include "desktop/vault/md/blocks.h"

namespace desktop::vault {

ui::Hsla callout_color(std::string_view kind, const theme::Palette& p);
std::string callout_icon(std::string_view kind);
// Whether a link in a note may go to the system: http, https and mailto
// only (notes come from agents).
bool system_url(std::string_view url);

// A click on a link or tag of a line; `split` is a mouse click with
// Control (or the platform key) held.
using SpanClick = std::function<void(const MdSpanKind&, bool split, ui::EventContext&)>;
// Whether a wiki link is drawn faded (its target is missing).
using SpanFaded = std::function<bool(const MdSpanKind&)>;

// The looks of spans that differ between the views that draw notes (the
// vault's by default).
struct InlineLooks {
  std::optional<ui::Hsla> code_color;  // inline code's text; the line's when none
  float tag_alpha = 0.14f;             // a tag's background, of the accent's alpha
  float faded_alpha = 0.55f;           // a faded wiki link's text, of the accent's alpha
  float faded_underline_alpha = 0.4f;  // and its underline's
  bool faded_wavy = false;             // which is then wavy
};

// One laid-out text with a look per span; its links and tags are clickable
// ranges of it, in span order. A wiki link `faded` answers true for is
// drawn faded.
ui::AnyElement inline_line(const theme::Palette& p, const std::string& s,
                           const std::vector<MdSpan>& spans, std::string id, float size,
                           const SpanClick& click, const SpanFaded& faded = {},
                           const InlineLooks& looks = {});

// A heading's text sizes by level and its top padding (levels 1 and 2,
// deeper ones); the vault's by default.
struct HeadingLook {
  std::array<float, 6> sizes{26, 21, 18, 15, 15, 15};
  float top_high = 10, top_low = 4;
};

// The line builder a block uses for its running text.
using LineOf = std::function<ui::AnyElement(
    const std::string& text, const std::vector<MdSpan>& spans, std::string id, float size)>;
// A Markdown chunk through the one Markdown element; `on_link` takes the
// links the caller follows itself (a link to a note), before web links
// open in the browser.
ui::AnyElement markdown_chunk(const theme::Palette& p, const MdMarkdown& m, std::string id,
                              decltype(ui::MarkdownStyle::on_link) on_link = {});
ui::AnyElement heading_block(const MdHeading& h, std::string id, const LineOf& line,
                             const HeadingLook& look = {});
ui::AnyElement rows_block(const theme::Palette& p, const MdRows& rows, std::string id,
                          const LineOf& line);
// A callout's box with its head (glyph, title, and the fold arrow when it
// folds; `toggle` runs on a click of the head then); the caller adds the
// body when it is open.
ui::Div callout_frame(const theme::Palette& p, const MdCallout& c, const std::string& id, bool open,
                      std::function<void(ui::EventContext&)> toggle);

}  // namespace desktop::vault
