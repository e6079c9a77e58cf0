#include "desktop/ui/markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace desktop::ui {
namespace {

struct Span {
  std::string text;
  TextRun run;
};

// Inline content gathered into one text with runs.
struct Inline {
  std::string text;
  std::vector<TextRun> runs;
  void add(std::string_view t, const TextRun& style) {
    if (t.empty()) return;
    text += t;
    TextRun r = style;
    r.length = t.size();
    runs.push_back(r);
  }
};

const char* type_of(cmark_node* n) {
  return cmark_node_get_type_string(n);
}
bool is(cmark_node* n, const char* t) {
  return std::strcmp(type_of(n), t) == 0;
}
std::string literal(cmark_node* n) {
  const char* l = cmark_node_get_literal(n);
  return l ? l : "";
}

class Builder {
 public:
  explicit Builder(const MarkdownStyle& s) : s_(s) {}

  void inlines(cmark_node* parent, Inline& out, TextRun style) {
    for (cmark_node* n = cmark_node_first_child(parent); n; n = cmark_node_next(n)) {
      switch (cmark_node_get_type(n)) {
        case CMARK_NODE_TEXT:
          out.add(literal(n), style);
          break;
        case CMARK_NODE_SOFTBREAK:
          out.add(" ", style);
          break;
        case CMARK_NODE_LINEBREAK:
          out.add("\u2028", style);
          break;
        case CMARK_NODE_CODE: {
          TextRun r = style;
          r.font_family = s_.mono_family;
          r.background = s_.code_background;
          out.add(literal(n), r);
          break;
        }
        case CMARK_NODE_HTML_INLINE:
          out.add(literal(n), style);
          break;
        case CMARK_NODE_EMPH: {
          TextRun r = style;
          r.font_style = FontStyle::Italic;
          inlines(n, out, r);
          break;
        }
        case CMARK_NODE_STRONG: {
          TextRun r = style;
          r.font_weight = 700;
          inlines(n, out, r);
          break;
        }
        case CMARK_NODE_LINK: {
          TextRun r = style;
          r.color = s_.link;
          r.underline = true;
          inlines(n, out, r);
          break;
        }
        case CMARK_NODE_IMAGE: {
          // Pictures are named, not fetched.
          TextRun r = style;
          r.color = s_.muted;
          Inline alt;
          inlines(n, alt, r);
          out.add(alt.text.empty() ? "[image]" : "[" + alt.text + "]", r);
          break;
        }
        default:
          if (is(n, "strikethrough")) {
            TextRun r = style;
            r.strikethrough = true;
            inlines(n, out, r);
          } else {
            inlines(n, out, style);
          }
      }
    }
  }

  AnyElement text_block(cmark_node* n, const char* id, float size, float weight) {
    Inline in;
    TextRun base;
    if (weight != 400) base.font_weight = weight;
    inlines(n, in, base);
    Div d = div();
    d.id(id).text_size(px(size)).child(styled_text(std::move(in.text), std::move(in.runs)));
    return d;
  }

  std::vector<AnyElement> blocks(cmark_node* parent) {
    std::vector<AnyElement> out;
    for (cmark_node* n = cmark_node_first_child(parent); n; n = cmark_node_next(n))
      if (auto e = block(n)) out.push_back(std::move(e));
    return out;
  }

  AnyElement column(const char* id, std::vector<AnyElement> children, float gap) {
    Div d = div();
    d.id(id).flex_col().gap(px(gap)).children_from(std::move(children));
    return d;
  }

