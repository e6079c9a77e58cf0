/*
 * Turns the text of notes into word numbers and tags, and answers searches from them, reading a
 * text only where those cannot decide. A lower-cased text is cut into words, each word gets a
 * number from a shared WordTable, and NoteWords packs a note's sorted numbers into 16-bit halves.
 * A search folds and splits its query, asks the table which words hold a term, then tests each
 * note's numbers against that list. Indexing and search must agree on what a word character is and
 * on sorted numbers, because the packing, the halving searches and the marks depend on both. The
 * table is shared between threads under one lock, while the packed blocks and tag strings belong
 * to the object that holds them.
 */
#include "qv/docs/note_words.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <unordered_map>

#include "base/runes.h"
#include "qv/docs/frontmatter.h"
#include "qv/docs/links.h"
#include "qv/docs/text.h"

namespace qv::docs {

namespace {

namespace runes = base::runes;

// Letters and digits beyond ASCII, roughly: everything but the spaces and
// punctuation blocks a note's prose uses.
bool wordRune(char32_t cp) {
  // An apostrophe or a hyphen is no word character, so "don't" gives the two words "don" and "t".
  if (cp < 0x80)
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
           cp == '_';
  // Leaves out the upper Latin-1 signs and the multiplication and division signs, which sit among
  // accented letters.
  if (cp <= 0xBF || cp == 0xD7 || cp == 0xF7) return false;
  if (cp >= 0x2000 && cp <= 0x2BFF) return false;  // punctuation, symbols, arrows
  if (cp >= 0x3000 && cp <= 0x303F) return false;  // CJK punctuation
  if (cp >= 0xFE30 && cp <= 0xFE4F) return false;
  // Full-width punctuation ends at 0xFF0F; the full-width digits and letters after it count as
  // word characters.
  if (cp >= 0xFF00 && cp <= 0xFF0F) return false;
  return cp != 0xFEFF;
}

bool tagRune(char32_t cp) {
  return cp == '/' || cp == '-' || wordRune(cp);
}

bool isDigit(char32_t cp) {
  return cp >= '0' && cp <= '9';
}

bool space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Calls `f` with a view of each longest run of word characters. The views point into `text`, so
// they last no longer than it does.
template <class F>
void eachWord(std::string_view text, F&& f) {
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    // (ASCII, most of a text, is looked at without decoding it)
    const auto c = static_cast<unsigned char>(text[i]);
    bool in;
    size_t len = 1;
    if (c < 0x80) {
      in = wordRune(c);
    } else {
      auto r = runes::decode(text.substr(i));
      in = r.valid && wordRune(r.cp);
      // Bytes that do not decode end the current word, and the step is at least one byte so that
      // the loop goes forward.
      len = r.len ? r.len : 1;
    }
    if (in && start == std::string_view::npos) start = i;
    if (!in && start != std::string_view::npos) {
      f(text.substr(start, i - start));
      start = std::string_view::npos;
    }
    i += len;
  }
  // A word that runs to the end of the text has no character after it to close it.
  if (start != std::string_view::npos) f(text.substr(start));
}

// The words of a text each once, in the order they first come: a note says
// the same words over and over, and the table is asked about each once.
class DistinctWords {
 public:
  // The slot count must be a power of two, since `add` and `grow` use size - 1 as a mask. A text
  // of 1000 bytes starts with 256 slots (250 rounded up) and doubles at its 129th word.
  explicit DistinctWords(size_t bytes) : slots_(std::bit_ceil(std::max<size_t>(64, bytes / 4))) {}
  void add(std::string_view w) {
    const size_t mask = slots_.size() - 1;
    // Open addressing: a taken slot sends the search on to the next, wrapping round. It ends
    // because at least half of the slots stay empty.
    for (size_t at = base::StringHash{}(w)&mask;; at = (at + 1) & mask) {
      uint32_t& slot = slots_[at];
      if (slot == 0) {
        words_.push_back(w);
        slot = static_cast<uint32_t>(words_.size());
        // Growing replaces `slots_` and leaves `slot` dangling, so the slot is filled first and
        // the method returns right after.
        if (words_.size() * 2 > slots_.size()) grow();
        return;
      }
      if (words_[slot - 1] == w) return;
    }
  }
  const std::vector<std::string_view>& words() const { return words_; }

