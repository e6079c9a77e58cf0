/*
 * Cuts a note's text into blocks in one forward pass over its lines. Each line is tested in a
 * fixed order: open fence, blank, new fence, heading, embed, callout, quote, table row, and last a
 * paragraph. Raw lines gather in a pending chunk that is flushed before another kind of block is
 * pushed, which keeps the output in source order. A paragraph becomes rows if one of its lines
 * holds a native span, otherwise it stays Markdown. Callout bodies go back through the same parser
 * with one level of '>' removed.
 */
#include "desktop/vault/md/blocks.h"

#include "base/runes.h"
#include "desktop/vault/md/text_rules.h"

namespace desktop::vault {

namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for_each_line(text, [&](size_t, std::string_view l) { lines.push_back(l); });
  return lines;
}

size_t run_of(std::string_view t, char c) {
  size_t n = 0;
  while (n < t.size() && t[n] == c) ++n;
  return n;
}

// The fence marker a line opens, or empty.
std::string_view fence_opening(std::string_view t) {
  // The whole run is the marker, not just three characters, so a block opened with four backticks
  // is not closed by three. Text after the run, as in "```js", is left out of it.
  size_t ticks = run_of(t, '`');
  if (ticks >= 3) return t.substr(0, ticks);
  size_t tildes = run_of(t, '~');
  if (tildes >= 3) return t.substr(0, tildes);
  return {};
}

// The closing run may be longer than the marker, but only blanks may follow it: "````" closes
// "```", while "``` y" does not.
bool closes_fence(std::string_view t, std::string_view marker) {
  if (t.size() < marker.size() || !t.starts_with(marker)) return false;
  size_t n = run_of(t, marker[0]);
  return trim(t.substr(n)).empty();
}

// The line must not be empty and should begin with '>'. At most one space goes with it, so deeper
// indentation inside a callout survives for nested list rows.
std::string_view after_quote(std::string_view t) {
  t.remove_prefix(1);
  if (!t.empty() && t[0] == ' ') t.remove_prefix(1);
  return t;
}

bool is_complete_embed(std::string_view s) {
  // Five characters is the length of "![[]]"; the check keeps the brackets from overlapping and
  // the subtraction below from wrapping. A "]]" inside, as in "![[A]]]]", means the line is not
  // one single embed.
  if (s.size() < 5 || !s.starts_with("![[") || !s.ends_with("]]")) return false;
  return s.substr(3, s.size() - 5).find("]]") == std::string_view::npos;
}

bool has_native_span(const InlineText& t) {
  for (const MdSpan& s : t.spans) {
    if (s.kind.kind == MdSpanKind::Highlight || s.kind.kind == MdSpanKind::WikiLink ||
        s.kind.kind == MdSpanKind::Tag) {
      return true;
    }
  }
  return false;
}

MdRows build_rows(const std::vector<std::string_view>& lines) {
  MdRows out;
  for (size_t k = 0; k < lines.size(); ++k) {
    std::string_view l = lines[k];
    size_t spaces = run_of(l, ' ');
    // Two spaces make one level, rounded down: three spaces still give indent 1. Tabs are not
    // counted.
    unsigned indent = static_cast<unsigned>(spaces / 2);
    std::string_view rest = l.substr(spaces);
    auto add = [&](std::string marker, std::string_view item) {
      InlineText t = inline_text(item);
      out.rows.push_back({std::move(marker), std::move(t.text), std::move(t.spans), indent});
    };
    if (rest.starts_with("- ") || rest.starts_with("* ") || rest.starts_with("+ ")) {
      std::string_view after = rest.substr(2);
      // The box needs its trailing space, so "- [ ]" alone falls through to a bullet whose text is
      // "[ ]".
      if (after.size() >= 4 && after.starts_with("[ ] ")) {
        add("\u2610", after.substr(4));
      } else if (after.size() >= 4 && (after.starts_with("[x] ") || after.starts_with("[X] "))) {
        add("\u2611", after.substr(4));
      } else {
        add("\u2022", after);
      }
      continue;
    }
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    // The size check protects the two reads after the digits. A run of ten digits or more is no
    // list number and the line joins the row before.
    if (digits >= 1 && digits <= 9 && rest.size() >= digits + 2 &&
        (rest[digits] == '.' || rest[digits] == ')') && rest[digits + 1] == ' ') {
      // The marker is written with a dot whichever sign the source used: "1) step" shows as "1.".
      add(std::string(rest.substr(0, digits)) + ".", rest.substr(digits + 2));
      continue;
    }
    // A continuation of the row before.
    InlineText u = inline_text(trim(l));
    // A first line without a marker starts an unmarked row, which also guarantees that the back()
    // below has a row to return.
    if (out.rows.empty()) {
      out.rows.push_back({"", std::move(u.text), std::move(u.spans), 0});
      continue;
    }
    MdRow& last = out.rows.back();
    // The shift must be measured before the text grows. Joining "c #d" to "a b" gives 3 + 1 = 4,
    // so the tag at 2 to 4 moves to 6 to 8.
    size_t shift = last.text.size() + 1;
    last.text += ' ';
    last.text += u.text;
    for (MdSpan s : u.spans) {
      s.start += shift;
      s.end += shift;
      last.spans.push_back(std::move(s));
    }
  }
  return out;
}

}  // namespace

