/*
 * Finds the [[links]] in a note's text and works out which document each one means. `Links` goes
 * line by line, passes over fenced blocks, blanks code spans and hands what stands between the
 * brackets to `ParseLink`. A Resolver holds three lookups from folded title, file stem and path to
 * slot numbers in the document list, and `Position` picks the best slot when several match.
 * Because the lookups hold slots and not pointers, a later Resolver can share an earlier one's
 * index, or copy and patch it, when few documents changed.
 */
#include "qv/docs/links.h"

#include <re2/re2.h>

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "base/runes.h"
#include "qv/docs/few_threads.h"
#include "qv/docs/records.h"

namespace qv::docs {

namespace runes = base::runes;
using ojson = nlohmann::ordered_json;

void addJSON(ojson& j, const Link& l) {
  base::records::write_into(j, l);
}

// The link's own fields are written first and the resolved ones after them; ordered_json keeps
// that order in the output.
ojson toJSON(const OutLink& l) {
  ojson j = base::records::write(l.link);
  base::records::write_into(j, l);
  return j;
}

ojson toJSON(const Backlink& b) {
  ojson j = toJSON(b.meta);
  base::records::write_into(j, b);
  return j;
}

// The bar is looked for before the hash, so a '#' in the alias stays there: "Plan#Goals|see #2"
// gives target "Plan", heading "Goals" and alias "see #2". "#Goals" gives an empty target, which
// `Resolve` takes as the linking document.
Link ParseLink(std::string_view inner) {
  Link l;
  std::string_view head = inner;
  if (size_t bar = inner.find('|'); bar != std::string_view::npos) {
    l.Alias = runes::trim(inner.substr(bar + 1));
    head = inner.substr(0, bar);
  }
  if (size_t hash = head.find('#'); hash != std::string_view::npos) {
    l.Heading = runes::trim(head.substr(hash + 1));
    head = head.substr(0, hash);
  }
  l.Target = runes::trim(head);
  return l;
}

// Gives the whole opening run, "````" for "````js", because its length decides what may close the
// block. Fewer than three marks give an empty string.
std::string fenceOf(std::string_view line) {
  if (!line.starts_with("```") && !line.starts_with("~~~")) return "";
  size_t n = line.find_first_not_of(line[0]);
  return std::string(line.substr(0, n == std::string_view::npos ? line.size() : n));
}

// Spans are overwritten with spaces, ticks included, and not cut out, so the result is as long as
// the line: "a `[[x]]` b" has bytes 2 to 8 blanked.
std::string stripCode(std::string_view line) {
  std::string out(line);
  if (line.find('`') == std::string_view::npos) return out;
  // The runs of backticks, and for each the longest run after it: a run
  // that no later run is long enough to close is passed over at once, so a
  // line costs its length however many runs it holds.
  struct Run {
    size_t at, n;
  };
  std::vector<Run> runs;
  for (size_t i = line.find('`'); i != std::string_view::npos; i = line.find('`', i)) {
    size_t end = line.find_first_not_of('`', i);
    if (end == std::string_view::npos) end = line.size();
    runs.push_back({i, end - i});
    i = end;
  }
  // The extra zero at the end stands for "nothing after", so the last run is never taken as
  // opened.
  std::vector<size_t> longestAfter(runs.size() + 1, 0);
  for (size_t k = runs.size(); k-- > 0;) longestAfter[k] = std::max(longestAfter[k + 1], runs[k].n);
  for (size_t k = 0; k < runs.size();) {
    const size_t n = runs[k].n;
    if (longestAfter[k + 1] < n) {
      ++k;
      continue;
    }
    // The first later run at least as long closes it, at its first n ticks.
    size_t c = k + 1;
    while (runs[c].n < n) ++c;
    // The search above needs no bounds check, as longestAfter has shown that a run of n or more
    // follows.
    size_t end = runs[c].at + n;
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(runs[k].at),
              out.begin() + static_cast<std::ptrdiff_t>(end), ' ');
    // What is left of the closing run starts a run of its own.
    if (runs[c].n > n) {
      runs[c] = {end, runs[c].n - n};
      // The shortened run needs its own entry worked out again; entries before it are not read any
      // more, since k moves on to c.
      longestAfter[c] = std::max(longestAfter[c + 1], runs[c].n);
      k = c;
    } else {
      k = c + 1;
    }
  }
  return out;
}

