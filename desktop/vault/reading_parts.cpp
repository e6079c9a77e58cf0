/*
 * Builds the elements of a rendered note from parsed blocks, a palette and callbacks, and keeps no
 * state between calls. heading_block() and rows_block() leave their running text to the caller's
 * LineOf, for which inline_line() does the work of turning spans into styled and clickable ranges.
 * markdown_chunk() hands its source to the Markdown element instead, and callout_frame() takes its
 * colour and glyph from the two lookups by kind. Element ids grow from the id passed in, so that
 * id has to be unique within the view.
 */
#include "desktop/vault/reading_parts.h"

#include <algorithm>

#include "desktop/ui/markdown.h"
#include "desktop/vault/md/text_rules.h"

namespace desktop::vault {

using ui::AnyElement;
using ui::Div;
using ui::div;
using ui::Hsla;
using ui::px;
using ui::rems;
using ui::text;

// Kinds are compared exactly, and an unknown one gets the last colour. A kind added here needs its
// glyph in callout_icon() as well. The literal colours do not follow the palette.
Hsla callout_color(std::string_view kind, const theme::Palette& p) {
  if (kind == "ok") return p.success;
  if (kind == "bad") return p.error;
  if (kind == "warn") return p.warning_text;
  if (kind == "tip") return {0.479f, 0.660f, 0.504f, 1};
  if (kind == "quote") return {0.605f, 0.106f, 0.649f, 1};
  return {0.592f, 0.939f, 0.678f, 1};
}

std::string callout_icon(std::string_view kind) {
  if (kind == "ok") return "\u2713";
  if (kind == "warn") return "!";
  if (kind == "quote") return "\u275d";
  if (kind == "tip") return "\u2726";
  if (kind == "bad") return "\u2715";
  return "\u2139";
}

bool system_url(std::string_view url) {
  std::string l = lower(url);
  return l.starts_with("http://") || l.starts_with("https://") || l.starts_with("mailto:");
}

AnyElement inline_line(const theme::Palette& p, const std::string& s,
                       const std::vector<MdSpan>& spans, std::string id, float size,
                       const SpanClick& click, const SpanFaded& faded, const InlineLooks& looks) {
  // One laid-out text: a look per span, the links and tags clickable ranges.
  std::vector<ui::StyledRange> styled;
  std::vector<std::pair<size_t, size_t>> ranges;
  std::vector<MdSpanKind> kinds;
  for (const MdSpan& sp : spans) {
    // Span ends are byte offsets, cut to the text: with 5 bytes, 3 to 9 becomes 3 to 5, while 7 to
    // 9 becomes 5 to 5 and is skipped as empty.
    size_t a = std::min(sp.start, s.size()), b = std::min(sp.end, s.size());
    if (a >= b) continue;
    ui::TextRun look;
    switch (sp.kind.kind) {
      case MdSpanKind::Bold:
        look.font_weight = 700;
        break;
      case MdSpanKind::Italic:
        look.font_style = ui::FontStyle::Italic;
        break;
      case MdSpanKind::Strike:
        look.strikethrough = true;
        break;
      case MdSpanKind::Code:
        look.color = looks.code_color;
        look.background = p.hover;
        break;
      case MdSpanKind::Highlight:
        look.background = Hsla{0.13319f, 0.95816f, 0.53137f, 0.35f};
        break;
      case MdSpanKind::UrlLink:
        look.color = p.accent;
        look.underline = true;
        look.underline_color = p.accent.alpha(p.accent.a * 0.4f);
        break;
      case MdSpanKind::WikiLink: {
        // An empty `faded` counts each wiki link as present.
        bool missing = faded && faded(sp.kind);
        // The factor scales the accent's own alpha, so an accent of alpha 0.5 fades to 0.275 with
        // the default 0.55.
        look.color = missing ? p.accent.alpha(p.accent.a * looks.faded_alpha) : p.accent;
        look.underline = true;
        look.underline_color =
            p.accent.alpha(p.accent.a * (missing ? looks.faded_underline_alpha : 0.4f));
        look.wavy = missing && looks.faded_wavy;
        break;
      }
      case MdSpanKind::Tag:
        look.color = p.accent;
        look.background = p.accent.alpha(p.accent.a * looks.tag_alpha);
        break;
    }
    styled.push_back({a, b, look});
    if (sp.kind.kind == MdSpanKind::UrlLink || sp.kind.kind == MdSpanKind::WikiLink ||
        sp.kind.kind == MdSpanKind::Tag) {
      // `ranges` and `kinds` grow together, because the click handler gets only a range's index
      // and looks its kind up by it.
      ranges.emplace_back(a, b);
      kinds.push_back(sp.kind);
    }
  }
  ui::TextElement t = ui::styled_ranges(s, styled);
  // The handler runs after this call has returned, so it holds its own copies of the kinds and of
  // `click`, which may be empty.
  if (!ranges.empty())
    t.on_range_click(std::move(ranges),
                     [kinds, click](size_t r, const ui::ClickEvent& e, ui::EventContext& ecx) {
                       bool split = e.up.modifiers.ctrl || e.up.modifiers.platform;
                       if (click && r < kinds.size()) click(kinds[r], split, ecx);
                     });
  Div line = div();
  line.id(std::move(id)).text_size(px(size)).text_color(p.text).child(std::move(t));
  return line;
}

AnyElement markdown_chunk(const theme::Palette& p, const MdMarkdown& m, std::string id,
                          decltype(ui::MarkdownStyle::on_link) on_link) {
  ui::MarkdownStyle st;
  st.on_link = std::move(on_link);
  st.text = p.text;
  st.muted = p.muted_text;
  st.link = p.accent;
  st.code_background = p.hover;
  st.border = p.border;
  // The same size that rows_block() asks for its lines.
  st.font_size = 14;
  // A column, so that the Markdown takes the reading width rather than the
  // width its words would have on one line.
  Div d = div();
  d.id(std::move(id)).flex_col().child(ui::markdown(m.source, st));
  return d;
}

AnyElement heading_block(const MdHeading& h, std::string id, const LineOf& line,
                         const HeadingLook& look) {
  // A level of 0 is drawn as 1 and a level of 9 as 6, which keeps the index into the six sizes in
  // range.
  unsigned level = std::clamp<unsigned>(h.level, 1, 6);
  float size = look.sizes[level - 1];
  Div d = div();
  d.id(id)
      .pt(px(level <= 2 ? look.top_high : look.top_low))
      .font_weight(600)
      .child(line(h.text, h.spans, id + "-text", size));
  return d;
}

AnyElement rows_block(const theme::Palette& p, const MdRows& rows, std::string id,
                      const LineOf& line) {
  Div d = div();
  d.id(id).flex_col().gap(rems(0.25f));
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    const MdRow& row = rows.rows[i];
    // The reading tests look lines up by these ids, such as "b0-row-0-text" for the first row of
    // block b0.
    std::string row_id = id + "-row-" + std::to_string(i);
    Div r = div();
    r.id(row_id).flex_row().gap(rems(0.375f)).pl(px(18 * static_cast<float>(row.indent)));
    // A row without a marker gets no marker column, so its text starts right at the indent.
    if (!row.marker.empty())
      r.child(div()
                  .text_color(p.muted_text)
                  .text_size(px(14))
                  .flex_shrink_0()
                  .min_w(px(14))
                  .child(text(row.marker)));
    r.child(div().flex_1().min_w(px(0)).child(line(row.text, row.spans, row_id + "-text", 14)));
    d.child(std::move(r));
  }
  return d;
}

