#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/runes.h"
#include "qv/termmd/termmd.h"
#include "qv/termmd/wrap.h"

namespace qv::termmd {
namespace {

using node = cmark_node;

bool is(node* n, const char* type) {
  return std::strcmp(cmark_node_get_type_string(n), type) == 0;
}

// Literal text of a node with tabs as spaces (the input holds no other
// control characters by now).
std::string literal(node* n) {
  const char* l = cmark_node_get_literal(n);
  std::string s = l ? l : "";
  std::replace(s.begin(), s.end(), '\t', ' ');
  return s;
}

// The plain text under a node, for comparing a link's text with its address.
std::string plain(node* n) {
  std::string out;
  for (node* c = cmark_node_first_child(n); c; c = cmark_node_next(c)) {
    switch (cmark_node_get_type(c)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
      case CMARK_NODE_HTML_INLINE:
        out += literal(c);
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        out += ' ';
        break;
      default:
        out += plain(c);
    }
  }
  return out;
}

// An address shown beside its text unless it only repeats it (autolinks).
bool sameAddress(const std::string& text, const std::string& url) {
  return url == text || url == "http://" + text || url == "mailto:" + text;
}

std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// Inline nodes into spans; `on` is the style of the surrounding text. A code
// span inside strong, emphasis or link text breaks at spaces like other text.
void inlines(node* parent, const std::string& on, bool nested, std::vector<Span>& out) {
  for (node* n = cmark_node_first_child(parent); n; n = cmark_node_next(n)) {
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_HTML_INLINE:
        out.push_back({literal(n), on, false});
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        out.push_back({" ", on, false});
        break;
      case CMARK_NODE_CODE:
        if (auto t = literal(n); !t.empty()) out.push_back({t, on + sgr::yellow, !nested});
        break;
      case CMARK_NODE_EMPH:
        inlines(n, on + sgr::italic, true, out);
        break;
      case CMARK_NODE_STRONG:
        inlines(n, on + sgr::bold, true, out);
        break;
      case CMARK_NODE_IMAGE:
      case CMARK_NODE_LINK: {
        if (cmark_node_get_type(n) == CMARK_NODE_IMAGE) out.push_back({"!", on, false});
        const char* u = cmark_node_get_url(n);
        std::string url = u ? base::runes::printable(u) : "";
        inlines(n, on + sgr::underline, true, out);
        if (!url.empty() && !sameAddress(plain(n), url))
          out.push_back({" (" + url + ")", on + sgr::dim, false});
        break;
      }
      default:
        if (is(n, "strikethrough"))
          inlines(n, on + sgr::strike, true, out);
        else
          inlines(n, on, nested, out);
    }
  }
}

class Renderer {
 public:
  // `w` is the width left for text; `base` the style all text is drawn in;
  // a tight renderer (inside a list item) writes no blank lines.
  Renderer(const Options& o, const std::vector<std::string_view>& src, int w, std::string base,
           bool tight)
      : o_(o), src_(src), w_(w), base_(std::move(base)), tight_(tight) {}

  std::vector<std::string> out;

  void blocks(node* parent) {
    for (node* n = cmark_node_first_child(parent); n; n = cmark_node_next(n)) block(n);
  }

 private:
  const Options& o_;
  const std::vector<std::string_view>& src_;
  int w_;
  std::string base_;
  bool tight_;
  bool gap_ = false;  // a blank line is owed before the next line

  // Writes a line; blocks are separated by exactly one blank line ("").
  void emit(std::string line) {
    if (gap_ && !out.empty() && !tight_) out.emplace_back();
    gap_ = false;
    out.push_back(std::move(line));
  }
  void emitAll(std::vector<std::string> lines) {
    for (auto& l : lines) emit(std::move(l));
  }

  std::vector<Span> spansOf(node* n, const std::string& style) {
    std::vector<Span> s;
    inlines(n, base_ + style, false, s);
    return s;
  }