// "…" marks the cut.
std::string lineShown(std::string_view line) {
  std::string_view whole = runes::trim(line);
  // A line of 200 characters is shown whole; one of 201 becomes 199 and the mark, 200 again.
  if (runes::count(whole) > 200) return std::string(runes::prefix(whole, 199)) + "…";
  return std::string(whole);
}

std::vector<Link> Links(std::string_view text) {
  static const RE2 linkRE(R"((!?)\[\[([^\[\]\n]+?)\]\])");
  std::vector<Link> out;
  std::string fence;
  // `at` may equal the text's size, which is the empty line after a final newline; one step
  // further ends the loop.
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const size_t lineAt = at;
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    size_t spaces = line.find_first_not_of(' ');
    if (spaces == std::string_view::npos) spaces = line.size();
    if (spaces <= 3) {
      std::string_view rest = line.substr(spaces);
      std::string marker = fenceOf(rest);
      if (fence.empty() && !marker.empty()) {
        fence = marker;
        continue;
      }
      // A closing fence is at least as long as the opening one and has only space after it, so
      // "```js" inside a "```" block does not close it. A block left open hides every link down to
      // the end of the text.
      if (!fence.empty() && rest.starts_with(fence)) {
        size_t after = rest.find_first_not_of(fence[0]);
        if (after == std::string_view::npos || runes::trim(rest.substr(after)).empty()) {
          fence.clear();
          continue;
        }
      }
    }
    // (a line without "[[" holds no link, whatever its code spans)
    if (!fence.empty() || line.find("[[") == std::string_view::npos) continue;
    std::string stripped = stripCode(line);
    re2::StringPiece input(stripped);
    re2::StringPiece bang, inner;
    // The line as its links show it, worked out once for all of them: a
    // line of many links costs its length, not its length for each.
    std::optional<std::string> shown;
    while (RE2::FindAndConsume(&input, linkRE, &bang, &inner)) {
      Link l = ParseLink(std::string_view(inner.data(), inner.size()));
      l.Embed = !bang.empty();
      // Taken from the line itself and not from `stripped`, so code spans still show in the
      // excerpt.
      if (!shown) shown = lineShown(line);
      l.Line = *shown;
      l.lineAt = lineAt;
      l.lineBytes = line.size();
      out.push_back(std::move(l));
    }
    if (at > text.size()) break;
  }
  return out;
}

// Counts the leading folders two paths have in common, by whole names and with case: "a/b/c" and
// "a/b/d" give 2, "a/bc" and "a/b" give 1.
int shared(std::string_view a, std::string_view b) {
  int n = 0;
  while (!a.empty() && !b.empty()) {
    size_t ea = a.find('/'), eb = b.find('/');
    std::string_view sa = a.substr(0, ea), sb = b.substr(0, eb);
    if (sa != sb) break;
    ++n;
    a = ea == std::string_view::npos ? std::string_view{} : a.substr(ea + 1);
    b = eb == std::string_view::npos ? std::string_view{} : b.substr(eb + 1);
  }
  return n;
}

