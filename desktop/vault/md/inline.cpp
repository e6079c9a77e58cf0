/*
 * Turns Markdown running text into plain text and byte-range spans, moving left to right. At each
 * position the constructs are tried in a fixed order; the first that fits consumes its input, and
 * a marker that fits none becomes plain text. Plain characters gather in a buffer that must be
 * flushed before other output is appended, or the text would come out of order. Links and emphasis
 * pass their content to a fresh reader with one more enclosing style and the same output, while
 * code, wikilinks and tags are appended without being read further.
 */
#include "desktop/vault/md/inline.h"

#include <algorithm>

#include "base/runes.h"
#include "desktop/vault/md/text_rules.h"

namespace desktop::vault {

namespace {

constexpr size_t npos = std::string_view::npos;

// A forward search that keeps its last answer: the reader only asks from
// positions that grow, so every needle costs one pass over the source.
struct Finder {
  std::string_view hay;
  std::string_view needle;
  size_t from = 0;
  size_t at = npos;
  bool known = false;
  size_t find(size_t x) {
    // The last answer holds while x lies between the last search position and the match. For "]]"
    // in "[[a [[b]]", find(2) gives 7 and find(6) reuses it, but find(8) searches again. An x
    // before `from` also searches again, since an earlier match could exist there.
    if (known && x >= from && (at == npos || at >= x)) return at;
    from = x;
    at = x > hay.size() ? npos : hay.find(needle, x);
    known = true;
    return at;
  }
};

// The four ranges leave out letters, digits, space and control bytes, so "\*" loses its backslash
// and "\a" keeps it.
bool ascii_punct(unsigned char c) {
  return (c >= 0x21 && c <= 0x2f) || (c >= 0x3a && c <= 0x40) || (c >= 0x5b && c <= 0x60) ||
         (c >= 0x7b && c <= 0x7e);
}

struct Reader {
  std::string_view src;
  InlineText& out;
  const std::vector<MdSpanKind>& styles;
  std::string pending;

  // These initializers read src, so src has to stay declared above them. The finders hold views,
  // and the source must outlive the reader.
  Finder close_wiki{src, "]]"};
  Finder open_bracket{src, "["};
  Finder newline{src, "\n"};
  Finder link_mid{src, "]("};
  Finder paren{src, ")"};
  Finder bold_star{src, "**"};
  Finder bold_under{src, "__"};
  Finder strike{src, "~~"};
  Finder highlight{src, "=="};
  Finder star{src, "*"};
  // For code spans: the longest backtick run that starts at or after i.
  std::vector<size_t> longest_run_after;

  // Writes one span per enclosing style, outermost first, over just this stretch of text. Bold
  // text with italic inside therefore yields several Bold spans, not one long one. Empty pending
  // text adds no span, which is why "[](x)" leaves nothing behind.
  void flush() {
    if (pending.empty()) return;
    size_t start = out.text.size();
    out.text += pending;
    for (const MdSpanKind& s : styles) out.spans.push_back({start, out.text.size(), s});
    pending.clear();
  }

  void nested(std::string_view content, const MdSpanKind& style) {
    // The inner reader keeps a reference to this copy, which lives until the call returns. Callers
    // flush first, because the inner reader starts with its own empty pending text.
    std::vector<MdSpanKind> inner = styles;
    inner.push_back(style);
    parse_inline(content, out, inner);
  }

  // longest_run_after[i]: the longest whole backtick run that starts at i
  // or later.
  void build_runs() {
    // The extra entries let index i + 1 be read at the end of the source, and they keep the table
    // non-empty once built. For "``a`" it holds 2, 1, 1, 1, 0, 0: the second backtick does not
    // start a run, so it counts for nothing itself.
    longest_run_after.assign(src.size() + 2, 0);
    std::vector<size_t> run_here(src.size() + 1, 0);
    for (size_t i = src.size(); i-- > 0;) {
      run_here[i] = src[i] == '`' ? run_here[i + 1] + 1 : 0;
      bool starts = src[i] == '`' && (i == 0 || src[i - 1] != '`');
      longest_run_after[i] = std::max(longest_run_after[i + 1], starts ? run_here[i] : size_t{0});
    }
  }
  size_t best_after(size_t i) const {
    return i < longest_run_after.size() ? longest_run_after[i] : 0;
  }