  void block(node* n) {
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_PARAGRAPH:
        emitAll(wrap(spansOf(n, ""), w_, o_.Color, "", ""));
        break;
      case CMARK_NODE_HEADING: {
        int level = cmark_node_get_heading_level(n);
        std::string style = level <= 2 ? std::string(sgr::bold) + sgr::cyan : sgr::bold;
        emitAll(wrap(spansOf(n, style), w_, o_.Color, "", ""));
        break;
      }
      case CMARK_NODE_CODE_BLOCK:
        code(literal(n));
        break;
      case CMARK_NODE_HTML_BLOCK: {
        // Raw HTML is shown as the text it is, as a paragraph.
        std::string t = literal(n);
        std::replace(t.begin(), t.end(), '\n', ' ');
        emitAll(wrap({{t, base_, false}}, w_, o_.Color, "", ""));
        break;
      }
      case CMARK_NODE_THEMATIC_BREAK: {
        std::string rule;
        for (int i = 0; i < std::min(w_, 40); ++i) rule += "\u2500";
        emit(paint(o_.Color, base_ + sgr::dim, rule));
        break;
      }
      case CMARK_NODE_BLOCK_QUOTE:
        quote(n);
        break;
      case CMARK_NODE_LIST:
        // Items of another kind straight after a list, with no blank line
        // between, read on as the same list.
        if (node* prev = cmark_node_previous(n);
            prev && cmark_node_get_type(prev) == CMARK_NODE_LIST && !blankBefore(n))
          gap_ = false;
        list(n);
        break;
      default:
        if (!is(n, "table")) {
          blocks(n);  // a container of blocks we do not draw ourselves
          return;
        }
        table(n);
    }
    gap_ = true;
  }

