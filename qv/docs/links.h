// Wiki links between documents: [[target#heading|alias]], with "!" in front
// an embed. Links in fenced blocks and inline code do not count. A target
// reaches one document by title or file stem, preferring the linking
// document's folder, then shallow folders, then the newest, then the id.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qv/docs/sharded_map.h"
#include "qv/docs/store.h"

namespace qv::docs {

struct Link {
  std::string Target, Heading, Alias;
  bool Embed = false;
  std::string Line;
  // Where the line stands in the text parsed, as it is there (untrimmed).
  size_t lineAt = 0, lineBytes = 0;
};
void addJSON(nlohmann::ordered_json& j, const Link& l);

struct OutLink {
  Link link;
  std::optional<Meta> to;
};
nlohmann::ordered_json toJSON(const OutLink& l);

struct Backlink {
  Meta meta;
  std::string line;
};
nlohmann::ordered_json toJSON(const Backlink& b);

struct Store::Links {
  std::vector<OutLink> links;
  std::vector<Backlink> backlinks;
};

// The inner text of a link split into target, heading and alias.
Link ParseLink(std::string_view inner);
// The links of a markdown text in the order they stand.
std::vector<Link> Links(std::string_view text);
// A line trimmed and cut to 200 characters, as a link shows the line it
// stands on.
std::string lineShown(std::string_view line);
// The fence marker a line (without its leading spaces) opens or closes.
std::string fenceOf(std::string_view line);
// The line with every inline code span as spaces.
std::string stripCode(std::string_view line);
// How many leading segments two folder paths share.
int shared(std::string_view a, std::string_view b);

// The documents a target may reach, looked up by folded title, stem and path;
// built once for many resolutions over one list. The documents stand in
// slots that do not move when another comes or goes, so a list that changed
// in a few documents' names patches the lookups of those names only.
class Resolver {
 public:
  // The documents by slot (null: none there); they outlive the resolver.
  using Slots = std::vector<const Meta*>;
  explicit Resolver(const DocList& docs);
  explicit Resolver(const Slots& docs) : Resolver(docs, nullptr) {}
  // The same, taking over the lookups of `like` when every slot holds a
  // document of the same titles, names and folders as like's.
  Resolver(const Slots& docs, const Resolver* like);
  // The same for documents that differ from like's (which are still there)
  // only in the `changed` slots: the lookups of the names that came or went
  // there are patched, the rest shared.
  Resolver(const Slots& docs, const Resolver& like, const std::vector<size_t>& changed);
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;
  // The document the target reaches from `from` (may be an empty record).
  const Meta* Resolve(std::string_view target, const Meta& from) const;
  // Its slot, or npos.
  size_t Position(std::string_view target, const Meta& from) const;
  // Appends the slots of the documents whose folded title or stem is `key`.
  void Named(const std::string& key, std::vector<size_t>& out) const;
  // Whether this resolver took over the lookups of another.
  bool sameLookups(const Resolver& other) const { return index_ == other.index_; }

 private:
  // The slots under one key: nearly always one, held in place; two or more
  // are held apart. (A vector of each would cost a block and its header
  // again for every title, stem and path of the vault.)
  class KeySlots {
   public:
    KeySlots() = default;
    KeySlots(const KeySlots& o)
        : n_(o.n_),
          one_(o.one_),
          many_(o.many_ ? std::make_unique<std::vector<uint32_t>>(*o.many_) : nullptr) {}
    KeySlots& operator=(const KeySlots& o) {
      if (this != &o) *this = KeySlots(o);
      return *this;
    }
    KeySlots(KeySlots&&) noexcept = default;
    KeySlots& operator=(KeySlots&&) noexcept = default;
    void add(uint32_t slot);
    void remove(uint32_t slot);
    bool empty() const { return n_ == 0; }
    const uint32_t* begin() const { return n_ > 1 ? many_->data() : &one_; }
    const uint32_t* end() const { return begin() + n_; }

   private:
    uint32_t n_ = 0;
    uint32_t one_ = 0;                             // while n_ is 1
    std::unique_ptr<std::vector<uint32_t>> many_;  // from 2 on
  };
  using Keyed = ShardedMap<KeySlots>;
  struct Index {
    Keyed byTitle, byStem, byPath;
  };
  // One of the lookups, and the keys a document is found under in it.
  using Lookup = Keyed Index::*;
  template <class F>
  static void keysOf(const Meta& m, Lookup l, F&& key);
  void put(Index& index, size_t slot, const Meta& m, bool add) const;
  // Every slot's document put in.
  std::shared_ptr<const Index> built() const;
  Slots owned_;  // for a list handed over as such
  const Slots& docs_;
  std::shared_ptr<const Index> index_;
};

// The same without a prepared index.
std::optional<Meta> Resolve(std::string_view target, const std::vector<Meta>& docs,
                            const Meta& from);

// The name without its extension, when that "." is not the first character.
std::string stemOf(std::string_view name);

}  // namespace qv::docs