Div callout_frame(const theme::Palette& p, const MdCallout& c, const std::string& id, bool open,
                  std::function<void(ui::EventContext&)> toggle) {
  // One colour serves the border and the head, and at a tenth of its alpha the background.
  Hsla color = callout_color(c.kind, p);
  Div box = div();
  box.id(id)
      .flex_col()
      .gap(rems(0.25f))
      .px_(rems(0.75f))
      .py(rems(0.5f))
      .rounded(6)
      .border_l(3)
      .border_color(color)
      .bg(color.alpha(color.a * 0.1f));
  Div head = div();
  head.id(id + "-title")
      .flex_row()
      .items_center()
      .gap(rems(0.375f))
      .text_color(color)
      .font_weight(600)
      .text_size(px(14));
  head.child(div().w(px(16)).flex_shrink_0().child(text(callout_icon(c.kind))))
      .child(div().flex_1().min_w(px(0)).child(text(c.title)));
  // A fold of ' ' marks a callout that cannot fold: it gets no arrow, pointer or click handler.
  // `open` matters only to the arrow.
  if (c.fold != ' ') {
    head.cursor(ui::Cursor::Pointer)
        .child(div()
                   .text_size(rems(0.75f))
                   .text_color(p.muted_text)
                   .child(text(open ? "\u25be" : "\u25b8")));
    head.on_click([toggle](const ui::ClickEvent&, ui::EventContext& ecx) {
      // Stopped before the toggle runs, so that the click does not also reach handlers on the
      // elements around the head.
      ecx.stop_propagation();
      if (toggle) toggle(ecx);
    });
  }
  box.child(std::move(head));
  return box;
}

}  // namespace desktop::vault