  void code(const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      if (nl == std::string::npos) nl = text.size();
      std::string line = rtrim(text.substr(start, nl - start));
      emit("  " + paint(o_.Color, base_ + sgr::yellow, line));
      start = nl + 1;
    }
  }

  void quote(node* n) {
    Renderer inner(o_, src_, w_ - 2, base_ + sgr::dim, tight_);
    inner.blocks(n);
    const std::string bar = paint(o_.Color, sgr::dim, "\u2502");
    for (auto& l : inner.out) emit(l.empty() ? bar : bar + " " + l);
    gap_ = true;
  }

  // Whether the source line before the node's first line is blank.
  bool blankBefore(node* n) const {
    int line = cmark_node_get_start_line(n);
    if (line < 2 || static_cast<size_t>(line - 1) > src_.size()) return true;
    std::string_view before = src_[line - 2];
    return before.find_first_not_of(" \t>") == std::string_view::npos;
  }

  // A numbered item's marker as written in the source ("3." stays "3."
  // even where the list counts from 1).
  std::string numberAsWritten(node* item, int fallback, char delim) {
    int line = cmark_node_get_start_line(item), col = cmark_node_get_start_column(item);
    if (line >= 1 && static_cast<size_t>(line) <= src_.size() && col >= 1) {
      std::string_view s = src_[line - 1];
      size_t i = static_cast<size_t>(col - 1);
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
      size_t j = i;
      while (j < s.size() && j - i < 9 && s[j] >= '0' && s[j] <= '9') ++j;
      if (j > i && j < s.size() && (s[j] == '.' || s[j] == ')'))
        return std::string(s.substr(i, j - i + 1));
    }
    return std::to_string(fallback) + delim;
  }

  void list(node* n) {
    bool ordered = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
    char delim = cmark_node_get_list_delim(n) == CMARK_PAREN_DELIM ? ')' : '.';
    int number = cmark_node_get_list_start(n);
    for (node* item = cmark_node_first_child(n); item; item = cmark_node_next(item), ++number) {
      std::string marker = ordered ? numberAsWritten(item, number, delim) : "\u2022";
      if (is(item, "tasklist"))
        marker += cmark_gfm_extensions_get_tasklist_item_checked(item) ? " [x]" : " [ ]";
      const std::string first = paint(o_.Color, sgr::cyan, marker) + " ";
      const std::string rest(Width(marker) + 1, ' ');
      const int width = w_ - (Width(marker) + 1);
      // The item's first paragraph follows its marker; everything else in
      // the item lines up under that paragraph's text.
      node* c = cmark_node_first_child(item);
      if (c && cmark_node_get_type(c) == CMARK_NODE_PARAGRAPH) {
        emitAll(wrap(spansOf(c, ""), width, o_.Color, first, rest));
        c = cmark_node_next(c);
      } else {
        emit(rtrim(first));
      }
      Renderer inner(o_, src_, width, base_, true);
      for (; c; c = cmark_node_next(c)) inner.block(c);
      for (auto& l : inner.out) emit(rest + l);
    }
  }

  void table(node* n) {
    std::vector<std::vector<std::string>> rows;
    std::vector<int> widths;
    size_t header = 0;
    for (node* row = cmark_node_first_child(n); row; row = cmark_node_next(row)) {
      bool head = cmark_gfm_extensions_get_table_row_is_header(row);
      if (head) ++header;
      auto& cells = rows.emplace_back();
      for (node* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell)) {
        cells.push_back(oneLine(spansOf(cell, head ? sgr::bold : ""), o_.Color));
        if (widths.size() < cells.size()) widths.push_back(0);
        widths[cells.size() - 1] = std::max(widths[cells.size() - 1], Width(cells.back()));
      }
    }
    auto line = [&](const std::vector<std::string>& cells) {
      std::string l;
      for (size_t i = 0; i < cells.size(); ++i) {
        if (i) l += "  ";
        l += cells[i];
        if (i + 1 < cells.size()) l += std::string(widths[i] - Width(cells[i]), ' ');
      }
      return rtrim(l);
    };
    for (size_t r = 0; r < rows.size(); ++r) {
      emit(line(rows[r]));
      if (r + 1 == header) {
        std::vector<std::string> rule;
        for (int w : widths) {
          std::string d;
          for (int i = 0; i < w; ++i) d += "\u2500";
          rule.push_back(paint(o_.Color, base_ + sgr::dim, d));
        }
        emit(line(rule));
      }
    }
  }
};

cmark_node* parse(const std::string& text) {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
  std::unique_ptr<cmark_parser, void (*)(cmark_parser*)> parser(cmark_parser_new(CMARK_OPT_DEFAULT),
                                                                cmark_parser_free);
  for (const char* name : {"table", "strikethrough", "tasklist", "autolink"})
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser.get(), ext);
  cmark_parser_feed(parser.get(), text.data(), text.size());
  return cmark_parser_finish(parser.get());
}

}  // namespace

std::string Render(std::string_view text, const Options& o) {
  // Only our own sequences reach the terminal: the input's control
  // characters go (carriage returns too), keeping line feeds and tabs for
  // the block structure.
  const std::string clean = base::runes::printable(text, true);
  std::vector<std::string_view> src;
  for (size_t start = 0; start <= clean.size();) {
    size_t nl = clean.find('\n', start);
    if (nl == std::string::npos) nl = clean.size();
    src.emplace_back(clean.data() + start, nl - start);
    start = nl + 1;
  }
  std::unique_ptr<cmark_node, void (*)(cmark_node*)> doc(parse(clean), cmark_node_free);
  const int w = std::max(o.Width - Width(o.Indent), 20);
  Renderer r(o, src, w, "", false);
  r.blocks(doc.get());
  const std::string blank = rtrim(o.Indent);
  std::string out;
  for (auto& l : r.out) out += (l.empty() ? blank : o.Indent + l) + "\n";
  return out.empty() ? "\n" : out;
}

}  // namespace qv::termmd