  AnyElement block(cmark_node* n) {
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_PARAGRAPH:
        return text_block(n, "md-p", s_.font_size, 400);
      case CMARK_NODE_HEADING: {
        int level = std::clamp(cmark_node_get_heading_level(n), 1, 6);
        static const float scale[] = {1.6f, 1.35f, 1.2f, 1.1f, 1.0f, 0.95f};
        static const char* ids[] = {"md-h1", "md-h2", "md-h3", "md-h4", "md-h5", "md-h6"};
        return text_block(n, ids[level - 1], s_.font_size * scale[level - 1], 700);
      }
      case CMARK_NODE_CODE_BLOCK: {
        std::string code = literal(n);
        if (!code.empty() && code.back() == '\n') code.pop_back();
        Div d = div();
        d.id("md-code")
            .p(px(8))
            .rounded(4)
            .bg(s_.code_background)
            .font_family(s_.mono_family)
            .whitespace_nowrap()
            .overflow_hidden()
            .flex_col();
        size_t start = 0;
        while (true) {
          size_t nl = code.find('\n', start);
          d.child(
              text(code.substr(start, nl == std::string::npos ? std::string::npos : nl - start)));
          if (nl == std::string::npos) break;
          start = nl + 1;
        }
        return d;
      }
      case CMARK_NODE_HTML_BLOCK: {
        Div d = div();
        d.id("md-html").text_color(s_.muted).child(text(literal(n)));
        return d;
      }
      case CMARK_NODE_THEMATIC_BREAK: {
        Div d = div();
        d.id("md-rule").h(px(1)).bg(s_.border);
        return d;
      }
      case CMARK_NODE_BLOCK_QUOTE: {
        Div d = div();
        d.id("md-quote")
            .flex_col()
            .gap(px(s_.block_gap))
            .border_l(3)
            .border_color(s_.border)
            .pl(px(10))
            .text_color(s_.muted)
            .children_from(blocks(n));
        return d;
      }
      case CMARK_NODE_LIST: {
        bool ordered = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
        int number = cmark_node_get_list_start(n);
        Div list = div();
        list.id("md-list").flex_col().gap(px(4));
        for (cmark_node* item = cmark_node_first_child(n); item; item = cmark_node_next(item)) {
          std::string marker = ordered ? std::to_string(number++) + "." : "\u2022";
          if (is(item, "tasklist"))
            marker = cmark_gfm_extensions_get_tasklist_item_checked(item) ? "\u2611" : "\u2610";
          list.child(div()
                         .id("md-item")
                         .flex_row()
                         .gap(px(6))
                         .child(div().flex_shrink_0().min_w(px(14)).text_color(s_.muted).child(
                             text(marker)))
                         .child(div().flex_col().flex_1().gap(px(4)).children_from(blocks(item))));
        }
        return list;
      }
      default:
        if (is(n, "table")) {
          Div table = div();
          table.id("md-table").flex_col().border(1).border_color(s_.border).rounded(4);
          for (cmark_node* row = cmark_node_first_child(n); row; row = cmark_node_next(row)) {
            bool header = cmark_gfm_extensions_get_table_row_is_header(row);
            Div r = div();
            r.id("md-row").flex_row().border_b(1).border_color(s_.border);
            for (cmark_node* cell = cmark_node_first_child(row); cell;
                 cell = cmark_node_next(cell)) {
              Inline in;
              TextRun base;
              if (header) base.font_weight = 700;
              inlines(cell, in, base);
              r.child(div().id("md-cell").flex_1().px_(px(6)).py(px(3)).child(
                  styled_text(std::move(in.text), std::move(in.runs))));
            }
            table.child(std::move(r));
          }
          return table;
        }
        return AnyElement();
    }
  }

 private:
  const MarkdownStyle& s_;
};

}  // namespace

AnyElement markdown(std::string_view source, const MarkdownStyle& style) {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
  std::unique_ptr<cmark_parser, void (*)(cmark_parser*)> parser(cmark_parser_new(CMARK_OPT_DEFAULT),
                                                                cmark_parser_free);
  for (const char* name : {"table", "strikethrough", "tasklist", "autolink"})
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser.get(), ext);
  cmark_parser_feed(parser.get(), source.data(), source.size());
  std::unique_ptr<cmark_node, void (*)(cmark_node*)> doc(cmark_parser_finish(parser.get()),
                                                         cmark_node_free);
  Builder b(style);
  Div root = div();
  root.id("markdown")
      .selectable_text()
      .flex_col()
      .gap(px(style.block_gap))
      .text_color(style.text)
      .text_size(px(style.font_size))
      .children_from(b.blocks(doc.get()));
  return root;
}

}  // namespace desktop::ui