  void run() {
    size_t p = 0;
    size_t code_run_left = 0;  // a failed opening run read again one shorter
    while (p < src.size()) {
      unsigned char c = static_cast<unsigned char>(src[p]);
      // 1. Escape.
      if (c == '\\' && p + 1 < src.size() && ascii_punct(static_cast<unsigned char>(src[p + 1]))) {
        pending.push_back(src[p + 1]);
        p += 2;
        continue;
      }
      // 2. Code span.
      if (c == '`') {
        // A run that failed at length n is tried at n - 1 from the next backtick without counting
        // it again. In "``x`" no run of two follows, so one backtick becomes text and the other
        // pairs with the last, giving "`x" with Code over 1 to 2.
        size_t n = code_run_left;
        if (n == 0) {
          while (p + n < src.size() && src[p + n] == '`') ++n;
        }
        size_t after = p + n;
        size_t close = npos;
        if (longest_run_after.empty()) build_runs();
        // With a long enough run ahead the search below must succeed, so its cost is covered by
        // the input it consumes. A failing search would walk to the end of the source for each
        // opening run.
        if (best_after(after) >= n) {
          std::string_view ticks = src.substr(p, n);
          close = src.find(ticks, after);
        }
        if (close != npos) {
          std::string_view content = src.substr(after, close - after);
          // One space is taken from both ends, so that content can begin or end with a backtick. A
          // single space is content by itself and stays.
          if (content.size() > 1 && content.front() == ' ' && content.back() == ' ') {
            content = content.substr(1, content.size() - 2);
          }
          flush();
          size_t start = out.text.size();
          out.text += content;
          // Enclosing styles are not added to code: "**`c`**" gives a Code span and no Bold.
          out.spans.push_back({start, out.text.size(), {.kind = MdSpanKind::Code}});
          p = close + n;
          code_run_left = 0;
          continue;
        }
        pending.push_back('`');
        ++p;
        code_run_left = n - 1;
        continue;
      }
      code_run_left = 0;
      // 3. Wikilink.
      if (c == '[' || (c == '!' && src.substr(p, 3) == "![[")) {
        size_t skip = src.substr(p, 3) == "![[" ? 3 : (src.substr(p, 2) == "[[" ? 2 : 0);
        if (skip != 0) {
          size_t inner_start = p + skip;
          size_t close = close_wiki.find(inner_start);
          // Empty brackets stay plain text, as does a link with another "[" or a line feed before
          // its "]]".
          if (close != npos && close > inner_start) {
            size_t br = open_bracket.find(inner_start);
            size_t nl = newline.find(inner_start);
            if ((br == npos || br >= close) && (nl == npos || nl >= close)) {
              WikiRef ref = split_wikilink(src.substr(inner_start, close - inner_start));
              flush();
              size_t start = out.text.size();
              out.text += link_display_text(ref.target, ref.heading, ref.alias);
              out.spans.push_back({start,
                                   out.text.size(),
                                   {.kind = MdSpanKind::WikiLink,
                                    .target = ref.target,
                                    .heading = ref.heading,
                                    .alias = ref.alias}});
              // The link's own span comes before those of the enclosing styles, and the tests
              // compare this order.
              for (const MdSpanKind& s : styles) out.spans.push_back({start, out.text.size(), s});
              p = close + 2;
              continue;
            }
          }
        }
      }
      // 4. Link.
      if (c == '[') {
        size_t mid = link_mid.find(p);
        if (mid != npos) {
          size_t end = paren.find(mid + 2);
          size_t br = open_bracket.find(p + 1);
          // A "[" inside the label rejects the outer bracket, so in "[a [b](c)" the first one is
          // text and the link starts at the second.
          if (end != npos && (br == npos || br >= mid)) {
            std::string_view label = src.substr(p + 1, mid - p - 1);
            std::string_view url = trim(src.substr(mid + 2, end - mid - 2));
            while (!url.empty() && url.front() == '<') url.remove_prefix(1);
            while (!url.empty() && url.back() == '>') url.remove_suffix(1);
            flush();
            nested(label, {.kind = MdSpanKind::UrlLink, .url = std::string(url)});
            p = end + 1;
            continue;
          }
        }
      }
      // 5. Double markers.
      if (p + 1 < src.size() && src[p + 1] == src[p] &&
          (c == '*' || c == '_' || c == '~' || c == '=')) {
        Finder& f = c == '*' ? bold_star : c == '_' ? bold_under : c == '~' ? strike : highlight;
        size_t close = f.find(p + 2);
        // A closing marker right after the opening one encloses nothing, so "****" stays as
        // written.
        if (close != npos && close > p + 2) {
          std::string_view content = src.substr(p + 2, close - p - 2);
          if (content.front() != ' ' && content.back() != ' ') {
            MdSpanKind::Kind k = (c == '*' || c == '_') ? MdSpanKind::Bold
                                 : c == '~'             ? MdSpanKind::Strike
                                                        : MdSpanKind::Highlight;
            flush();
            nested(content, {.kind = k});
            p = close + 2;
            continue;
          }
        }
      }
      // 6. Tag.
      if (c == '#') {
        bool at_start = p == 0;
        if (!at_start) {
          // The character before p.
          size_t q = p - 1;
          while (q > 0 && (static_cast<unsigned char>(src[q]) & 0xc0) == 0x80) --q;
          // A tag needs white space before it or the start of this reader's source. Stepping back
          // over UTF-8 continuation bytes finds the whole character before p. Nested content
          // counts as a start, so "**#x**" holds a tag.
          at_start = is_space(base::runes::decode(src.substr(q)).cp);
        }
        if (at_start) {
          size_t e = p + 1;
          bool digits_only = true;
          while (e < src.size()) {
            base::runes::Rune r = base::runes::decode(src.substr(e));
            if (!(is_alnum(r.cp) || r.cp == '-' || r.cp == '/' || r.cp == '_')) break;
            // Any character other than an ASCII digit makes the name valid: "#123" is text, while
            // "#1st" and "#1-2" are tags.
            if (r.cp < '0' || r.cp > '9') digits_only = false;
            e += r.len;
          }
          if (e > p + 1 && !digits_only) {
            flush();
            size_t start = out.text.size();
            out.text += src.substr(p, e - p);
            out.spans.push_back(
                {start,
                 out.text.size(),
                 {.kind = MdSpanKind::Tag, .name = std::string(src.substr(p + 1, e - p - 1))}});
            p = e;
            continue;
          }
        }
      }
      // 7. Italic.
      if (c == '*') {
        size_t close = star.find(p + 1);
        if (close != npos && close > p + 1) {
          std::string_view content = src.substr(p + 1, close - p - 1);
          if (content.front() != ' ' && content.back() != ' ') {
            flush();
            nested(content, {.kind = MdSpanKind::Italic});
            p = close + 1;
            continue;
          }
        }
      }
      // 8. Plain text.
      size_t len = base::runes::decode(src.substr(p)).len;
      pending.append(src.substr(p, len));
      p += len;
    }
    flush();
  }
};

}  // namespace

void parse_inline(std::string_view source, InlineText& out, const std::vector<MdSpanKind>& styles) {
  Reader r{source, out, styles, {}};
  r.run();
}

InlineText inline_text(std::string_view source) {
  InlineText t;
  parse_inline(source, t);
  return t;
}

WikiRef split_wikilink(std::string_view inner) {
  WikiRef ref;
  std::string_view rest = inner;
  // The bar is cut off before the "#" is looked for, so "a|b#c" has the alias "b#c" and no
  // heading. Both cuts take the first match, and "a#b#c" gives the heading "b#c".
  if (size_t bar = inner.find('|'); bar != npos) {
    ref.alias = std::string(trim(inner.substr(bar + 1)));
    rest = inner.substr(0, bar);
  }
  std::string_view target = rest;
  if (size_t hash = rest.find('#'); hash != npos) {
    ref.heading = std::string(trim(rest.substr(hash + 1)));
    target = rest.substr(0, hash);
  }
  ref.target = std::string(trim(target));
  return ref;
}

std::string link_display_text(std::string_view target, std::string_view heading,
                              std::string_view alias) {
  if (!alias.empty()) return std::string(alias);
  if (!target.empty()) {
    if (heading.empty()) return std::string(target);
    return std::string(target) + " \u203a " + std::string(heading);
  }
  return std::string(heading);
}

}  // namespace desktop::vault