// Only the last extension goes, "a.tar" from "a.tar.gz", and a name whose only dot comes first,
// like ".env", stays whole.
std::string stemOf(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

namespace {

int depth(std::string_view folder) {
  return folder.empty() ? 0 : static_cast<int>(std::count(folder.begin(), folder.end(), '/')) + 1;
}

std::string joinPath(std::string_view folder, std::string_view name) {
  return folder.empty() ? std::string(name) : std::string(folder) + "/" + std::string(name);
}

}  // namespace

namespace {

// Compares what `keysOf` makes keys from and what `Position` orders by. A field newly used in
// either has to be added here, or an index would be shared that no longer fits.
bool sameNames(const Meta& a, const Meta& b) {
  // The newest of two of one name is reached: the order counts too.
  return a.ID == b.ID && a.CreatedAt == b.CreatedAt && a.Title == b.Title && a.Name == b.Name &&
         a.Folder == b.Folder;
}

// Empty entries keep their slot, so slot numbers match positions in the list. The slots are bare
// pointers: the documents must outlive the Resolver.
Resolver::Slots slotsOf(const DocList& docs) {
  Resolver::Slots out;
  out.reserve(docs.size());
  for (auto& m : docs) out.push_back(m.get());
  return out;
}

}  // namespace

Resolver::Resolver(const DocList& docs) : owned_(slotsOf(docs)), docs_(owned_) {
  index_ = built();
}

Resolver::Resolver(const Slots& docs, const Resolver* like) : docs_(docs) {
  if (like && like->docs_.size() == docs.size() &&
      std::equal(docs.begin(), docs.end(), like->docs_.begin(),
                 [](auto* a, auto* b) { return a == b || (a && b && sameNames(*a, *b)); })) {
    index_ = like->index_;
    return;
  }
  index_ = built();
}

std::shared_ptr<const Resolver::Index> Resolver::built() const {
  // Each lookup is made on a thread of its own, the slots in order.
  auto index = std::make_shared<Index>();
  // Each call fills a different member of the index, so the threads need no lock among themselves.
  auto fill = [&](Lookup l) {
    Keyed& keyed = index.get()->*l;
    for (size_t i = 0; i < docs_.size(); ++i)
      if (docs_[i])
        keysOf(*docs_[i], l,
               [&](std::string_view key) { keyed.at(key).add(static_cast<uint32_t>(i)); });
  };
  Beside titles([&] { fill(&Index::byTitle); });
  Beside stems([&] { fill(&Index::byStem); });
  // The paths, one or two a document and the most keys, are made shard by
  // shard on a few threads: an item is a slot and which of its keys.
  std::vector<uint8_t> many(docs_.size(), 0);
  onFew(docs_.size(), [&](size_t i) {
    if (docs_[i]) keysOf(*docs_[i], &Index::byPath, [&](std::string_view) { ++many[i]; });
  });
  std::vector<uint32_t> items;
  items.reserve(docs_.size());
  // One number holds both parts: the second key of slot 5 is 5 * 2 + 1 = 11, and 11 / 2 and 11 % 2
  // give them back. This works because `keysOf` gives at most two paths a document.
  for (size_t i = 0; i < docs_.size(); ++i)
    for (uint32_t w = 0; w < many[i]; ++w) items.push_back(static_cast<uint32_t>(i) * 2 + w);
  index->byPath = Keyed::made(
      items.size(),
      [&](size_t j) {
        std::string key;
        uint32_t w = 0;
        // Makes the document's keys again and keeps the one wanted, so `keysOf` must give the same
        // keys in the same order on each call.
        keysOf(*docs_[items[j] / 2], &Index::byPath, [&](std::string_view k) {
          if (w++ == items[j] % 2) key = k;
        });
        return key;
      },
      [&](KeySlots& slots, size_t j) { slots.add(items[j] / 2); });
  // Both threads write into the index and use this call's locals, so they have to end before it is
  // returned.
  titles.join();
  stems.join();
  return index;
}

// Slots not in `changed` are taken to be as they were, so those added or dropped at the list's end
// must be named too. The documents `like` points to must still exist, as the old keys are made
// from them.
Resolver::Resolver(const Slots& docs, const Resolver& like, const std::vector<size_t>& changed)
    : docs_(docs) {
  std::shared_ptr<Index> index;
  for (size_t s : changed) {
    const Meta* was = s < like.docs_.size() ? like.docs_[s] : nullptr;
    const Meta* now = s < docs.size() ? docs[s] : nullptr;
    if (was == now || (was && now && sameNames(*was, *now))) continue;
    // Copied at the first real change only; without one, the index is shared as it is.
    if (!index) index = std::make_shared<Index>(*like.index_);
    // The old keys go first. With the order turned round, a key common to both would have its slot
    // added and then lose it, since `remove` takes out every copy.
    if (was) put(*index, s, *was, false);
    if (now) put(*index, s, *now, true);
  }
  if (index)
    index_ = std::move(index);
  else
    index_ = like.index_;
}

void Resolver::KeySlots::add(uint32_t slot) {
  if (n_ == 0) {
    one_ = slot;
  } else {
    // A single slot is held in place, and the vector is made at the second one, with the first
    // copied into it. `remove` goes back to the single form when one is left.
    if (n_ == 1) many_ = std::make_unique<std::vector<uint32_t>>(1, one_);
    many_->push_back(slot);
  }
  ++n_;
}

void Resolver::KeySlots::remove(uint32_t slot) {
  if (n_ <= 1) {
    if (n_ == 1 && one_ == slot) n_ = 0;
    return;
  }
  std::erase(*many_, slot);
  n_ = static_cast<uint32_t>(many_->size());
  if (n_ == 1) {
    one_ = many_->front();
    many_.reset();
  } else if (n_ == 0) {
    many_.reset();
  }
}

// The views given to `key` end with the call, so a callee that keeps one must copy it. Folder
// "Notes", title "Big Plan" and name "plan.md" give the paths "notes/big plan" and "notes/plan".
template <class F>
void Resolver::keysOf(const Meta& m, Lookup l, F&& key) {
  if (l == &Index::byTitle) return key(foldCase(m.Title));
  std::string stem = foldCase(stemOf(m.Name));
  if (l == &Index::byStem) {
    if (!stem.empty()) key(stem);
    return;
  }
  std::string title = foldCase(m.Title);
  std::string folder = foldCase(m.Folder);
  key(joinPath(folder, title));
  if (!stem.empty() && stem != title) key(joinPath(folder, stem));
}

void Resolver::put(Index& index, size_t slot, const Meta& m, bool add) const {
  const auto s = static_cast<uint32_t>(slot);
  for (Lookup l : {&Index::byTitle, &Index::byStem, &Index::byPath}) {
    Keyed& keyed = index.*l;
    keysOf(m, l, [&](std::string_view key) {
      if (add) {
        keyed.at(key).add(s);
        return;
      }
      // Looked up first because `at` makes a key that is missing, and a removal must not leave an
      // empty one behind.
      if (!keyed.find(key)) return;
      auto& slots = keyed.at(key);
      slots.remove(s);
      if (slots.empty()) keyed.erase(key);
    });
  }
}

// `key` has to be folded already. Slots are added to what `out` holds, and a document whose title
// and stem both match comes twice.
void Resolver::Named(const std::string& key, std::vector<size_t>& out) const {
  for (auto* index : {&index_->byTitle, &index_->byStem})
    if (auto* slots = index->find(key)) out.insert(out.end(), slots->begin(), slots->end());
}

const Meta* Resolver::Resolve(std::string_view rawTarget, const Meta& from) const {
  if (runes::trim(rawTarget).empty()) return from.ID.empty() ? nullptr : &from;
  size_t at = Position(rawTarget, from);
  return at == std::string_view::npos ? nullptr : docs_[at];
}

size_t Resolver::Position(std::string_view rawTarget, const Meta& from) const {
  constexpr size_t kNone = std::string_view::npos;
  std::string_view target = runes::trim(rawTarget);
  // An empty target is the linking document itself, found by the caller.
  if (target.empty()) return kNone;
  if (target.ends_with(".md")) target.remove_suffix(3);
  if (target.ends_with(".markdown")) target.remove_suffix(9);
  std::vector<size_t> found;
  auto collect = [&](const Keyed& index, std::string_view key) {
    if (auto* slots = index.find(key)) found.insert(found.end(), slots->begin(), slots->end());
  };
  if (target.find('/') == std::string_view::npos) {
    std::string key = foldCase(target);
    collect(index_->byTitle, key);
    // The stem counts only when no title matches, so a title in a distant folder goes before a
    // file name close by.
    if (found.empty()) collect(index_->byStem, key);
  } else {
    size_t b = target.find_first_not_of('/');
    size_t e = target.find_last_not_of('/');
    std::string_view path =
        b == std::string_view::npos ? std::string_view{} : target.substr(b, e - b + 1);
    // A path is tried from the vault's root first and from the linking document's folder only
    // after that.
    collect(index_->byPath, foldCase(path));
    if (found.empty()) collect(index_->byPath, foldCase(joinPath(from.Folder, path)));
  }
  if (found.empty()) return kNone;
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  // More folders shared with the linking document win, then the shallower folder, the later
  // creation and the greater ID. From "a/b", a match in "a/b/c" shares 2 and goes before one in
  // "a", which shares 1.
  auto before = [&](size_t x, size_t y) {
    const Meta& a = *docs_[x];
    const Meta& b = *docs_[y];
    int sa = shared(a.Folder, from.Folder), sb = shared(b.Folder, from.Folder);
    if (sa != sb) return sa > sb;
    int da = depth(a.Folder), db = depth(b.Folder);
    if (da != db) return da < db;
    if (a.CreatedAt != b.CreatedAt) return a.CreatedAt > b.CreatedAt;
    return a.ID > b.ID;
  };
  return *std::min_element(found.begin(), found.end(), before);
}

// Indexes all of `docs` for a single target, so for many links one Resolver kept across them costs
// far less.
std::optional<Meta> Resolve(std::string_view target, const std::vector<Meta>& docs,
                            const Meta& from) {
  Resolver::Slots list;
  list.reserve(docs.size());
  for (const Meta& m : docs) list.push_back(&m);
  Resolver r(list);
  if (const Meta* m = r.Resolve(target, from)) return *m;
  return std::nullopt;
}

}  // namespace qv::docs
