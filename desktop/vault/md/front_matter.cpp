/*
 * Splits the front matter from a note's body and gathers the note's tags. The block counts only if
 * the first line is "---" and a closing line is found; until then the whole text is the body.
 * Lines in between are read one at a time into entries, and an item line adds to the last entry if
 * that is a list. The body is a view into the caller's text, so that text must outlive the result.
 * Tags from the entries and from the parsed blocks go through one helper that drops duplicates.
 */
#include "desktop/vault/md/front_matter.h"

#include <algorithm>
#include <optional>

#include "desktop/vault/md/text_rules.h"

namespace desktop::vault {

namespace {

struct RawLine {
  std::string_view text;  // without "\n" and a "\r" before it
  size_t next = 0;        // offset after its "\n"
};

// `next` is always past `at`, so a loop over it ends. A final "\n" makes no extra empty line:
// "a\n" gives one line.
std::optional<RawLine> line_at(std::string_view text, size_t at) {
  if (at >= text.size()) return std::nullopt;
  size_t nl = text.find('\n', at);
  RawLine l;
  if (nl == std::string_view::npos) {
    l.text = text.substr(at);
    l.next = text.size();
  } else {
    l.text = text.substr(at, nl - at);
    l.next = nl + 1;
  }
  if (!l.text.empty() && l.text.back() == '\r') l.text.remove_suffix(1);
  return l;
}

// A tag of nothing but hashes is dropped. The comparison is case-sensitive, so "Work" and "work"
// are both kept, in the order first seen.
void add_tag(std::vector<std::string>& tags, std::string_view t) {
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  if (t.empty()) return;
  if (std::find(tags.begin(), tags.end(), t) == tags.end()) tags.emplace_back(t);
}

}  // namespace

std::string unquote_value(std::string_view v) {
  v = trim(v);
  // The size check keeps a lone quote mark from matching itself. Unequal marks, as in 'a", stay in
  // the value.
  if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  return std::string(v);
}

FrontMatter parse_front_matter(std::string_view text) {
  FrontMatter fm;
  fm.body = text;
  auto first = line_at(text, 0);
  // Only trailing blanks are forgiven; an indented "---" opens nothing.
  if (!first || trim_end(first->text) != "---") return fm;
  size_t at = first->next;
  std::vector<std::string_view> inner;
  std::optional<size_t> body_at;
  while (auto l = line_at(text, at)) {
    std::string_view t = trim_end(l->text);
    if (t == "---" || t == "...") {
      body_at = l->next;
      break;
    }
    inner.push_back(l->text);
    at = l->next;
  }
  if (!body_at) return fm;
  fm.body = text.substr(*body_at);
  for (std::string_view line : inner) {
    std::string_view t = trim_start(line);
    // Items are tested before the indentation rule below, since they may be indented. After a
    // scalar such as "x: 1" an item is ignored, while a comment between items does not end the
    // list.
    if (t.starts_with("- ") && !fm.entries.empty() && fm.entries.back().is_list) {
      fm.entries.back().values.push_back(unquote_value(t.substr(2)));
      continue;
    }
    if (line.empty() || line[0] == ' ' || line[0] == '#' || line[0] == '-') continue;
    // The first colon splits the line, so "url: a:b" gives the value "a:b".
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, colon));
    if (key.empty()) continue;
    std::string_view value = trim(line.substr(colon + 1));
    FrontEntry e{std::string(key), {}, false};
    // A key without a value opens a list that the item lines after it fill; it stays empty if none
    // follow.
    if (value.empty()) {
      e.is_list = true;
    } else if (value.size() >= 2 && value.front() == '[' && value.back() == ']') {
      e.is_list = true;
      std::string_view list = value.substr(1, value.size() - 2);
      size_t start = 0;
      while (true) {
        size_t comma = list.find(',', start);
        // Pieces are unquoted before the test for empty, so '' is dropped as well: [a, 'b', '', c]
        // gives three values.
        std::string piece = unquote_value(
            list.substr(start, comma == std::string_view::npos ? list.npos : comma - start));
        if (!piece.empty()) e.values.push_back(std::move(piece));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
    } else {
      e.values.push_back(unquote_value(value));
    }
    fm.entries.push_back(std::move(e));
  }
  return fm;
}

size_t front_matter_line_count(std::string_view text) {
  FrontMatter fm = parse_front_matter(text);
  // The body is always the tail of the text, so the difference in size is the length of the front
  // matter.
  std::string_view head = text.substr(0, text.size() - fm.body.size());
  return static_cast<size_t>(std::count(head.begin(), head.end(), '\n'));
}

// Only headings, rows and callouts carry spans. Tags in raw Markdown chunks, such as code blocks
// and plain quotes, are therefore not collected.
void collect_block_tags(const std::vector<MdBlock>& blocks, std::vector<std::string>& tags) {
  auto spans = [&](const std::vector<MdSpan>& ss) {
    for (const MdSpan& s : ss) {
      if (s.kind.kind == MdSpanKind::Tag) add_tag(tags, s.kind.name);
    }
  };
  for (const MdBlock& b : blocks) {
    if (auto* h = std::get_if<MdHeading>(&b.v)) {
      spans(h->spans);
    } else if (auto* r = std::get_if<MdRows>(&b.v)) {
      for (const MdRow& row : r->rows) spans(row.spans);
    } else if (auto* c = std::get_if<MdCallout>(&b.v)) {
      collect_block_tags(c->body, tags);
    }
  }
}

std::vector<std::string> note_tags(const std::vector<FrontEntry>& entries,
                                   const std::vector<MdBlock>& blocks) {
  std::vector<std::string> tags;
  for (const FrontEntry& e : entries) {
    // Keys match exactly, so "Tags" does not count.
    if (e.key != "tags" && e.key != "tag") continue;
    for (const std::string& v : e.values) add_tag(tags, v);
  }
  collect_block_tags(blocks, tags);
  return tags;
}

}  // namespace desktop::vault