std::optional<HeadingLine> heading_level(std::string_view line) {
  size_t sp = 0;
  while (sp < 3 && sp < line.size() && line[sp] == ' ') ++sp;
  std::string_view rest = line.substr(sp);
  size_t hashes = run_of(rest, '#');
  if (hashes < 1 || hashes > 6) return std::nullopt;
  // The hashes must end the line or be followed by a space, which keeps "#tag" out of the
  // headings.
  if (hashes < rest.size() && rest[hashes] != ' ') return std::nullopt;
  std::string_view words = trim(rest.substr(hashes));
  while (!words.empty() && words.back() == '#') words.remove_suffix(1);
  return HeadingLine{static_cast<unsigned>(hashes), std::string(trim(words))};
}

std::optional<CalloutHeader> parse_callout(std::string_view rest) {
  std::string_view t = trim_start(rest);
  if (!t.starts_with("[!")) return std::nullopt;
  size_t close = t.find(']', 2);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view word = t.substr(2, close - 2);
  if (word.empty()) return std::nullopt;
  // Decoding whole runes lets letters outside ASCII into the kind word. A space or a dot rejects
  // the header, and the caller then treats the line as a plain quote.
  for (size_t i = 0; i < word.size();) {
    base::runes::Rune r = base::runes::decode(word.substr(i));
    if (!(is_alnum(r.cp) || r.cp == '-' || r.cp == '_')) return std::nullopt;
    i += r.len;
  }
  std::string_view after = t.substr(close + 1);
  CalloutHeader h;
  if (!after.empty() && (after[0] == '+' || after[0] == '-')) {
    h.fold = after[0];
    after.remove_prefix(1);
  }
  h.kind = lower(word);
  h.title = std::string(trim(after));
  // Without a title the kind word stands in: "[!WARNING]" is lower-cased first and shown as
  // "Warning".
  if (h.title.empty()) h.title = capitalize_first(h.kind);
  return h;
}

// Words are compared exactly, so the caller has to lower-case them first. An unknown word gets the
// "note" style.
std::string_view callout_kind(std::string_view w) {
  for (std::string_view k : {"tip", "tldr", "hint", "summary", "abstract", "important"}) {
    if (w == k) return "tip";
  }
  for (std::string_view k : {"done", "check", "success"}) {
    if (w == k) return "ok";
  }
  for (std::string_view k : {"faq", "help", "warning", "caution", "question", "attention"}) {
    if (w == k) return "warn";
  }
  for (std::string_view k : {"bug", "fail", "error", "danger", "failure", "missing"}) {
    if (w == k) return "bad";
  }
  if (w == "cite" || w == "quote") return "quote";
  return "note";
}

