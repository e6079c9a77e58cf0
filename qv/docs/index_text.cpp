/*
 * Turns an index into its JSON text while encoding again only the members reported as changed. The
 * reporting calls gather touched keys in sets, `take` turns those into ready lines in a Batch, and
 * the Batch's `bytes` patches the lines into the shared kept text and copies the whole out. The
 * kept text's lock is held from the one step to the other. Member counts copied from the index
 * decide whether the patched text may be used; when they disagree, the text is marked stale and
 * the next `take` encodes everything.
 */
#include "qv/docs/index_text.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "qv/docs/vault.h"

namespace qv::docs {

void quotedInto(std::string& out, std::string_view s) {
  // True for the bytes copied unescaped: 0x20 to 0x7e but for the quote and the backslash. Each
  // byte of a non-ASCII character counts as not plain.
  static constexpr auto kPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x7f; ++c) t[static_cast<size_t>(c)] = c != '"' && c != '\\';
    return t;
  }();
  bool plain = true;
  for (char c : s) plain &= kPlain[static_cast<unsigned char>(c)];
  if (!plain) {
    // Plain ASCII, nearly every name, is copied as it is; the rest goes
    // through the JSON library, as it always has.
    out += nlohmann::ordered_json(std::string(s))
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  out += '"';
  out += s;
  out += '"';
}

namespace {

// Moves the ends from `from` on by `by` bytes.
void shift(std::vector<size_t>& ends, size_t from, ptrdiff_t by) {
  if (by == 0) return;
  for (size_t i = from; i < ends.size(); ++i)
    ends[i] = static_cast<size_t>(static_cast<ptrdiff_t>(ends[i]) + by);
}

}  // namespace

std::string_view EncodedMembers::keyAt(size_t i) const {
  size_t start = i == 0 ? 0 : keyEnds_[i - 1];
  return std::string_view(keys_).substr(start, keyEnds_[i] - start);
}

