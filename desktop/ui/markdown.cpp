/*
 * Draws Markdown as a tree of elements, in two stages. The first runs cmark-gfm and copies its
 * tree into a MarkdownDoc, which holds no look; the second walks that document with a style and
 * builds the elements. Blocks nest through mutual recursion in both stages, and inline text is
 * kept flat, as one string with spans over it. The memo keeps parsed documents by their source and
 * drops the one unused for longest, while the elements are built anew at each call.
 */
#include "desktop/ui/markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "desktop/ui/clipboard.h"

namespace desktop::ui {

// The parsed source: blocks and their inline spans, with what each span is
// (code, emphasis, a link...) and no look yet, so that one parse serves
// every style it is drawn in.
struct MarkdownDoc {
  // Spans have no start of their own: they follow each other from the beginning of the text, and
  // their lengths, in bytes, add up to its size. Text is to be added through add(), which keeps
  // this so.
  struct Span {
    size_t length = 0;
    bool code = false, italic = false, bold = false, link = false, strike = false, image = false;
    std::string url;  // a link's target
  };
  struct Inline {
    std::string text;
    std::vector<Span> spans;
  };
  struct Block;
  struct Item {
    std::string marker;
    std::vector<Block> blocks;
  };
  struct Row {
    bool header = false;
    std::vector<Inline> cells;
  };
  struct Block {
    // The kind decides which of the fields below are filled; the others keep their defaults.
    enum class Kind { Paragraph, Heading, Code, Html, Rule, Quote, List, Table };
    Kind kind = Kind::Paragraph;
    int level = 1;                   // Heading
    Inline text;                     // Paragraph, Heading
    std::vector<std::string> lines;  // Code; Html: its one text
    std::vector<Block> blocks;       // Quote
    std::vector<Item> items;         // List
    std::vector<Row> rows;           // Table
  };
  std::vector<Block> blocks;
};

namespace {

using Doc = MarkdownDoc;
using Span = Doc::Span;
using Block = Doc::Block;

// The links a click opens in the browser.
bool web_link(std::string_view url) {
  auto starts = [&](std::string_view p) {
    if (url.size() < p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != p[i]) return false;
    return true;
  };
  return starts("http://") || starts("https://") || starts("mailto:");
}

// The table, strikethrough and task list extensions get their node types when they are registered,
// not as constants, so they can't be case labels in a switch. They are told apart by name instead.
const char* type_of(cmark_node* n) {
  return cmark_node_get_type_string(n);
}
bool is(cmark_node* n, const char* t) {
  return std::strcmp(type_of(n), t) == 0;
}
// cmark returns null for a node without literal text; a std::string can't be built from that, so
// it becomes an empty one.
std::string literal(cmark_node* n) {
  const char* l = cmark_node_get_literal(n);
  return l ? l : "";
}

// Empty text adds no span, so no run of length zero reaches the drawing. Whatever length `what`
// came with is replaced.
void add(Doc::Inline& out, std::string_view t, Span what) {
  if (t.empty()) return;
  out.text += t;
  what.length = t.size();
  out.spans.push_back(what);
}

// `what` is the look gathered from the enclosing nodes, and each node adds its own to a copy, so
// siblings are not affected. For "**a *b***" the result is "a b" with two spans: "a " bold, then
// "b" bold and italic.
void inlines(cmark_node* parent, Doc::Inline& out, Span what) {
  for (cmark_node* n = cmark_node_first_child(parent); n; n = cmark_node_next(n)) {
    Span inner = what;
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_HTML_INLINE:
        add(out, literal(n), what);
        break;
      case CMARK_NODE_SOFTBREAK:
        add(out, " ", what);
        break;
      case CMARK_NODE_LINEBREAK:
        // U+2028 is the Unicode line separator: it breaks the line while the text stays one
        // string. It takes three bytes in UTF-8, and the span's length counts them all.
        add(out, "\u2028", what);
        break;
      case CMARK_NODE_CODE:
        inner.code = true;
        add(out, literal(n), inner);
        break;
      case CMARK_NODE_EMPH:
        inner.italic = true;
        inlines(n, out, inner);
        break;
      case CMARK_NODE_STRONG:
        inner.bold = true;
        inlines(n, out, inner);
        break;
      case CMARK_NODE_LINK: {
        inner.link = true;
        const char* url = cmark_node_get_url(n);
        inner.url = url ? url : "";
        inlines(n, out, inner);
        break;
      }
      case CMARK_NODE_IMAGE: {
        // Pictures are named, not fetched.
        inner.image = true;
        // The description is gathered apart and only its text is used, so looks inside it are
        // lost: "a *b*" becomes "[a b]" in one span. An image inside a link still keeps the link,
        // which is in `inner` already.
        Doc::Inline alt;
        inlines(n, alt, inner);
        add(out, alt.text.empty() ? "[image]" : "[" + alt.text + "]", inner);
        break;
      }
      // A node of a type not listed adds nothing itself, but its children are still walked, so its
      // text is not lost.
      default:
        if (is(n, "strikethrough")) inner.strike = true;
        inlines(n, out, inner);
    }
  }
}

std::vector<Block> parse_blocks(cmark_node* parent);

std::optional<Block> parse_block(cmark_node* n) {
  Block b;
  switch (cmark_node_get_type(n)) {
    case CMARK_NODE_PARAGRAPH:
      inlines(n, b.text, {});
      return b;
    case CMARK_NODE_HEADING:
      b.kind = Block::Kind::Heading;
      // Builder uses level - 1 as an index into arrays of six, so the level has to stay within 1
      // to 6.
      b.level = std::clamp(cmark_node_get_heading_level(n), 1, 6);
      inlines(n, b.text, {});
      return b;
    case CMARK_NODE_CODE_BLOCK: {
      b.kind = Block::Kind::Code;
      std::string code = literal(n);
      // cmark ends a code block's text with a newline. Without this, "a\nb\n" would give a third,
      // empty line after "a" and "b". Just one is removed, so blank lines at the end of the code
      // stay.
      if (!code.empty() && code.back() == '\n') code.pop_back();
      size_t start = 0;
      // The last piece is added before the loop ends, so even empty code gives one empty line.
      while (true) {
        size_t nl = code.find('\n', start);
        b.lines.push_back(
            code.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
      return b;
    }
    case CMARK_NODE_HTML_BLOCK:
      b.kind = Block::Kind::Html;
      b.lines.push_back(literal(n));
      return b;
    case CMARK_NODE_THEMATIC_BREAK:
      b.kind = Block::Kind::Rule;
      return b;
    case CMARK_NODE_BLOCK_QUOTE:
      b.kind = Block::Kind::Quote;
      b.blocks = parse_blocks(n);
      return b;
    case CMARK_NODE_LIST: {
      b.kind = Block::Kind::List;
      bool ordered = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
      int number = cmark_node_get_list_start(n);
      for (cmark_node* item = cmark_node_first_child(n); item; item = cmark_node_next(item)) {
        Doc::Item it;
        // The number goes up for each item of an ordered list, from the list's own start: one that
        // starts at 3 gives "3.", "4.". A task's box then replaces the marker, but its number is
        // still used up.
        it.marker = ordered ? std::to_string(number++) + "." : "\u2022";
        if (is(item, "tasklist"))
          it.marker = cmark_gfm_extensions_get_tasklist_item_checked(item) ? "\u2611" : "\u2610";
        it.blocks = parse_blocks(item);
        b.items.push_back(std::move(it));
      }
      return b;
    }
    default:
      if (is(n, "table")) {
        b.kind = Block::Kind::Table;
        for (cmark_node* row = cmark_node_first_child(n); row; row = cmark_node_next(row)) {
          Doc::Row r;
          r.header = cmark_gfm_extensions_get_table_row_is_header(row);
          for (cmark_node* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell)) {
            Doc::Inline in;
            inlines(cell, in, {});
            r.cells.push_back(std::move(in));
          }
          b.rows.push_back(std::move(r));
        }
        return b;
      }
      // A block of an unknown kind is left out together with all that is in it; parse_blocks
      // passes over the empty result.
      return std::nullopt;
  }
}

std::vector<Block> parse_blocks(cmark_node* parent) {
  std::vector<Block> out;
  for (cmark_node* n = cmark_node_first_child(parent); n; n = cmark_node_next(n))
    if (auto b = parse_block(n)) out.push_back(std::move(*b));
  return out;
}

// The document owns copies of all its strings, so the cmark tree and the parser can be freed on
// return while the document is kept and shared.
std::shared_ptr<const Doc> parse(std::string_view source) {
  static std::once_flag once;
  // The extensions must be registered before they can be found by name below. The flag makes this
  // happen once, also when several threads parse at the same time.
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
  std::unique_ptr<cmark_parser, void (*)(cmark_parser*)> parser(cmark_parser_new(CMARK_OPT_DEFAULT),
                                                                cmark_parser_free);
  for (const char* name : {"table", "strikethrough", "tasklist", "autolink"})
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser.get(), ext);
  cmark_parser_feed(parser.get(), source.data(), source.size());
  std::unique_ptr<cmark_node, void (*)(cmark_node*)> root(cmark_parser_finish(parser.get()),
                                                          cmark_node_free);
  auto doc = std::make_shared<Doc>();
  doc->blocks = parse_blocks(root.get());
  return doc;
}

// Holds the style by reference, so the style has to outlive the builder. Anything needed later, at
// a click, must be copied out of it.
class Builder {
 public:
  explicit Builder(const MarkdownStyle& s) : s_(s) {}

