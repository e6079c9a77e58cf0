// A note's wiki links as the catalog keeps them between requests: their
// targets, headings and aliases in one string a note, and for the line each
// stands on only where it stands in the note's file (a vault's lines would
// be most of what the catalog holds). The lines are read from the file when
// an answer shows them (`LinkLines`), and only as they were parsed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/docs/links.h"

namespace qv::docs {

class NoteLinks {
 public:
  // One link, its texts viewing into the kept string.
  struct View {
    std::string_view Target, Heading, Alias;
    bool Embed = false;
  };
  NoteLinks() = default;
  // The links of a note's bytes as the store reads a note (its own keys of
  // the front matter left out), each line kept as where it stands in them.
  explicit NoteLinks(std::string_view note);
  NoteLinks(const NoteLinks& o) { *this = o; }
  NoteLinks& operator=(const NoteLinks& o);
  NoteLinks(NoteLinks&&) noexcept = default;
  NoteLinks& operator=(NoteLinks&&) noexcept = default;
  size_t size() const;
  bool empty() const { return size() == 0; }
  View operator[](size_t i) const;
  // Whether two of the links stand on one line.
  bool sameLine(size_t a, size_t b) const;
  // The line the i-th link stands on, as shown, from the note's bytes as
  // they are now; nothing when they hold another line there.
  std::optional<std::string> lineIn(size_t i, std::string_view note) const;

  class iterator {
   public:
    iterator(const NoteLinks* of, size_t at) : of_(of), at_(at) {}
    View operator*() const { return (*of_)[at_]; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const iterator&) const = default;

   private:
    const NoteLinks* of_;
    size_t at_;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

 private:
  // A line in the note's bytes, untrimmed, and a digest of its bytes.
  struct Line {
    uint32_t at = 0, size = 0, digest = 0;
    bool operator==(const Line&) const = default;
  };
  // A link: where its texts stand in the kept string (the target, the
  // heading and the alias one after another, each after its length).
  struct Item {
    uint32_t texts = 0;
    bool embed = false;
    Line line;
  };
  friend class LinkLines;
  friend struct NoteLinksCodec;  // catalog_cache.cpp
  // The links and their texts, made into the one block.
  NoteLinks(const std::vector<Item>& items, std::string_view text);
  Item item(size_t i) const;
  std::string_view text() const;
  size_t blockSize() const;

  // One block of just its size (a string and a vector would be two, and
  // their headers besides, for every note of the vault): the count of
  // links and the texts' bytes, each link's item in 16 bytes (where its
  // texts stand, with whether it embeds as the top bit, and its line),
  // then the texts; null for a note without links.
  static constexpr size_t kHead = 2 * sizeof(uint32_t), kItem = 4 * sizeof(uint32_t);
  static constexpr uint32_t kEmbeds = 1u << 31;
  std::unique_ptr<char[]> block_;
};

// The lines of a note's links, read from its file (`path`, as the catalog
// found it) once an answer asks for one. A line whose bytes are no longer
// those parsed (the note changed since the catalog read it) is taken from
// the note as it is now, parsed again, and a link the note no longer holds
// shows none: never another line.
class LinkLines {
 public:
  LinkLines(std::string path, const NoteLinks& links) : path_(std::move(path)), links_(links) {}
  LinkLines(const LinkLines&) = delete;
  LinkLines& operator=(const LinkLines&) = delete;
  ~LinkLines();
  // The line the i-th link stands on, as shown; nothing once the note no
  // longer holds that link.
  std::optional<std::string> line(size_t i);
  // The i-th link with its line (empty when there is none).
  Link link(size_t i);

 private:
  std::optional<std::string> again(size_t i);
  std::string path_;
  const NoteLinks& links_;
  int fd_ = -2;  // -2 until opened, -1 when it could not be
  // The note as it is now, parsed again once a line was not as parsed.
  std::optional<std::string> now_;
  NoteLinks nowLinks_;
};

}  // namespace qv::docs