// A lower bound in byte order: the first place whose key is not less than `key`, or size() when
// all are less. A place in range is no match yet, so callers compare the key there.
size_t EncodedMembers::placeOf(std::string_view key) const {
  size_t lo = 0, hi = keyEnds_.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (keyAt(mid) < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

void EncodedMembers::set(const std::string& key, std::string_view line) {
  size_t i = placeOf(key);
  // Ends leave out the separator, so a line starts two bytes after the end before it: lines of 5
  // and 7 bytes give ends 5 and 14, and the second starts at 5 + 2 = 7.
  size_t start = i == 0 ? 0 : ends_[i - 1] + 2;
  if (i < keyEnds_.size() && keyAt(i) == key) {
    size_t was = ends_[i] - start;
    text_.replace(start, was, line);
    shift(ends_, i, static_cast<ptrdiff_t>(line.size()) - static_cast<ptrdiff_t>(was));
    return;
  }
  if (keyEnds_.empty()) {
    text_.assign(line);
  } else if (i == keyEnds_.size()) {
    text_ += ",\n";
    start = text_.size();
    text_ += line;
  } else {
    // Both go in at `start`, so the separator put in first ends up behind the new line and before
    // the member that stood here.
    text_.insert(start, ",\n");
    text_.insert(start, line);
  }
  size_t keyStart = i == 0 ? 0 : keyEnds_[i - 1];
  keys_.insert(keyStart, key);
  keyEnds_.insert(keyEnds_.begin() + static_cast<ptrdiff_t>(i), keyStart + key.size());
  shift(keyEnds_, i + 1, static_cast<ptrdiff_t>(key.size()));
  ends_.insert(ends_.begin() + static_cast<ptrdiff_t>(i), start + line.size());
  shift(ends_, i + 1, static_cast<ptrdiff_t>(line.size()) + 2);
}

void EncodedMembers::erase(const std::string& key) {
  size_t i = placeOf(key);
  if (i == keyEnds_.size() || keyAt(i) != key) return;
  size_t start = i == 0 ? 0 : ends_[i - 1] + 2;
  size_t gone = 0;
  if (keyEnds_.size() == 1) {
    gone = text_.size();
    text_.clear();
  } else if (i + 1 == keyEnds_.size()) {
    // The last member takes the separator before it.
    gone = text_.size() - ends_[i - 1];
    text_.resize(ends_[i - 1]);
  } else {
    // The separator after the line goes too: of lines ending at 5 and 14, erasing the first takes
    // 5 + 2 - 0 = 7 bytes and leaves the other ending at 7.
    gone = ends_[i] + 2 - start;
    text_.erase(start, gone);
  }
  size_t keyStart = i == 0 ? 0 : keyEnds_[i - 1];
  keys_.erase(keyStart, key.size());
  keyEnds_.erase(keyEnds_.begin() + static_cast<ptrdiff_t>(i));
  shift(keyEnds_, i, -static_cast<ptrdiff_t>(key.size()));
  ends_.erase(ends_.begin() + static_cast<ptrdiff_t>(i));
  shift(ends_, i, -static_cast<ptrdiff_t>(gone));
}

// `depth` sets only the closing brace's indent. The lines carry their own, made two spaces deeper:
// 4 for depth 1, 6 for depth 2.
void EncodedMembers::objectInto(std::string& out, int depth) const {
  if (keyEnds_.empty()) {
    out += "{}";
    return;
  }
  out += "{\n";
  out += text_;
  out += '\n';
  out.append(static_cast<size_t>(depth) * 2, ' ');
  out += '}';
}

namespace {

using Tables = std::map<std::string, EncodedMembers>;
using Touched = std::set<std::pair<std::string, std::string>>;

// A member's line, `indent` spaces in: a folder's tables lie a level below
// the documents.
constexpr size_t kDocIndent = 4, kTableIndent = 6;
template <class V>
std::string memberLine(size_t indent, const std::string& key, const V& value) {
  std::string l(indent, ' ');
  quotedInto(l, key);
  l += ": ";
  if constexpr (std::is_same_v<V, int64_t>)
    l += std::to_string(value);
  else
    quotedInto(l, value);
  return l;
}

template <class Map>
void fill(EncodedMembers& into, const Map& m) {
  for (auto& [k, v] : m) into.set(k, memberLine(kTableIndent, k, v));
}

// The changes of the tables touched, as `kept` (the kept bytes' tables,
// with every batch taken before applied) has to follow them.
template <class Map, class Change>
void changesOf(std::vector<Change>& out, const Tables& kept, const Map& tables,
               const Touched& touched) {
  const std::string* whole = nullptr;  // a table taken whole, or gone
  for (auto& [outer, inner] : touched) {
    // The set is sorted by table, so a table's entries stand together and remembering the last one
    // taken whole is enough.
    if (whole && *whole == outer) continue;
    auto t = tables.find(outer);
    if (t == tables.end() || !kept.contains(outer)) {
      Change c{.table = outer, .gone = t == tables.end()};
      if (!c.gone) fill(c.whole.emplace(), t->second);
      out.push_back(std::move(c));
      whole = &outer;
      continue;
    }
    // Reads the value as it is now, so a key changed many times gives one line. The empty key of a
    // table-wide mark, if no member has it, becomes an erase that finds nothing.
    auto v = t->second.find(inner);
    out.push_back({.table = outer,
                   .key = inner,
                   .line = v == t->second.end()
                               ? std::nullopt
                               : std::optional(memberLine(kTableIndent, inner, v->second))});
  }
}

template <class Change>
void apply(Tables& kept, std::vector<Change>& changes) {
  for (auto& c : changes) {
    if (c.gone)
      kept.erase(c.table);
    else if (c.whole)
      kept[c.table] = std::move(*c.whole);
    else if (c.line)
      kept[c.table].set(c.key, *c.line);
    else
      kept[c.table].erase(c.key);
  }
}

template <class Map>
std::vector<std::pair<std::string, size_t>> countsOf(const Map& tables) {
  std::vector<std::pair<std::string, size_t>> out;
  out.reserve(tables.size());
  for (auto& [outer, table] : tables) out.emplace_back(outer, table.size());
  return out;
}

// Walks both in step, so the index's tables must come in the std::map's order. A value changed
// with the count unchanged does not show here and has to be reported through `doc`, `dir` or
// `name`.
bool sameCounts(const Tables& kept, const std::vector<std::pair<std::string, size_t>>& counts) {
  if (kept.size() != counts.size()) return false;
  auto k = kept.begin();
  for (auto& [outer, n] : counts) {
    if (k->first != outer || k->second.size() != n) return false;
    ++k;
  }
  return true;
}

void tablesInto(std::string& out, const Tables& tables) {
  if (tables.empty()) {
    out += "{}";
    return;
  }
  out += "{\n";
  bool first = true;
  for (auto& [outer, members] : tables) {
    if (!first) out += ",\n";
    first = false;
    out += "    ";
    quotedInto(out, outer);
    out += ": ";
    members.objectInto(out, 2);
  }
  out += "\n  }";
}

}  // namespace

// The old Kept is let go, not emptied, because a batch may still hold its lock and be writing to
// it.
IndexText& IndexText::operator=(const IndexText&) {
  docs_.clear();
  dirs_.clear();
  names_.clear();
  kept_ = std::make_shared<Kept>();
  return *this;
}

// Waits while an earlier batch is unapplied, so a thread holding one must finish or drop it before
// taking another.
IndexText::Batch::Batch(std::shared_ptr<Kept> kept) : kept_(std::move(kept)), lock_(kept_->mu) {}

IndexText::Batch::~Batch() {
  // A moved-from batch owns no lock, nor does one whose `bytes` ran to its end, so this marks the
  // text stale only for a batch dropped or cut short by an exception.
  if (lock_.owns_lock()) kept_->kept = false;
}

IndexText::Batch IndexText::take(const VaultIndex& idx) {
  Batch b(kept_);
  Kept& k = *kept_;
  if (!k.kept) {
    // Once for an index (the store makes it when it opens), and after a
    // field was changed directly.
    k.docs = {};
    for (auto& [id, rel] : idx.Docs) k.docs.set(id, memberLine(kDocIndent, id, rel));
    k.dirs.clear();
    for (auto& [parent, table] : idx.Dirs) fill(k.dirs[parent], table);
    k.names.clear();
    for (auto& [folder, table] : idx.Names) fill(k.names[folder], table);
    k.kept = true;
  } else {
    for (auto& id : docs_) {
      auto it = idx.Docs.find(id);
      b.docs_.emplace_back(id, it == idx.Docs.end()
                                   ? std::nullopt
                                   : std::optional(memberLine(kDocIndent, id, it->second)));
    }
    changesOf(b.dirs_, k.dirs, idx.Dirs, dirs_);
    changesOf(b.names_, k.names, idx.Names, names_);
  }
  docs_.clear();
  dirs_.clear();
  names_.clear();
  b.layout_ = idx.Layout;
  b.docCount_ = idx.Docs.size();
  b.dirCounts_ = countsOf(idx.Dirs);
  b.nameCounts_ = countsOf(idx.Names);
  return b;
}

std::optional<std::string> IndexText::Batch::bytes() && {
  Kept& k = *kept_;
  for (auto& [id, line] : docs_) {
    if (line)
      k.docs.set(id, *line);
    else
      k.docs.erase(id);
  }
  apply(k.dirs, dirs_);
  apply(k.names, names_);
  if (k.docs.size() != docCount_ || !sameCounts(k.dirs, dirCounts_) ||
      !sameCounts(k.names, nameCounts_)) {
    // Set here because the destructor does nothing once the lock is released.
    k.kept = false;
    lock_.unlock();
    return std::nullopt;
  }
  // The order of the members is the record's.
  std::string out;
  out.reserve(k.last + 256);
  out += "{\n  \"layout\": " + std::to_string(layout_) + ",\n  \"docs\": ";
  k.docs.objectInto(out, 1);
  out += ",\n  \"dirs\": ";
  tablesInto(out, k.dirs);
  out += ",\n  \"names\": ";
  tablesInto(out, k.names);
  out += "\n}";
  k.last = out.size();
  // Unlocking has to come before the destructor runs, which would otherwise mark this text stale.
  lock_.unlock();
  return out;
}

std::string IndexText::bytes(const VaultIndex& idx) {
  if (auto out = take(idx).bytes()) return std::move(*out);
  // Made afresh this time: the counts are the index's.
  return *take(idx).bytes();
}

}  // namespace qv::docs