  AnyElement styled(const Doc::Inline& in, TextRun base) {
    std::vector<TextRun> runs;
    runs.reserve(in.spans.size());
    // Web links open in the browser, as they do elsewhere in the program,
    // unless the caller takes them; the caller may take others too. One
    // range per link, however many looks its text has.
    std::vector<std::pair<size_t, size_t>> ranges;
    std::vector<std::string> urls;
    size_t at = 0;
    for (const Span& sp : in.spans) {
      if (sp.link && (web_link(sp.url) || s_.on_link)) {
        // "[a **b**](u)" has two spans, "a " and "b", which join into one range from 0 to 3. Spans
        // join only when they touch and share a target, so the same link further on in the text
        // gets a range of its own.
        if (!urls.empty() && urls.back() == sp.url && ranges.back().second == at) {
          ranges.back().second = at + sp.length;
        } else {
          ranges.emplace_back(at, at + sp.length);
          urls.push_back(sp.url);
        }
      }
      at += sp.length;
      TextRun r = base;
      r.length = sp.length;
      if (sp.code) {
        r.font_family = s_.mono_family;
        r.background = s_.code_background;
      }
      if (sp.italic) r.font_style = FontStyle::Italic;
      if (sp.bold) r.font_weight = 700;
      if (sp.link) {
        r.color = s_.link;
        r.underline = true;
      }
      if (sp.strike) r.strikethrough = true;
      // Comes after the link's colour on purpose: an image inside a link is drawn muted but keeps
      // the underline.
      if (sp.image) r.color = s_.muted;
      runs.push_back(std::move(r));
    }
    TextElement t = styled_text(in.text, std::move(runs));
    // The handler owns copies of the targets and of the caller's callback, because it runs on a
    // click, when the builder and perhaps the style are gone.
    if (!ranges.empty())
      t.on_range_click(std::move(ranges),
                       [urls, take = s_.on_link](size_t i, const ClickEvent& e, EventContext& ecx) {
                         if (i >= urls.size()) return;
                         // The callback comes first, and true from it ends the matter. On false a
                         // web link still opens in the browser, while any other target does
                         // nothing.
                         if (take && take(urls[i], e, ecx)) return;
                         if (web_link(urls[i])) open_url(urls[i]);
                       });
    return t;
  }