 private:
  void grow() {
    std::vector<uint32_t> wider(slots_.size() * 2, 0);
    const size_t mask = wider.size() - 1;
    // The words are already distinct, so they are placed again by hash alone without comparing
    // them. Their order in `words_` does not change.
    for (uint32_t k = 1; k <= words_.size(); ++k) {
      size_t at = base::StringHash{}(words_[k - 1]) & mask;
      while (wider[at] != 0) at = (at + 1) & mask;
      wider[at] = k;
    }
    slots_ = std::move(wider);
  }
  std::vector<uint32_t> slots_;  // 1 + the word's place, 0 for none
  std::vector<std::string_view> words_;
};

// The lines as views into `text`, without "\n" or a "\r" before it. A final break adds no empty
// line, but empty lines in between are kept so that line counts hold: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  if (text.empty()) return out;
  size_t from = 0;
  while (from <= text.size()) {
    size_t nl = text.find('\n', from);
    std::string_view l = text.substr(from, nl == std::string_view::npos ? nl : nl - from);
    if (nl == std::string_view::npos) {
      if (!l.empty()) out.push_back(l.ends_with('\r') ? l.substr(0, l.size() - 1) : l);
      break;
    }
    out.push_back(l.ends_with('\r') ? l.substr(0, l.size() - 1) : l);
    from = nl + 1;
  }
  return out;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Adds a tag unless the list has it already, comparing case and all. Leading "#" signs go first,
// so "#plan" and "plan" are one tag and a tag of "#" signs alone adds nothing.
void addTag(std::vector<std::string>& out, std::string_view tag) {
  while (tag.starts_with('#')) tag.remove_prefix(1);
  if (!tag.empty() && std::find(out.begin(), out.end(), tag) == out.end()) out.emplace_back(tag);
}

std::string unquoted(std::string s) {
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
    return s.substr(1, s.size() - 2);
  return s;
}

// The front matter's "tags" and "tag": "[a, b]", "a b" or the lines "- a"
// below the key.
void headTags(std::string_view head, std::vector<std::string>& out) {
  auto ls = lines(head);
  for (size_t i = 0; i < ls.size(); ++i) {
    std::string_view l = ls[i];
    // The key must stand at the very start of the line, so an indented "tags:" is passed over.
    std::string_view key = l.starts_with("tags:") ? "tags:" : l.starts_with("tag:") ? "tag:" : "";
    if (key.empty()) continue;
    std::string value = trimmed(l.substr(key.size()));
    std::vector<std::string> items;
    if (value.empty()) {
      for (size_t j = i + 1; j < ls.size(); ++j) {
        std::string item = trimmed(ls[j]);
        // The first line that is no item ends the list, a blank one too.
        if (!item.starts_with("- ") && item != "-") break;
        items.push_back(unquoted(trimmed(std::string_view(item).substr(1))));
      }
    } else {
      // Inside brackets only commas divide, so "[big plan, x]" gives "big plan" and "x"; without
      // them white space divides as well, and "one two,three" gives three tags.
      bool list = value.starts_with('[') && value.ends_with(']');
      if (list) value = value.substr(1, value.size() - 2);
      std::string cur;
      auto flush = [&] {
        if (std::string t = unquoted(trimmed(cur)); !t.empty()) items.push_back(t);
        cur.clear();
      };
      for (char c : value) {
        if (c == ',' || (!list && space(c)))
          flush();
        else
          cur += c;
      }
      flush();
    }
    for (auto& t : items) addTag(out, trimmed(t));
  }
}

// The three or more backticks or tildes that open a line after white space, without what follows
// them: "~~~~ js" gives "~~~~". Empty when the line is no fence.
std::string_view fenceRun(std::string_view line) {
  while (!line.empty() && space(line.front())) line.remove_prefix(1);
  size_t n = 0;
  while (n < line.size() && line[n] == line[0] && (line[0] == '`' || line[0] == '~')) ++n;
  return n >= 3 ? line.substr(0, n) : std::string_view();
}

// "#" at the start or after white space, then letters, digits, "_", "/" or
// "-", not digits alone.
void bodyTags(std::string_view body, std::vector<std::string>& out) {
  std::string fence;
  for (std::string_view raw : lines(body)) {
    std::string_view f = fenceRun(raw);
    if (!fence.empty()) {
      // A fence closes only on the same character, at least as many times: "~~~" inside a "~~~~"
      // block leaves it open.
      if (!f.empty() && f[0] == fence[0] && f.size() >= fence.size()) fence.clear();
      continue;
    }
    if (!f.empty()) {
      fence = std::string(f);
      continue;
    }
    if (raw.find('#') == std::string_view::npos) continue;
    // Inline code needs a backtick, so lines without one skip `stripCode`.
    std::string line = raw.find('`') == std::string_view::npos ? std::string(raw) : stripCode(raw);
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '#' || (i > 0 && !space(line[i - 1]))) continue;
      size_t end = i + 1;
      bool word = false;
      while (end < line.size()) {
        auto r = runes::decode(std::string_view(line).substr(end));
        if (!r.valid || !tagRune(r.cp)) break;
        // One character that is no digit is enough, "-" and "/" included: "#123" gives no tag,
        // "#2026-goals" does.
        word = word || !isDigit(r.cp);
        end += r.len;
      }
      if (word) addTag(out, std::string_view(line).substr(i + 1, end - i - 1));
      // Goes on right behind the tag, as `++i` adds the last step. In "#a#b" the second "#" is
      // then looked at, and refused because "a" stands before it.
      i = end - 1;
    }
  }
}

}  // namespace

