// What the share keeps of each note's text so that a search, the tag list
// and the tags of a note are answered without reading every text: the words
// of the text (numbers into one table of words, so that a word a thousand
// notes hold is kept once) and its tags. Search ranks as the vault page
// does: notes whose text holds the typed words as typed, then those whose
// text holds one of them, then those that only name them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/string_hash.h"

namespace qv::docs {

// Whether a lower-cased term is made of word characters only (letters,
// digits, "_"): such a term lies, wherever a text holds it, inside one word
// of that text, so the words answer for it.
bool wordOnly(std::string_view term);

// The text lower-cased as foldCase does it (ASCII without decoding it).
void lowerInto(std::string& out, std::string_view in);

// Every word once, numbered in the order it first came; numbers are never
// taken back, so a note's numbers hold for as long as the table lives.
class WordTable {
 public:
  // The numbers of the words of a lower-cased text, sorted, each once.
  std::vector<uint32_t> of(std::string_view lowerText);
  // The numbers of `n` words that `next` gives one after another (each taken
  // in when new), in their order; `next` is called under the table's lock.
  std::vector<uint32_t> numbers(size_t n, const std::function<std::string_view()>& next);
  // The words of the numbers given, in their order.
  std::vector<std::string> spelled(const std::vector<uint32_t>& numbers) const;
  // The numbers of the words that hold a lower-cased term, sorted.
  std::vector<uint32_t> holding(std::string_view term) const;
  size_t size() const;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, uint32_t, base::StringHash, std::equal_to<>> ids_;
  std::vector<std::string> words_;
};

// A note's word numbers (sorted, each once) as the catalog keeps them: in
// 16-bit halves, the numbers that share their upper half as one run behind
// that half and the run's length. A number takes two bytes, not four (the
// table numbers a vault's words from 0, so a note's words fall in a few
// runs), its run is found in a few steps and searched by halving within it,
// and the whole is one block of just its size.
class NoteWords {
 public:
  NoteWords() = default;
  NoteWords(const std::vector<uint32_t>& sorted);  // NOLINT: as WordTable gives them
  NoteWords(const NoteWords& o) { *this = o; }
  NoteWords& operator=(const NoteWords& o);
  NoteWords(NoteWords&&) noexcept = default;
  NoteWords& operator=(NoteWords&&) noexcept = default;

  size_t size() const { return block_ ? block_[0] | size_t{block_[1]} << 16 : 0; }
  bool empty() const { return size() == 0; }
  bool contains(uint32_t number) const;
  // Whether it holds any of the sorted numbers given: each looked for by
  // halving within its run, the runs walked once.
  bool containsAny(const std::vector<uint32_t>& sorted) const;
  // Whether `f` holds for any of the numbers, in their order.
  template <class F>
  bool any(F&& f) const {
    const uint16_t* at = runs();
    for (size_t left = size(); left > 0;) {
      const uint32_t base = uint32_t{at[0]} << 16;
      const size_t run = size_t{at[1]} + 1;
      for (const uint16_t* low = at + 2; low != at + 2 + run; ++low)
        if (f(base | *low)) return true;
      at += 2 + run;
      left -= run;
    }
    return false;
  }

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = uint32_t;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = uint32_t;
    iterator() = default;
    uint32_t operator*() const { return base_ | *at_; }
    iterator& operator++() {
      if (--left_ == 0) return *this;
      ++at_;
      if (--run_ == 0) enter();
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const iterator& o) const { return left_ == o.left_; }

   private:
    friend class NoteWords;
    iterator(const uint16_t* runs, size_t left) : at_(runs), left_(left) {
      if (left_ > 0) enter();
    }
    void enter() {
      base_ = uint32_t{at_[0]} << 16;
      run_ = size_t{at_[1]} + 1;
      at_ += 2;
    }
    const uint16_t* at_ = nullptr;
    uint32_t base_ = 0;
    size_t run_ = 0, left_ = 0;
  };
  iterator begin() const { return {runs(), size()}; }
  iterator end() const { return {}; }

 private:
  // The count in two halves, then each run: its upper half, its length
  // less one, its lower halves.
  const uint16_t* runs() const { return block_ ? block_.get() + 2 : nullptr; }
  size_t blockSize() const;
  std::unique_ptr<uint16_t[]> block_;
};

// The tags of a note's text: its front matter's "tags" (or "tag") first,
// then the "#tag"s of its body outside code, each once, case kept, without
// the "#".
std::vector<std::string> noteTags(std::string_view text);

// A note's tags as the catalog keeps them: in one string, each ended by a
// line break (no tag holds one), read as views in their order.
class NoteTags {
 public:
  NoteTags() = default;
  explicit NoteTags(const std::vector<std::string>& tags);
  bool empty() const { return joined_.empty(); }

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;
    iterator() = default;
    iterator(std::string_view rest) : rest_(rest) {}  // NOLINT
    std::string_view operator*() const { return rest_.substr(0, rest_.find('\n')); }
    iterator& operator++() {
      rest_.remove_prefix(std::min(rest_.size(), rest_.find('\n') + 1));
      return *this;
    }
    bool operator==(const iterator& o) const { return rest_.size() == o.rest_.size(); }

   private:
    std::string_view rest_;
  };
  iterator begin() const { return {joined_}; }
  iterator end() const { return {std::string_view()}; }

 private:
  std::string joined_;
};

// One note as search looks at it.
struct SearchNote {
  std::string_view path;
  std::string_view lowerPath;  // lower-cased as lowerInto does it; worked out when empty
  const NoteWords* words;      // null when its text is not to be searched
  const NoteTags* tags;
};

struct SearchHit {
  std::string path;
  int64_t line = 0;     // 0 for a note that matched as a whole
  std::string snippet;  // empty for a note that matched as a whole
};

struct SearchAnswer {
  int64_t notes = 0;  // every note that matched
  std::vector<SearchHit> hits;
};

// The notes (in path order) that hold every term of the query, at most
// `rows` hits: the lines of a note that hold a text term, or the note as a
// whole when none does. "tag:x" and "#x" ask for a tag or one below it,
// "path:x" for a path holding x, anything else for a path or a text holding
// it. `text` gives a note's text (nullopt when it cannot be read); it is
// asked only for the notes shown and, for a term of other characters than
// words, for the notes that may hold it. `withheld` tells a note whose text
// and tags must not count (it may match by its path alone); it is asked only
// for a note they would count for.
SearchAnswer searchNotes(const std::vector<SearchNote>& notes, std::string_view query,
                         const WordTable& words,
                         const std::function<std::optional<std::string>(size_t)>& text,
                         const std::function<bool(size_t)>& withheld, size_t rows);

}  // namespace qv::docs