  AnyElement text_block(const Doc::Inline& in, const char* id, float size, float weight) {
    TextRun base;
    if (weight != 400) base.font_weight = weight;
    Div d = div();
    d.id(id).text_size(px(size)).child(styled(in, base));
    return d;
  }

  std::vector<AnyElement> blocks(const std::vector<Block>& in) {
    std::vector<AnyElement> out;
    out.reserve(in.size());
    for (const Block& b : in) out.push_back(block(b));
    return out;
  }

  AnyElement block(const Block& b) {
    switch (b.kind) {
      case Block::Kind::Paragraph:
        return text_block(b.text, "md-p", s_.font_size, 400);
      case Block::Kind::Heading: {
        // Both arrays are indexed by level - 1: with a font size of 20, a level 2 heading is drawn
        // at 27.
        static const float scale[] = {1.6f, 1.35f, 1.2f, 1.1f, 1.0f, 0.95f};
        static const char* ids[] = {"md-h1", "md-h2", "md-h3", "md-h4", "md-h5", "md-h6"};
        return text_block(b.text, ids[b.level - 1], s_.font_size * scale[b.level - 1], 700);
      }
      case Block::Kind::Code: {
        Div d = div();
        d.id("md-code")
            .p(px(8))
            .rounded(4)
            .bg(s_.code_background)
            .font_family(s_.mono_family)
            .whitespace_nowrap()
            .overflow_hidden()
            .flex_col();
        for (const auto& line : b.lines) d.child(text(line));
        return d;
      }
      case Block::Kind::Html: {
        Div d = div();
        // Raw HTML is shown as its source text, not interpreted. front() relies on parse_block
        // always storing one string for this kind.
        d.id("md-html").text_color(s_.muted).child(text(b.lines.front()));
        return d;
      }
      case Block::Kind::Rule: {
        Div d = div();
        d.id("md-rule").h(px(1)).bg(s_.border);
        return d;
      }
      case Block::Kind::Quote: {
        Div d = div();
        d.id("md-quote")
            .flex_col()
            .gap(px(s_.block_gap))
            .border_l(3)
            .border_color(s_.border)
            .pl(px(10))
            .text_color(s_.muted)
            .children_from(blocks(b.blocks));
        return d;
      }
      case Block::Kind::List: {
        Div list = div();
        list.id("md-list").flex_col().gap(px(4));
        for (const auto& item : b.items)
          list.child(div()
                         .id("md-item")
                         .flex_row()
                         .gap(px(6))
                         .child(div().flex_shrink_0().min_w(px(14)).text_color(s_.muted).child(
                             text(item.marker)))
                         // Grows from its words' width (not from nothing), so that a
                         // list measured for its widest line gets its text's width.
                         .child(div()
                                    .flex_col()
                                    .flex_grow()
                                    .flex_shrink()
                                    .min_w(px(0))
                                    .gap(px(4))
                                    .children_from(blocks(item.blocks))));
        return list;
      }
      case Block::Kind::Table: {
        Div table = div();
        table.id("md-table").flex_col().border(1).border_color(s_.border).rounded(4);
        for (const auto& row : b.rows) {
          Div r = div();
          r.id("md-row").flex_row().border_b(1).border_color(s_.border);
          TextRun base;
          // The weight is set on the base run that every span of the cell starts from, so links
          // and code in a header cell are bold too.
          if (row.header) base.font_weight = 700;
          for (const auto& cell : row.cells)
            r.child(div().id("md-cell").flex_1().px_(px(6)).py(px(3)).child(styled(cell, base)));
          table.child(std::move(r));
        }
        return table;
      }
    }
    return AnyElement();
  }

