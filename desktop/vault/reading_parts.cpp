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
                       const SpanClick& click, const SpanFaded& faded) {
  std::vector<size_t> cuts{0, s.size()};
  for (const MdSpan& sp : spans) {
    cuts.push_back(std::min(sp.start, s.size()));
    cuts.push_back(std::min(sp.end, s.size()));
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  struct Piece {
    size_t a, b;
    ui::TextRun run;
    const MdSpanKind* link = nullptr;
  };
  std::vector<Piece> pieces;
  bool clickable = false;
  for (size_t k = 0; k + 1 < cuts.size(); ++k) {
    Piece pc{cuts[k], cuts[k + 1], {}, nullptr};
    pc.run.length = pc.b - pc.a;
    for (const MdSpan& sp : spans) {
      if (sp.start > pc.a || sp.end < pc.b || sp.start == sp.end) continue;
      switch (sp.kind.kind) {
        case MdSpanKind::Bold:
          pc.run.font_weight = 700;
          break;
        case MdSpanKind::Italic:
          pc.run.font_style = ui::FontStyle::Italic;
          break;
        case MdSpanKind::Strike:
          pc.run.strikethrough = true;
          break;
        case MdSpanKind::Code:
          pc.run.font_family = "monospace";
          pc.run.background = p.hover;
          break;
        case MdSpanKind::Highlight:
          pc.run.background = p.warning_text.alpha(0.3f);
          break;
        case MdSpanKind::UrlLink:
        case MdSpanKind::WikiLink:
        case MdSpanKind::Tag: {
          bool dim = faded && sp.kind.kind == MdSpanKind::WikiLink && faded(sp.kind);
          pc.run.color = dim ? p.accent.alpha(0.55f) : p.accent;
          pc.run.underline = sp.kind.kind != MdSpanKind::Tag;
          pc.link = &sp.kind;
          clickable = true;
          break;
        }
      }
    }
    pieces.push_back(pc);
  }
  Div line = div();
  std::string line_id = id;
  line.id(std::move(id)).text_size(px(size)).text_color(p.text);
  if (!clickable) {
    std::vector<ui::TextRun> runs;
    for (const Piece& pc : pieces) runs.push_back(pc.run);
    line.child(ui::styled_text(s, std::move(runs)));
    return line;
  }
  line.flex_row().flex_wrap();
  size_t n = 0;
  for (const Piece& pc : pieces) {
    auto piece = ui::styled_text(s.substr(pc.a, pc.b - pc.a), {pc.run});
    if (!pc.link) {
      line.child(std::move(piece));
      continue;
    }
    MdSpanKind k = *pc.link;
    Div hit = div();
    hit.id(line_id + "-link-" + std::to_string(n++))
        .cursor(ui::Cursor::Pointer)
        .child(std::move(piece));
    hit.on_click([k, click](const ui::ClickEvent& e, ui::EventContext& ecx) {
      ecx.stop_propagation();
      bool split = !e.keyboard && (e.up.modifiers.ctrl || e.up.modifiers.platform);
      if (click) click(k, split, ecx);
    });
    line.child(std::move(hit));
  }
  return line;
}

AnyElement markdown_chunk(const theme::Palette& p, const MdMarkdown& m, std::string id) {
  ui::MarkdownStyle st;
  st.text = p.text;
  st.muted = p.muted_text;
  st.link = p.accent;
  st.code_background = p.hover;
  st.border = p.border;
  st.font_size = 14;
  Div d = div();
  d.id(std::move(id)).child(ui::markdown(m.source, st));
  return d;
}

AnyElement heading_block(const MdHeading& h, std::string id, const LineOf& line) {
  static constexpr float kSizes[] = {26, 21, 18, 16, 15, 14};
  float size = kSizes[std::clamp<unsigned>(h.level, 1, 6) - 1];
  Div d = div();
  d.id(id).pt(px(size * 0.5f)).font_weight(650).child(line(h.text, h.spans, id + "-text", size));
  return d;
}

AnyElement rows_block(const theme::Palette& p, const MdRows& rows, std::string id,
                      const LineOf& line) {
  Div d = div();
  d.id(id).flex_col().gap(px(2));
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    const MdRow& row = rows.rows[i];
    std::string row_id = id + "-row-" + std::to_string(i);
    Div r = div();
    r.id(row_id).flex_row().gap(rems(0.375f)).pl(rems(1.25f * static_cast<float>(row.indent)));
    if (!row.marker.empty())
      r.child(
          div().text_color(p.muted_text).text_size(px(14)).flex_shrink_0().child(text(row.marker)));
    r.child(div().flex_1().min_w(px(0)).child(line(row.text, row.spans, row_id + "-text", 14)));
    d.child(std::move(r));
  }
  return d;
}

Div callout_frame(const theme::Palette& p, const MdCallout& c, const std::string& id, bool open,
                  std::function<void(ui::EventContext&)> toggle) {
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
      .bg(color.alpha(0.08f));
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
  if (c.fold != ' ') {
    head.cursor(ui::Cursor::Pointer)
        .child(div()
                   .text_size(rems(0.75f))
                   .text_color(p.muted_text)
                   .child(text(open ? "\u25be" : "\u25b8")));
    head.on_click([toggle](const ui::ClickEvent&, ui::EventContext& ecx) {
      ecx.stop_propagation();
      if (toggle) toggle(ecx);
    });
  }
  box.child(std::move(head));
  return box;
}

}  // namespace desktop::vault