std::vector<std::pair<MdBlock, LineRange>> parse_blocks(std::string_view text) {
  std::vector<std::pair<MdBlock, LineRange>> out;
  std::vector<std::string_view> lines = split_lines(text);
  std::string pending;
  size_t pending_start = 0;
  // Empty means no fence is open; otherwise it holds the marker that the closing line has to
  // match.
  std::string_view fence;

  // `end` is the line after the chunk's last one. A chunk of nothing but blanks yields no block.
  auto flush = [&](size_t end) {
    if (!trim(pending).empty()) {
      out.push_back({MdBlock{MdMarkdown{pending}}, {pending_start, end}});
    }
    pending.clear();
  };
  auto append = [&](size_t i) {
    if (pending.empty()) pending_start = i;
    pending += lines[i];
    pending += '\n';
  };

  size_t i = 0;
  while (i < lines.size()) {
    std::string_view line = lines[i];
    std::string_view t = trim_start(line);
    // This test comes first so that blank lines, headings and callouts inside a code block stay
    // raw text. The closing line is appended before the flush and so belongs to the block.
    if (!fence.empty()) {
      bool closed = closes_fence(t, fence);
      append(i);
      if (closed) {
        fence = {};
        flush(i + 1);
      }
      ++i;
      continue;
    }
    if (t.empty()) {
      // Blank lines outside fences belong to no block, so neighbouring ranges can have gaps
      // between them.
      flush(i);
      ++i;
      continue;
    }
    if (std::string_view m = fence_opening(t); !m.empty()) {
      flush(i);
      fence = m;
      append(i);
      ++i;
      continue;
    }
    // The untrimmed line is passed because its indentation decides: four leading spaces make it no
    // heading.
    if (auto h = heading_level(line)) {
      flush(i);
      InlineText it = inline_text(h->words);
      // The key has to be made before the text is moved into the block.
      std::string key = lower(trim(it.text));
      out.push_back(
          {MdBlock{MdHeading{std::move(it.text), std::move(it.spans), std::move(key), h->level}},
           {i, i + 1}});
      ++i;
      continue;
    }
    if (std::string_view s = trim_end(t); is_complete_embed(s)) {
      flush(i);
      WikiRef r = split_wikilink(s.substr(3, s.size() - 5));
      out.push_back({MdBlock{MdEmbed{r.target, r.heading, r.alias}}, {i, i + 1}});
      ++i;
      continue;
    }
    if (t[0] == '>') {
      // A quote that is no callout header is appended without a flush, as table rows are, so "> q"
      // followed by "| a |" comes out as one chunk.
      if (auto c = parse_callout(after_quote(t))) {
        flush(i);
        std::string body;
        size_t j = i + 1;
        for (; j < lines.size(); ++j) {
          std::string_view u = trim_start(lines[j]);
          // The callout ends at the first line without its own '>'; a plain line after it starts a
          // new block.
          if (u.empty() || u[0] != '>') break;
          body += after_quote(u);
          body += '\n';
        }
        // Ranges inside the body would count from the body's first line, so parse_markdown drops
        // them and only the callout as a whole keeps a range.
        out.push_back({MdBlock{MdCallout{c->title, parse_markdown(body),
                                         std::string(callout_kind(c->kind)), c->fold}},
                       {i, j}});
        i = j;
        continue;
      }
      append(i);
      ++i;
      continue;
    }
    if (t[0] == '|') {
      append(i);
      ++i;
      continue;
    }
    // A paragraph.
    flush(i);
    // The first line is taken without a test, so the loop moves on even when that line looks like
    // a stop. "![[A]] more" starts like an embed, fails the embed check and lands here.
    size_t j = i + 1;
    for (; j < lines.size(); ++j) {
      std::string_view u = trim_start(lines[j]);
      if (u.empty() || heading_level(lines[j]) || run_of(u, '`') >= 3 || run_of(u, '~') >= 3 ||
          u[0] == '>' || u[0] == '|' || u.starts_with("![[")) {
        break;
      }
    }
    std::vector<std::string_view> taken(lines.begin() + static_cast<std::ptrdiff_t>(i),
                                        lines.begin() + static_cast<std::ptrdiff_t>(j));
    // One native span turns the whole paragraph into rows: two plain tasks stay Markdown, but a
    // tag on either makes both rows.
    bool native = false;
    for (std::string_view l : taken) {
      if (has_native_span(inline_text(l))) {
        native = true;
        break;
      }
    }
    if (native) {
      out.push_back({MdBlock{build_rows(taken)}, {i, j}});
    } else {
      std::string src;
      for (std::string_view l : taken) {
        src += l;
        src += '\n';
      }
      out.push_back({MdBlock{MdMarkdown{std::move(src)}}, {i, j}});
    }
    i = j;
  }
  // A fence that never closes ends here and takes in the rest of the text.
  flush(lines.size());
  return out;
}

std::vector<MdBlock> parse_markdown(std::string_view text) {
  std::vector<MdBlock> out;
  for (auto& [b, r] : parse_blocks(text)) out.push_back(std::move(b));
  return out;
}

}  // namespace desktop::vault