 private:
  const MarkdownStyle& s_;
};

// The colour and size set here are the defaults for all the text below; runs name a colour only
// for links and images, and quotes and HTML blocks set their own.
AnyElement build(const Doc& doc, const MarkdownStyle& style) {
  Builder b(style);
  Div root = div();
  root.id("markdown")
      .selectable_text()
      .flex_col()
      .gap(px(style.block_gap))
      .text_color(style.text)
      .text_size(px(style.font_size))
      .children_from(b.blocks(doc.blocks));
  return root;
}

}  // namespace

// Parses at every call; for text that is drawn again and again, MarkdownMemo spares that work.
AnyElement markdown(std::string_view source, const MarkdownStyle& style) {
  return build(*parse(source), style);
}

// At least one entry is needed: with a capacity of 0 the first call would try to drop the oldest
// from an empty order.
MarkdownMemo::MarkdownMemo(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}
MarkdownMemo::~MarkdownMemo() = default;

// The key is the source alone, as the document holds no look, so a change of style needs no new
// parse. With room for two, after A, B and A again, a new C pushes out B.
AnyElement MarkdownMemo::element(std::string_view source, const MarkdownStyle& style) {
  std::string key(source);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    ++parses_;
    if (entries_.size() >= capacity_) {
      // Copied, since the pointer leads to the key inside the very entry that is about to be
      // erased.
      std::string oldest = *order_.back();
      order_.pop_back();
      entries_.erase(oldest);
    }
    it = entries_.emplace(std::move(key), Entry{parse(source), {}}).first;
    // The map's nodes stay put, so the order can point at their keys.
    order_.push_front(&it->first);
    // Set only now because the place in the order exists only after the push, and the push needs
    // the key's final address in the map.
    it->second.place = order_.begin();
  } else {
    // Moves the list node itself to the front, so the stored `place` stays valid and need not be
    // set again.
    order_.splice(order_.begin(), order_, it->second.place);
  }
  return build(*it->second.doc, style);
}

}  // namespace desktop::ui