// `in` must not be a view of `out`: at the first byte beyond ASCII it is read again from its
// start, after `out` has been overwritten. A caller that passes the same `out` each time reuses
// its room.
void lowerInto(std::string& out, std::string_view in) {
  out.assign(in);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      out = foldCase(in);
      return;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

namespace {

// Picks the cheaper of two equal tests. With 400 words in the note, up to 49 held numbers are
// looked up one by one in its runs; from 50 on, the note's own numbers are checked against `mark`.
bool intersects(const NoteWords& note, const std::vector<uint32_t>& held,
                const std::vector<bool>& mark) {
  if (held.empty() || note.empty()) return false;
  if (held.size() * 8 < note.size()) return note.containsAny(held);
  // `mark` reaches only to the largest held number, so larger ones in the note need the bounds
  // check.
  return note.any([&](uint32_t w) { return w < mark.size() && mark[w]; });
}

// Cuts the trimmed line after 160 characters, not bytes, so that no character is split; a byte
// that does not decode counts as one.
std::string snippet(std::string_view line) {
  std::string t = trimmed(line);
  size_t at = 0;
  for (int n = 0; at < t.size() && n < 160; ++n) {
    auto r = runes::decode(std::string_view(t).substr(at));
    at += r.len ? r.len : 1;
  }
  return t.substr(0, at);
}

}  // namespace

// Must use the same test as `eachWord`. Otherwise a term could cross a word boundary in a text,
// and `WordTable::holding` would miss it.
bool wordOnly(std::string_view term) {
  if (term.empty()) return false;
  for (size_t i = 0; i < term.size();) {
    auto r = runes::decode(term.substr(i));
    if (!r.valid || !wordRune(r.cp)) return false;
    i += r.len;
  }
  return true;
}

std::vector<uint32_t> WordTable::of(std::string_view lowerText) {
  // Each word is looked up once (a note's words repeat: finding them once
  // costs less than sorting them as strings); the numbers are sorted.
  DistinctWords seen(lowerText.size());
  eachWord(lowerText, [&](std::string_view w) { seen.add(w); });
  std::vector<uint32_t> out;
  out.reserve(seen.words().size());
  std::vector<std::string_view> fresh;
  {
    // Known words need only the shared lock, so texts with no new words can be numbered side by
    // side.
    std::shared_lock lock(mu_);
    for (auto w : seen.words()) {
      if (auto it = ids_.find(w); it != ids_.end())
        out.push_back(it->second);
      else
        fresh.push_back(w);
    }
  }
  if (!fresh.empty()) {
    std::unique_lock lock(mu_);
    for (auto w : fresh) {
      // Another thread may have added the word between the two locks; `try_emplace` then keeps
      // that number. A new number is the current size of `words_`, so the word must be appended in
      // the same step to keep map and list matched.
      auto [it, added] = ids_.try_emplace(std::string(w), static_cast<uint32_t>(words_.size()));
      if (added) words_.emplace_back(w);
      out.push_back(it->second);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  out.shrink_to_fit();
  return out;
}

// Repeats are kept, one number per word given. `next` must not call back into this table, whose
// lock is held and not recursive. Its view need only last until the following call, as new words
// are copied.
std::vector<uint32_t> WordTable::numbers(size_t n, const std::function<std::string_view()>& next) {
  std::vector<uint32_t> out;
  // (room made for at most a million at once: `n` may come from a damaged file)
  const size_t room = std::min<size_t>(n, 1 << 20);
  out.reserve(room);
  std::unique_lock lock(mu_);
  ids_.reserve(ids_.size() + room);
  words_.reserve(words_.size() + room);
  for (size_t i = 0; i < n; ++i) {
    std::string_view w = next();
    auto it = ids_.find(w);
    if (it == ids_.end()) {
      it = ids_.emplace(std::string(w), static_cast<uint32_t>(words_.size())).first;
      words_.emplace_back(w);
    }
    out.push_back(it->second);
  }
  return out;
}

std::vector<std::string> WordTable::spelled(const std::vector<uint32_t>& numbers) const {
  std::vector<std::string> out;
  out.reserve(numbers.size());
  std::shared_lock lock(mu_);
  // A number the table does not know gives an empty string, which keeps the result in step with
  // `numbers`.
  for (uint32_t n : numbers) out.push_back(n < words_.size() ? words_[n] : std::string());
  return out;
}

// Looks through the whole table, once per term rather than per note. Going up by number is what
// makes the result sorted, as `containsAny` and the marks in `searchNotes` need.
std::vector<uint32_t> WordTable::holding(std::string_view term) const {
  std::vector<uint32_t> out;
  std::shared_lock lock(mu_);
  for (size_t i = 0; i < words_.size(); ++i)
    if (words_[i].find(term) != std::string::npos) out.push_back(static_cast<uint32_t>(i));
  return out;
}

size_t WordTable::size() const {
  std::shared_lock lock(mu_);
  return words_.size();
}

// The input must be sorted with no repeats, or numbers of one upper half could land in several
// runs and `contains` would miss some.
NoteWords::NoteWords(const std::vector<uint32_t>& sorted) {
  if (sorted.empty()) return;
  size_t runs = 0;
  for (size_t i = 0; i < sorted.size(); ++i) {
    // (a run holds at most the 65,536 numbers of one upper half)
    if (i == 0 || sorted[i] >> 16 != sorted[i - 1] >> 16) ++runs;
  }
  // Two halves for the count, two to head each run and one per number. 7, 65535, 65536, 65537,
  // 200000, 200001 and 1000000 have the upper halves 0, 1, 3 and 15, so 2 + 8 + 7 = 17 halves, or
  // 34 bytes.
  block_ = std::make_unique_for_overwrite<uint16_t[]>(2 + 2 * runs + sorted.size());
  uint16_t* out = block_.get();
  *out++ = static_cast<uint16_t>(sorted.size());
  *out++ = static_cast<uint16_t>(sorted.size() >> 16);
  for (size_t i = 0; i < sorted.size();) {
    // The run's length is stored less one because a full run of 65,536 numbers would not fit in 16
    // bits.
    const uint32_t upper = sorted[i] >> 16;
    size_t end = i;
    while (end < sorted.size() && sorted[end] >> 16 == upper) ++end;
    *out++ = static_cast<uint16_t>(upper);
    *out++ = static_cast<uint16_t>(end - i - 1);
    for (; i < end; ++i) *out++ = static_cast<uint16_t>(sorted[i]);
  }
}

// The block's length is not stored but found by walking the runs until the count is used up;
// copying needs it.
size_t NoteWords::blockSize() const {
  if (!block_) return 0;
  size_t n = 2;
  const uint16_t* at = runs();
  for (size_t left = size(); left > 0;) {
    const size_t run = size_t{at[1]} + 1;
    n += 2 + run;
    at += 2 + run;
    left -= run;
  }
  return n;
}

// Both sides go up, so `h` never turns back: it skips numbers below the run's upper half, tries
// those that share it, and leaves the rest to later runs.
bool NoteWords::containsAny(const std::vector<uint32_t>& sorted) const {
  auto h = sorted.begin();
  const uint16_t* at = runs();
  for (size_t left = size(); left > 0 && h != sorted.end();) {
    const uint32_t upper = at[0];
    const size_t run = size_t{at[1]} + 1;
    const uint16_t* lows = at + 2;
    while (h != sorted.end() && *h >> 16 < upper) ++h;
    for (; h != sorted.end() && *h >> 16 == upper; ++h)
      if (std::binary_search(lows, lows + run, static_cast<uint16_t>(*h))) return true;
    at += 2 + run;
    left -= run;
  }
  return false;
}

NoteWords& NoteWords::operator=(const NoteWords& o) {
  // Without this check, assigning an object to itself would drop the block before it is copied.
  if (this == &o) return *this;
  const size_t n = o.blockSize();
  block_ = n ? std::make_unique_for_overwrite<uint16_t[]>(n) : nullptr;
  if (n) std::copy(o.block_.get(), o.block_.get() + n, block_.get());
  return *this;
}

bool NoteWords::contains(uint32_t number) const {
  const auto upper = static_cast<uint16_t>(number >> 16);
  const auto lower = static_cast<uint16_t>(number);
  const uint16_t* at = runs();
  for (size_t left = size(); left > 0;) {
    const size_t run = size_t{at[1]} + 1;
    // An upper half has just one run, so this answer is final; the runs go up, so a larger upper
    // half ends the search too.
    if (at[0] == upper) return std::binary_search(at + 2, at + 2 + run, lower);
    if (at[0] > upper) return false;
    at += 2 + run;
    left -= run;
  }
  return false;
}

NoteTags::NoteTags(const std::vector<std::string>& tags) {
  size_t bytes = 0;
  // One byte more per tag for the line break that ends it, which the iterator relies on.
  for (auto& t : tags) bytes += t.size() + 1;
  joined_.reserve(bytes);
  for (auto& t : tags) {
    // (a tag is one line of text: a break in one would end it there)
    joined_.append(t, 0, t.find('\n'));
    joined_ += '\n';
  }
}

std::vector<std::string> noteTags(std::string_view text) {
  std::vector<std::string> out;
  // Both scans add to one list, so a body "#plan" after "tags: [plan]" is dropped and the front
  // matter's order leads.
  if (auto fm = splitFrontmatter(text)) {
    headTags(fm->head, out);
    bodyTags(fm->body, out);
  } else {
    bodyTags(text, out);
  }
  return out;
}

// First splits the query into terms, then sorts the matching notes into three ranks, and last
// reads texts for the lines to show. `tags` must not be null in a note when the query has a tag
// term.
SearchAnswer searchNotes(const std::vector<SearchNote>& notes, std::string_view query,
                         const WordTable& words,
                         const std::function<std::optional<std::string>(size_t)>& text,
                         const std::function<bool(size_t)>& withheld, size_t rows) {
  enum Kind { Tag, Path, Plain };
  struct Term {
    Kind kind;
    std::string value;
    // for a plain term of word characters: the words that hold it
    std::vector<uint32_t> held;
    std::vector<bool> mark;
    // Set even when `held` is empty: then no indexed text holds the term, which is known without
    // reading one.
    bool indexed = false;
  };
  std::vector<Term> terms;
  // The prefixes are folded along with the rest, so "TAG:Plan" works like "tag:plan".
  std::string lowered = foldCase(query);
  for (size_t i = 0; i < lowered.size();) {
    while (i < lowered.size() && space(lowered[i])) ++i;
    size_t end = i;
    while (end < lowered.size() && !space(lowered[end])) ++end;
    if (end == i) break;
    std::string t = lowered.substr(i, end - i);
    i = end;
    if (t.size() >= 4 && t.starts_with("tag:"))
      terms.push_back({Tag, t.substr(4)});
    else if (t.starts_with('#'))
      terms.push_back({Tag, t.substr(1)});
    else if (t.size() >= 5 && t.starts_with("path:"))
      terms.push_back({Path, t.substr(5)});
    else
      terms.push_back({Plain, t});
  }
  SearchAnswer out;
  if (terms.empty()) return out;
  std::vector<const Term*> textTerms;
  std::string phrase;
  for (auto& t : terms) {
    if (t.kind != Plain) continue;
    if (wordOnly(t.value)) {
      t.indexed = true;
      t.held = words.holding(t.value);
      if (!t.held.empty()) {
        // `held` is sorted, so its last number sets the size: 3 and 9 give ten flags.
        t.mark.assign(t.held.back() + 1, false);
        for (uint32_t h : t.held) t.mark[h] = true;
      }
    }
    // A plain term with a colon, such as "status:done", must still be found in the path or text,
    // but takes no part in the phrase, the ranking or the choice of lines.
    if (t.value.find(':') == std::string::npos) {
      // The pointers stay good because `terms` no longer grows.
      textTerms.push_back(&t);
      phrase += (phrase.empty() ? "" : " ") + t.value;
    }
  }
  // The lower-cased texts read for this answer, by note.
  std::unordered_map<size_t, std::string> read;
  // Reads a note's text at most once. A withheld or unreadable note is kept as an empty string.
  // The reference returned outlives later insertions, since an unordered_map does not move its
  // elements.
  auto lowerOf = [&](size_t i) -> const std::string& {
    auto it = read.find(i);
    if (it != read.end()) return it->second;
    auto t = notes[i].words && !withheld(i) ? text(i) : std::nullopt;
    std::string lower;
    if (t) lowerInto(lower, *t);
    return read.emplace(i, std::move(lower)).first->second;
  };
  // Texts read for the phrase at most: past them, a note with every word
  // follows those known to hold the phrase, as it does once they fill the
  // rows shown.
  size_t phraseReads = 2 * rows;
  // By rank: the phrase or the single word in the text, some text term in the text, and a match by
  // path, tag or colon term alone.
  std::vector<size_t> ranks[3];
  std::string lowerPath;
  for (size_t i = 0; i < notes.size(); ++i) {
    const SearchNote& n = notes[i];
    std::string_view path = n.lowerPath;
    if (path.empty()) {
      lowerInto(lowerPath, n.path);
      // `path` now views a buffer that the next turn of the loop overwrites, so it must not be
      // kept.
      path = lowerPath;
    }
    auto inText = [&](const Term& t) {
      if (!n.words) return false;
      bool in = t.indexed ? intersects(*n.words, t.held, t.mark)
                          : lowerOf(i).find(t.value) != std::string::npos;
      // Asked last, so that a note without the word costs no call to `withheld`.
      return in && !withheld(i);
    };
    bool holds = std::all_of(terms.begin(), terms.end(), [&](const Term& t) {
      if (t.kind == Tag)
        return std::any_of(n.tags->begin(), n.tags->end(),
                           [&](std::string_view g) {
                             std::string l = foldCase(g);
                             // The slash keeps tags whole: "area" finds "area" and "area/one" but
                             // not "areas".
                             return l == t.value || l.starts_with(t.value + "/");
                           }) &&
               !withheld(i);
      if (t.kind == Path) return path.find(t.value) != std::string::npos;
      return path.find(t.value) != std::string::npos || inText(t);
    });
    if (!holds) continue;
    ++out.notes;
    auto in = [&](const Term* t) { return inText(*t); };
    // `all_of` is true for an empty list, so without the first test a query of tags alone would
    // land in the first rank.
    bool every = !textTerms.empty() && std::all_of(textTerms.begin(), textTerms.end(), in);
    // (once the first rank fills what is shown, the rest of it is not read
    // for the phrase: it follows what is shown either way)
    if (every &&
        (textTerms.size() == 1 || (ranks[0].size() < rows && phraseReads > 0 &&
                                   (--phraseReads, lowerOf(i).find(phrase) != std::string::npos))))
      ranks[0].push_back(i);
    else if (every || std::any_of(textTerms.begin(), textTerms.end(), in))
      ranks[1].push_back(i);
    else
      ranks[2].push_back(i);
  }
  for (int rank = 0; rank < 3; ++rank) {
    for (size_t i : ranks[rank]) {
      // Stopping here does not affect `out.notes`, which was counted in full above.
      if (out.hits.size() >= rows) return out;
      bool found = false;
      if (rank < 2) {
        // Read anew in its own case for the snippet, as `read` holds lower-cased texts only. The
        // first two ranks need a text term that passed `inText`, so a withheld note does not get
        // here.
        auto t = text(i);
        const std::string body = t ? std::move(*t) : std::string();
        int64_t at = 0;
        std::string l;
        for (std::string_view line : lines(body)) {
          lowerInto(l, line);
          if (std::any_of(textTerms.begin(), textTerms.end(),
                          [&](const Term* w) { return l.find(w->value) != std::string::npos; })) {
            out.hits.push_back({std::string(notes[i].path), at, snippet(line)});
            found = true;
            if (out.hits.size() >= rows) return out;
          }
          ++at;
        }
      }
      // Also taken when the text can no longer be read: the note still shows, as a whole.
      if (!found) out.hits.push_back({std::string(notes[i].path), 0, ""});
    }
  }
  return out;
}

}  // namespace qv::docs
