// The store's reads in vault mode: the list, a document's links and
// backlinks and link resolution, answered from the catalog's last look at
// the vault (every record parsed, every note's links) and a copy of the
// index, without reading a note or holding the store's lock while they work.
// What is worked out from a look (the documents in order, the resolver,
// every note's backlinks) is kept until the vault or the index changes.
#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "base/fs.h"
#include "base/runes.h"
#include "qv/docs/catalog.h"
#include "qv/docs/chunked_vector.h"
#include "qv/docs/few_threads.h"
#include "qv/docs/links.h"
#include "qv/docs/store.h"
#include "qv/docs/vault.h"

namespace qv::docs {

struct IndexView {
  // The index's layout and folders (no paths, no names), shared by the
  // views while they stay the same.
  std::shared_ptr<const VaultIndex> dirs;
  // Each document's note path, by id; shared with the views before and
  // after but for the shards a path that changed falls in.
  ShardedMap<std::string> docs;
  // The view this one was made from and the ids whose path differs from
  // it, when known (a view made afresh tells none).
  std::weak_ptr<const IndexView> before;
  std::vector<std::string> changed;
  bool changedKnown = false;

  const std::string* path(std::string_view id) const { return docs.find(id); }
  bool sameDirs(const IndexView& other) const {
    return dirs == other.dirs ||
           (dirs->Layout == other.dirs->Layout && dirs->Dirs == other.dirs->Dirs);
  }
};

struct Store::Looked {
  std::shared_ptr<const CatalogView> view;
  std::shared_ptr<const IndexView> index;
  DocList docs;                 // newest first
  std::vector<uint32_t> order;  // each listed document's slot, as docs
  // The documents stand in slots that do not move when another comes or
  // goes, so a look carried on from the one before changes what the
  // documents that came, went or changed hold, and nothing else. By slot
  // (null where no document stands): the document settled (owned by docs),
  // its record as the catalog keeps it (alive with the view), and its note
  // when the look found it where the index puts it and it is that
  // document's (its qv-id, or a note of the user's).
  std::vector<const Meta*> meta;
  std::vector<const PackedMeta*> records;
  std::vector<const CatalogFile*> notes;
  std::vector<uint32_t> free;  // slots no document stands in
  // The slot of each document by id, and of the document placed at each
  // index path; shared with the looks before and after but for the keys
  // that changed.
  ShardedMap<uint32_t> slotOf, placed;
  bool crowded = false;  // two documents placed at one path
  // How the documents' links resolve. A look made afresh builds it on a
  // thread of its own while the look is handed out (a list needs none); it
  // is waited for at its first use.
  const Resolver& resolver() const {
    if (!resolved.load(std::memory_order_acquire)) {
      std::lock_guard lock(resolverMu);
      if (resolving) std::unique_ptr<Beside>(std::move(resolving))->join();
      if (!resolver_) throw std::runtime_error("no resolver was built");
      resolved.store(true, std::memory_order_release);
    }
    return *resolver_;
  }
  // Documents whose note lies elsewhere than the index says (found by its
  // qv-id), and whether a note waits to be adopted.
  std::vector<std::string> strays;
  bool adoptable = false;

  const Meta* doc(std::string_view id) const {
    const uint32_t* s = slotOf.find(id);
    return s ? meta[*s] : nullptr;
  }

  // A document by slot, with the link of a note (its place among the
  // note's links, which the view keeps: a note taken over from the look
  // before is the same file, kept by this view too) whose line is shown.
  struct Via {
    uint32_t slot, link;
  };
  using Targets = std::vector<Via>;
  // A table's entry in one block of just its size, its count first (a
  // vector grown one by one holds up to twice that, and its header and
  // block are two more for every document of the vault); null for none.
  // Read as the entries it holds: `*held` is the same list.
  class Held {
   public:
    Held(std::nullptr_t = nullptr) {}  // NOLINT
    explicit Held(const Targets& t) : block_(std::make_shared<Via[]>(t.size() + 1)) {
      Via* at = block_.get();
      at[0] = {static_cast<uint32_t>(t.size()), 0};
      std::copy(t.begin(), t.end(), at + 1);
    }
    explicit operator bool() const { return block_ != nullptr; }
    const Held& operator*() const { return *this; }
    const Via* begin() const { return block_ ? block_.get() + 1 : nullptr; }
    const Via* end() const { return block_ ? begin() + block_[0].slot : nullptr; }

   private:
    std::shared_ptr<Via[]> block_;
  };
  // By slot, the documents its note links to (each once, with its first
  // link there) and the documents that link to it, in list order, each
  // with its first link there; null for none. Worked out
  // on first use, from the look whose tables hold for what did not change.
  // By slot too, the keys (folded, the last segment of the target
  // without ".md") of its links that reached no document: what a document
  // that comes may be reached by.
  // The tables are kept in chunks the looks share, and the slots holding
  // each missing key in shards they share: a look after one change copies
  // the chunks and shards that change touches.
  using Missing = std::vector<std::string>;
  struct LinkTables {
    ChunkedVector<Held> fwd, back;
    ChunkedVector<std::shared_ptr<const Missing>> missing;
    ShardedMap<std::vector<uint32_t>> missingAt;
  };
  const LinkTables& links() const {
    std::call_once(linksOnce, [this] {
      std::shared_ptr<const Looked> was;
      std::vector<size_t> dirty;
      bool known;
      {
        std::lock_guard lock(fwdMu);
        was = std::move(before);
        dirty = std::move(changed);
        known = changedKnown;
      }
      std::shared_ptr<const LinkTables> wasTables = was ? was->tables() : nullptr;
      if (wasTables && !known) dirty = changedSince(*was);
      auto out = std::make_shared<LinkTables>();
      // Many changes at once cost no more worked out afresh.
      if (wasTables && dirty.size() <= meta.size() / 4 + 16)
        patchOver(*was, *wasTables, dirty, *out);
      else
        workOut(*out);
      std::lock_guard lock(fwdMu);
      tables_ = std::move(out);
    });
    return *tables();
  }

  // The tables once worked out, else nothing.
  std::shared_ptr<const LinkTables> tables() const {
    std::lock_guard lock(fwdMu);
    return tables_;
  }
  // The look whose tables a look after this one may take over: this one
  // when it worked them out, else the one it would take them from, and the
  // slots changed since that one when they are known.
  std::shared_ptr<const Looked> linksFrom(const std::shared_ptr<const Looked>& self,
                                          std::vector<size_t>* since, bool* known) const {
    std::lock_guard lock(fwdMu);
    if (tables_) {
      since->clear();
      *known = true;
      return self;
    }
    *since = changed;
    *known = changedKnown;
    return before;
  }
  void takeLinksFrom(std::shared_ptr<const Looked> l, std::vector<size_t> since, bool known) const {
    std::lock_guard lock(fwdMu);
    before = std::move(l);
    changed = std::move(since);
    changedKnown = known;
  }

 private:
  // The slots whose document or note differ from `was`'s.
  std::vector<size_t> changedSince(const Looked& was) const {
    std::vector<size_t> out;
    const size_t n = std::max(meta.size(), was.meta.size());
    for (size_t s = 0; s < n; ++s) {
      const Meta* a = s < was.meta.size() ? was.meta[s] : nullptr;
      const Meta* b = s < meta.size() ? meta[s] : nullptr;
      const CatalogFile* fa = s < was.notes.size() ? was.notes[s] : nullptr;
      const CatalogFile* fb = s < notes.size() ? notes[s] : nullptr;
      if (a != b || fa != fb) out.push_back(s);
    }
    return out;
  }

  static Held kept(const Targets& t) { return Held(t); }

  // A document's links resolved, into fwd[s] and missing[s].
  void targetsOf(size_t s, LinkTables& out) const {
    out.fwd.set(s, nullptr);
    setMissing(s, nullptr, out);
    if (!meta[s] || !notes[s]) return;
    Targets t;
    Missing gone;
    std::set<size_t> seen;
    const NoteLinks& links = notes[s]->links;
    for (size_t k = 0; k < links.size(); ++k) {
      std::string_view target = links[k].Target;
      size_t j = resolver().Position(target, *meta[s]);
      if (j == std::string_view::npos) {
        if (std::string key = missingKey(target); !key.empty()) gone.push_back(std::move(key));
        continue;
      }
      if (j == s || !seen.insert(j).second) continue;
      t.push_back({static_cast<uint32_t>(j), static_cast<uint32_t>(k)});
    }
    if (!t.empty()) out.fwd.set(s, kept(t));
    if (!gone.empty()) setMissing(s, std::make_shared<const Missing>(std::move(gone)), out);
  }

  // A slot's missing keys replaced, and the slots by key with them.
  static void setMissing(size_t s, std::shared_ptr<const Missing> keys, LinkTables& out) {
    const auto slot = static_cast<uint32_t>(s);
    if (auto& had = out.missing[s])
      for (const std::string& key : *had)
        if (const auto* at = out.missingAt.find(key); at && std::ranges::count(*at, slot)) {
          auto& slots = out.missingAt.at(key);
          std::erase(slots, slot);
          if (slots.empty()) out.missingAt.erase(key);
        }
    if (keys)
      for (const std::string& key : *keys)
        if (auto& slots = out.missingAt.at(key); slots.empty() || slots.back() != slot)
          slots.push_back(slot);
    out.missing.set(s, std::move(keys));
  }

  // The key a target that reaches nothing is kept under: a document whose
  // folded title or stem is that key is the only one that may reach it.
  static std::string missingKey(std::string_view target) {
    target = base::runes::trim(target);
    if (target.ends_with(".md")) target.remove_suffix(3);
    if (target.ends_with(".markdown")) target.remove_suffix(9);
    while (target.ends_with('/')) target.remove_suffix(1);
    if (size_t slash = target.rfind('/'); slash != std::string_view::npos)
      target.remove_prefix(slash + 1);
    return foldCase(target);
  }

  // The keys a document may be reached by: its folded title and stem.
  static void namesOf(const Meta* m, std::unordered_set<std::string>& out) {
    if (!m) return;
    out.insert(foldCase(m->Title));
    if (std::string stem = foldCase(stemOf(m->Name)); !stem.empty()) out.insert(std::move(stem));
  }

  void sortListed(Targets& t) const {
    std::sort(t.begin(), t.end(),
              [&](auto& a, auto& b) { return listedBefore(*meta[a.slot], *meta[b.slot]); });
  }

  // Every document's links, and the backlinks in list order from them.
  void workOut(LinkTables& out) const {
    const size_t n = meta.size();
    out.fwd.assign(n, nullptr);
    out.missing.assign(n, nullptr);
    for (size_t s = 0; s < n; ++s) targetsOf(s, out);
    std::vector<Targets> back(n);
    for (uint32_t s : order)
      if (out.fwd[s])
        for (auto& [j, k] : *out.fwd[s]) back[j].push_back({static_cast<uint32_t>(s), k});
    out.back.assign(n, nullptr);
    for (size_t j = 0; j < n; ++j)
      if (!back[j].empty()) out.back.set(j, kept(back[j]));
  }

  // The tables of a look whose documents differ from `was`'s in the
  // `dirty` slots (came, went or changed): their links are resolved again,
  // and, when the lookups changed, the links of the documents that may now
  // reach another (those that reached a document that went or changed,
  // those that reached one of the same name as one that came or went,
  // those that reached nothing under such a name); then the backlinks of
  // the documents they linked to before or link to now. The rest is
  // shared.
  void patchOver(const Looked& was, const LinkTables& wt, const std::vector<size_t>& dirty,
                 LinkTables& out) const {
    const size_t n = meta.size(), m = wt.fwd.size();
    out = wt;
    out.fwd.resize(n);
    out.back.resize(n);
    out.missing.resize(n);
    // The slots whose links are resolved again, each once.
    std::vector<char> redo(std::max(n, m), 0);
    std::vector<size_t> redone;
    auto again = [&](size_t s) {
      if (!redo[s]) redone.push_back(s);
      redo[s] = 1;
    };
    std::set<size_t> touched;
    for (size_t s : dirty) {
      again(s);
      // A slot another document came to holds none of the backlinks of the one before.
      if (s < n && meta[s]) touched.insert(s);
    }
    auto mark = [&](const Held& holders) {
      if (holders)
        for (auto& [h, k] : *holders) again(h);
    };
    if (!was.resolver().sameLookups(resolver())) {
      std::unordered_set<std::string> names;
      for (size_t s : dirty) {
        namesOf(s < was.meta.size() ? was.meta[s] : nullptr, names);
        namesOf(s < n ? meta[s] : nullptr, names);
        if (s < m) mark(wt.back[s]);
      }
      std::vector<size_t> named;
      for (const std::string& key : names) was.resolver().Named(key, named);
      for (size_t a : named)
        if (a < m) mark(wt.back[a]);
      for (const std::string& key : names)
        if (const auto* at = wt.missingAt.find(key))
          for (uint32_t a : *at)
            if (a < n) again(a);
    }
    for (size_t s : redone) {
      if (s < m && wt.fwd[s])
        for (auto& [j, k] : *wt.fwd[s]) touched.insert(j);
      if (s < n) {
        targetsOf(s, out);
        if (out.fwd[s])
          for (auto& [j, k] : *out.fwd[s]) touched.insert(j);
        if (!meta[s]) out.back.set(s, nullptr);
      }
    }
    // What the documents resolved again link to now, by target.
    std::unordered_map<size_t, Targets> now;
    for (size_t h : redone)
      if (h < n && out.fwd[h])
        for (auto& [to, k] : *out.fwd[h]) now[to].push_back({static_cast<uint32_t>(h), k});
    for (size_t j : touched) {
      if (j >= n || !meta[j]) continue;
      Targets t;
      if (j < m && wt.back[j])
        for (auto& e : *wt.back[j])
          if (!redo[e.slot]) t.push_back(e);
      if (auto it = now.find(j); it != now.end())
        t.insert(t.end(), it->second.begin(), it->second.end());
      sortListed(t);
      out.back.set(j, t.empty() ? nullptr : kept(t));
    }
  }

  mutable std::once_flag linksOnce;
  mutable std::mutex fwdMu;
  mutable std::shared_ptr<const Looked> before;       // under fwdMu
  mutable std::vector<size_t> changed;                // since before, sorted; under fwdMu
  mutable bool changedKnown = false;                  // under fwdMu
  mutable std::shared_ptr<const LinkTables> tables_;  // under fwdMu

 public:
  // (set by the look's making only)
  mutable std::mutex resolverMu;
  mutable std::atomic<bool> resolved{false};    // resolver_ built and waited for
  mutable std::unique_ptr<Resolver> resolver_;  // under resolverMu until resolved
  mutable std::unique_ptr<Beside> resolving;    // (last: the build ends first)
};

namespace {

// Whether the adoption pass would take the note: below no dot folder and
// not in critic, not the store's (no qv-id), a text, not in the index.
bool adoptableNote(const CatalogFile& f, const std::unordered_set<std::string_view>& placed) {
  if (!S_ISREG(f.st.st_mode) || !f.hashed || !f.text || !f.qvID.empty()) return false;
  std::string_view rel = f.disk();
  if (rel.starts_with("critic/") || placed.contains(rel)) return false;
  std::string name = relLast(rel);
  if (name.starts_with('.') || !foldCase(name).ends_with(".md")) return false;
  for (size_t from = 0, slash; (slash = rel.find('/', from)) != std::string_view::npos;
       from = slash + 1)
    if (rel[from] == '.') return false;
  return true;
}

// Whether the rescan that finds a moved note by its qv-id looks there:
// below no dot folder but ".briefs".
bool rescanSees(std::string_view rel) {
  for (size_t from = 0, slash; (slash = rel.find('/', from)) != std::string_view::npos;
       from = slash + 1)
    if (rel[from] == '.' && rel.substr(from, slash - from) != ".briefs") return false;
  return true;
}

}  // namespace

Catalog* Store::catalog() {
  if (!vault()) return nullptr;
  std::lock_guard lock(catalogMu_);
  if (!catalog_) catalog_ = std::make_unique<Catalog>(dir_, catalogKept_);
  return catalog_.get();
}

void Store::keepCatalogIn(std::string path) {
  std::lock_guard lock(catalogMu_);
  catalogKept_ = std::move(path);
  // (read from now on, beside what comes before the first read)
  if (!catalog_ && vault()) catalog_ = std::make_unique<Catalog>(dir_, catalogKept_);
}

std::shared_ptr<const IndexView> Store::indexViewLocked() {
  VaultIndex* live = notes_.index();
  if (indexView_ && indexOf_ == live && indexRevision_ == live->revision) return indexView_;
  auto placed = live->takePlaced();
  const bool sameIndex = indexView_ && indexOf_ == live;
  indexOf_ = live;
  indexRevision_ = live->revision;
  auto v = std::make_shared<IndexView>();
  if (indexView_ && indexView_->dirs->Layout == live->Layout &&
      indexView_->dirs->Dirs == live->Dirs) {
    v->dirs = indexView_->dirs;
  } else {
    // The claimed names are the placing's only: a view has no need of them.
    auto dirs = std::make_shared<VaultIndex>();
    dirs->Layout = live->Layout;
    dirs->Dirs = live->Dirs;
    v->dirs = std::move(dirs);
  }
  if (sameIndex && placed) {
    // Only the paths placed or dropped since the view before.
    std::sort(placed->begin(), placed->end());
    placed->erase(std::unique(placed->begin(), placed->end()), placed->end());
    v->docs = indexView_->docs;
    for (std::string& id : *placed) {
      const std::string* had = v->docs.find(id);
      auto now = live->Docs.find(id);
      if (now == live->Docs.end()) {
        if (!had) continue;
        v->docs.erase(id);
      } else if (!had || *had != now->second) {
        v->docs.at(id) = now->second;
      } else {
        continue;
      }
      v->changed.push_back(std::move(id));
    }
    // (a count that differs: the paths were changed some other way)
    if (v->docs.size() == live->Docs.size()) {
      if (v->changed.empty() && v->dirs == indexView_->dirs) return indexView_;
      v->before = indexView_;
      v->changedKnown = true;
      indexView_ = std::move(v);
      return indexView_;
    }
    v->docs = {};
    v->changed.clear();
  }
  // (made at once: a start's first look waits for every path)
  std::vector<const std::pair<const std::string, std::string>*> all;
  all.reserve(live->Docs.size());
  for (auto& doc : live->Docs) all.push_back(&doc);
  v->docs = ShardedMap<std::string>::made(
      all.size(), [&](size_t i) -> std::string_view { return all[i]->first; },
      [&](std::string& rel, size_t i) { rel = all[i]->second; });
  v->before = indexView_;
  indexView_ = std::move(v);
  return indexView_;
}

std::shared_ptr<const Store::Looked> Store::look() {
  std::shared_ptr<const IndexView> idx;
  bool first = false;
  {
    std::lock_guard lock(mu_);
    first = !indexView_;
  }
  if (!first) {
    auto view = catalog()->now();
    {
      std::lock_guard lock(mu_);
      idx = indexViewLocked();
    }
    return lookAt(std::move(view), std::move(idx));
  }
  // The first look makes the index's view of every path while the catalog
  // walks the vault.
  Beside making([&] {
    std::lock_guard lock(mu_);
    idx = indexViewLocked();
  });
  auto view = catalog()->now();
  making.join();
  // (what the walk's threads let go goes back to the system once the read
  // that asked has answered: Service::ServeHTTP)
  return lookAt(std::move(view), std::move(idx));
}

std::shared_ptr<const Store::Looked> Store::lookLocked() {
  return lookAt(catalog()->now(), indexViewLocked());
}

namespace {

// A record settled for a look. The note's digest it was last written or seen
// at is the record file's alone (each write and freshness check reads the
// record again): 64 digits a document the look need not hold.
std::shared_ptr<Meta> settledForLook(const PackedMeta& record, const std::string* rel,
                                     const VaultIndex& dirs) {
  auto m = std::make_shared<Meta>(record.meta());
  settle(*m, rel, dirs);
  std::string().swap(m->noteHash);  // (its block let go, not kept for another text)
  return m;
}

// Whether a document's note is the file the look found at its index path.
bool isMine(const CatalogFile* f, const Meta& m) {
  return f && S_ISREG(f->st.st_mode) && f->hashed &&
         (f->qvID.empty() ? m.Source == "vault" : f->qvID == m.ID);
}

// Whether the look may find a note waiting to be adopted.
bool anyAdoptable(const CatalogView& view, const IndexView& idx) {
  if (idx.dirs->Layout <= 1) return false;
  // The index's paths are gathered only once a note of the user's is seen.
  std::unordered_set<std::string_view> placed;
  bool gathered = false;
  return std::any_of(view.files.begin(), view.files.end(), [&](auto& f) {
    if (!S_ISREG(f->st.st_mode) || !f->hashed || !f->text || !f->qvID.empty()) return false;
    if (!gathered) {
      idx.docs.forEach([&](std::string_view, const std::string& rel) { placed.insert(rel); });
      gathered = true;
    }
    return adoptableNote(*f, placed);
  });
}

}  // namespace

std::shared_ptr<const Store::Looked> Store::lookAt(std::shared_ptr<const CatalogView> view,
                                                   std::shared_ptr<const IndexView> idx) {
  std::shared_ptr<const Looked> prev;
  {
    std::lock_guard lock(lookedMu_);
    if (looked_ && looked_->view == view && looked_->index == idx) return looked_;
    prev = looked_;
  }
  std::shared_ptr<Looked> l;
  if (prev) l = lookOn(prev, view, idx);
  if (!l) l = lookAfresh(prev, view, idx);
  std::lock_guard lock(lookedMu_);
  if (!looked_ || looked_->view->generation <= view->generation) looked_ = l;
  return l;
}

namespace {

constexpr size_t kNone = std::string_view::npos;

// The record of an id in the view (its records are in id order), or null.
const std::shared_ptr<const PackedMeta>* recordIn(const CatalogView& view, std::string_view id) {
  size_t at = view.records.lowerBound(id, [](auto& m, std::string_view k) { return m->id() < k; });
  return at < view.records.size() && view.records[at]->id() == id ? &view.records[at] : nullptr;
}

const std::string* pathIn(const IndexView& idx, const std::string& id) {
  return idx.path(id);
}

// The ids whose path differs between two views of the index, each once,
// and whether a path was left by the document it held; false when more
// than `limit` did.
bool pathsChanged(const IndexView& was, const IndexView& now, size_t limit,
                  std::set<std::string>& ids, bool& left) {
  auto differ = [&](std::string_view id) {
    const std::string* a = was.path(id);
    const std::string* b = now.path(id);
    if (a && b && *a == *b) return true;
    if (a) left = true;
    ids.emplace(id);
    return ids.size() <= limit;
  };
  // Told view by view back to `was`, when each knows what changed.
  bool told = true;
  std::vector<const std::vector<std::string>*> steps;
  std::vector<std::shared_ptr<const IndexView>> held;  // the views between
  for (const IndexView* v = &now; v != &was;) {
    if (!v->changedKnown || steps.size() > 64) {
      told = false;
      break;
    }
    steps.push_back(&v->changed);
    auto before = v->before.lock();
    if (!before) {
      told = false;
      break;
    }
    v = before.get();
    held.push_back(std::move(before));
  }
  if (told) {
    for (auto* step : steps)
      for (const std::string& id : *step)
        if (!differ(id)) return false;
    return true;
  }
  // Else compared key by key.
  bool within = true;
  now.docs.forEach([&](std::string_view id, const std::string&) {
    if (within) within = differ(id);
  });
  was.docs.forEach([&](std::string_view id, const std::string&) {
    if (within && !now.path(id)) within = differ(id);
  });
  return within;
}

bool samePath(const std::string* a, const std::string* b) {
  return a == b || (a && b && *a == *b);
}

}  // namespace

std::shared_ptr<Store::Looked> Store::lookOn(const std::shared_ptr<const Looked>& last,
                                             const std::shared_ptr<const CatalogView>& view,
                                             const std::shared_ptr<const IndexView>& idx) {
  // A look is carried on from the last one by what came, went or changed
  // since: the index's paths, the records and the files, each compared side
  // by side with the last one's. Anything it cannot place (a note of the
  // store that no path names, two documents at one path, a document whose
  // note is elsewhere, the folders changed) is looked at afresh.
  const Looked& prev = *last;
  const IndexView& was = *prev.index;
  if (prev.crowded || !prev.strays.empty()) return nullptr;
  if (prev.index != idx && !was.sameDirs(*idx)) return nullptr;
  const size_t limit = prev.docs.size() / 4 + 16;
  std::set<std::string> ids;  // the documents that may have changed
  bool adoptCheck = prev.adoptable;
  // (a path left by its document may be a note of the user's now)
  if (prev.index != idx && !pathsChanged(was, *idx, limit, ids, adoptCheck)) return nullptr;
  const CatalogView& v0 = *prev.view;
  if (!ChunkedList<std::shared_ptr<const PackedMeta>>::sideBySide(
          v0.records, view->records, [](auto& m) -> std::string_view { return m->id(); },
          [&](auto* a, auto* b) {
            ids.emplace((a ? *a : *b)->id());
            return ids.size() <= limit;
          }))
    return nullptr;
  auto fileChanged = [&](const CatalogFile& f, bool now) {
    if (const uint32_t* s = prev.placed.find(f.disk())) {
      ids.insert(prev.meta[*s]->ID);
    } else if (!f.qvID.empty()) {
      // A note of the store no document was placed at: only the note of a
      // document now placed there is carried on.
      const std::string* rel = pathIn(*idx, f.qvID);
      if (!now || !rel || *rel != f.disk()) return false;
      ids.insert(f.qvID);
    }
    if (now && S_ISREG(f.st.st_mode) && f.hashed && f.text && f.qvID.empty()) adoptCheck = true;
    return ids.size() <= limit;
  };
  if (!Files::sideBySide(
          v0.files, view->files, [](auto& f) -> std::string_view { return f->entry.path; },
          [&](auto* a, auto* b) {
            return (!a || fileChanged(**a, false)) && (!b || fileChanged(**b, true));
          }))
    return nullptr;

  auto l = std::make_shared<Looked>();
  l->view = view;
  l->index = idx;
  l->meta = prev.meta;
  l->records = prev.records;
  l->notes = prev.notes;
  l->free = prev.free;
  l->slotOf = prev.slotOf;
  l->placed = prev.placed;
  std::vector<size_t> changed;
  std::vector<char> dropped(prev.meta.size(), 0);  // listed entries of the last look taken out
  size_t droppedCount = 0;
  std::vector<std::pair<std::shared_ptr<const Meta>, uint32_t>> adds;
  for (const std::string& id : ids) {
    const uint32_t* found = prev.slotOf.find(id);
    const std::shared_ptr<const PackedMeta>* rec = recordIn(*view, id);
    const std::string* rel = pathIn(*idx, id);
    if (found) {
      const uint32_t s = *found;
      const std::string* relBefore = pathIn(was, id);
      if (rec && prev.records[s] == rec->get() && samePath(rel, relBefore)) {
        // The same record at the same path: only its note may have changed.
        const CatalogFile* note = rel ? view->byDisk.find(*rel) : nullptr;
        if (!isMine(note, *prev.meta[s])) return nullptr;
        if (note != prev.notes[s]) {
          l->notes[s] = note;
          changed.push_back(s);
        }
        continue;
      }
      if (relBefore)
        if (const uint32_t* p = l->placed.find(*relBefore); p && *p == s)
          l->placed.erase(*relBefore);
      dropped[s] = 1;
      ++droppedCount;
      changed.push_back(s);
      if (!rec) {
        l->slotOf.erase(id);
        l->meta[s] = nullptr;
        l->records[s] = nullptr;
        l->notes[s] = nullptr;
        l->free.push_back(s);
        continue;
      }
    } else if (!rec) {
      continue;
    }
    uint32_t s;
    if (found) {
      s = *found;
    } else {
      if (!l->free.empty()) {
        s = l->free.back();
        l->free.pop_back();
      } else {
        s = static_cast<uint32_t>(l->meta.size());
        l->meta.push_back(nullptr);
        l->records.push_back(nullptr);
        l->notes.push_back(nullptr);
      }
      l->slotOf.at(id) = s;
      changed.push_back(s);
    }
    auto m = settledForLook(**rec, rel, *idx->dirs);
    const CatalogFile* note = rel ? view->byDisk.find(*rel) : nullptr;
    // A document whose note is not where the index puts it is looked afresh.
    if (!isMine(note, *m)) return nullptr;
    if (rel) {
      if (const uint32_t* p = l->placed.find(*rel); p && *p != s) return nullptr;
      l->placed.at(*rel) = s;
    }
    l->meta[s] = m.get();
    l->records[s] = rec->get();
    l->notes[s] = note;
    adds.emplace_back(std::move(m), s);
  }
  // The list: the last one's without what was taken out, with what came
  // put in at its place.
  std::sort(adds.begin(), adds.end(),
            [](auto& a, auto& b) { return listedBefore(*a.first, *b.first); });
  // Where each goes, found by halving: the walk below reads no record.
  std::vector<size_t> at(adds.size());
  for (size_t k = 0; k < adds.size(); ++k)
    at[k] =
        prev.docs.lowerBound(adds[k].first, [](auto& x, auto& y) { return listedBefore(*x, *y); });
  // Documents that only changed in their place (a save) are put there in
  // a copy of the last list.
  bool inPlace = droppedCount == adds.size();
  for (size_t k = 0; inPlace && k < adds.size(); ++k)
    inPlace =
        at[k] < prev.docs.size() && prev.order[at[k]] == adds[k].second && dropped[adds[k].second];
  l->docs = prev.docs;
  if (inPlace) {
    l->order = prev.order;
    for (size_t k = 0; k < adds.size(); ++k) l->docs.set(at[k], adds[k].first);
  } else {
    l->order.reserve(prev.order.size() + adds.size());
    std::vector<size_t> gone;  // the places of those taken out, in the last list
    size_t k = 0;
    auto put = [&](size_t upTo) {
      for (; k < adds.size() && at[k] <= upTo; ++k) l->order.push_back(adds[k].second);
    };
    for (size_t i = 0; i < prev.order.size(); ++i) {
      put(i);
      const uint32_t s = prev.order[i];
      if (dropped[s]) {
        gone.push_back(i);
        continue;
      }
      l->order.push_back(s);
    }
    put(prev.order.size());
    // The list's chunks: those taken out, from the last, then those that
    // came, each before what stood at its place.
    for (size_t g = gone.size(); g-- > 0;) l->docs.erase(gone[g]);
    for (size_t j = 0, before = 0; j < adds.size(); ++j) {
      while (before < gone.size() && gone[before] < at[j]) ++before;
      l->docs.insert(at[j] - before + j, adds[j].first);
    }
  }
  l->adoptable = adoptCheck && anyAdoptable(*view, *idx);
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  l->resolver_ = std::make_unique<Resolver>(l->meta, prev.resolver(), changed);
  std::vector<size_t> since;
  bool known = false;
  if (auto base = prev.linksFrom(last, &since, &known)) {
    std::vector<size_t> all;
    std::set_union(since.begin(), since.end(), changed.begin(), changed.end(),
                   std::back_inserter(all));
    l->takeLinksFrom(std::move(base), std::move(all), known);
  }
  return l;
}

std::shared_ptr<Store::Looked> Store::lookAfresh(const std::shared_ptr<const Looked>& prev,
                                                 const std::shared_ptr<const CatalogView>& view,
                                                 const std::shared_ptr<const IndexView>& idx) {
  auto l = std::make_shared<Looked>();
  l->view = view;
  l->index = idx;
  // A record the look before settled is taken as it was, while it is the
  // same record placed at the same path; every document keeps its slot.
  const bool sameIndex = prev && prev->index == idx;
  // A note's folder is worked out from its path and the index's folders.
  const bool sameDirs = sameIndex || (prev && prev->index->sameDirs(*idx));
  auto pathNow = [&](std::string_view id) { return idx->path(id); };
  auto pathBefore = [&](std::string_view id) { return prev->index->path(id); };
  // Where each of the last look's documents is listed, by slot.
  std::vector<size_t> listedAt;
  if (prev) {
    listedAt.assign(prev->meta.size(), kNone);
    for (size_t i = 0; i < prev->order.size(); ++i) listedAt[prev->order[i]] = i;
    l->slotOf = prev->slotOf;
    l->free = prev->free;
  }
  const size_t had = prev ? prev->meta.size() : 0;
  std::vector<char> seen(had, 0);
  size_t slots = had;
  const size_t n = view->records.size();
  std::vector<std::shared_ptr<const Meta>> docs(n);
  std::vector<uint32_t> slotAt(n);
  std::vector<const std::string*> pathOf(n);   // per record, its index path or null
  std::vector<const PackedMeta*> recordAt(n);  // per record, as the view holds it
  onFew(n, [&](size_t i) {
    recordAt[i] = view->records[i].get();
    pathOf[i] = pathNow(recordAt[i]->id());
  });
  if (!prev) {
    // After a start each record takes the next slot, and the slots' map is
    // made at once.
    for (size_t i = 0; i < n; ++i) slotAt[i] = static_cast<uint32_t>(i);
    slots = n;
    l->slotOf = ShardedMap<uint32_t>::made(
        n, [&](size_t i) { return recordAt[i]->id(); },
        [](uint32_t& s, size_t i) { s = static_cast<uint32_t>(i); });
  }
  for (size_t i = 0; prev && i < n; ++i) {
    const std::string_view id = recordAt[i]->id();
    const std::string* rel = pathOf[i];
    const std::string* relBefore = !sameIndex && sameDirs ? pathBefore(id) : nullptr;
    uint32_t s;
    if (const uint32_t* found = l->slotOf.find(id); found && *found < had) {
      s = *found;
      seen[s] = 1;
    } else {
      if (!l->free.empty()) {
        s = l->free.back();
        l->free.pop_back();
      } else {
        s = static_cast<uint32_t>(slots++);
      }
      l->slotOf.at(id) = s;
    }
    if (s < had && prev->records[s] == recordAt[i] && listedAt[s] != kNone) {
      bool same = sameIndex;
      if (!same && sameDirs) same = samePath(rel, relBefore);
      if (same) docs[i] = prev->docs[listedAt[s]];
    }
    slotAt[i] = s;
  }
  // The records not taken from the last look are unpacked and settled on a
  // few threads: after a start, every one of them.
  onFew(docs.size(), [&](size_t i) {
    if (docs[i]) return;
    docs[i] = settledForLook(*recordAt[i], pathOf[i], *idx->dirs);
  });
  // The last look's documents that are no more leave their slots.
  for (size_t s = 0; s < had; ++s)
    if (prev->meta[s] && !seen[s]) {
      l->slotOf.erase(prev->meta[s]->ID);
      l->free.push_back(static_cast<uint32_t>(s));
    }
  l->meta.assign(slots, nullptr);
  l->records.assign(slots, nullptr);
  l->notes.assign(slots, nullptr);
  for (size_t k = 0; k < docs.size(); ++k) l->meta[slotAt[k]] = docs[k].get();
  // The resolver is built from the slots on a thread the look owns, while
  // the documents are put in order and placed (which leaves the slots as
  // they are) and after the look is handed out.
  l->resolving = std::make_unique<Beside>([l = l.get(), prev] {
    l->resolver_ = std::make_unique<Resolver>(l->meta, prev ? &prev->resolver() : nullptr);
  });
  std::vector<size_t> order(docs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  Beside sorting([&] {
    std::sort(order.begin(), order.end(),
              [&](size_t x, size_t y) { return listedBefore(*docs[x], *docs[y]); });
  });
  // Each record's note found, a few at a time, while they are put in order.
  std::vector<const CatalogFile*> noteAt(docs.size(), nullptr);
  onFew(docs.size(), [&](size_t k) {
    if (const std::string* rel = pathOf[k]) noteAt[k] = view->byDisk.find(*rel);
  });
  sorting.join();
  // Each path's document (the last listed of two at one path) put in on a
  // few threads while the list is made.
  std::vector<size_t> withPath;
  withPath.reserve(docs.size());
  for (size_t k : order)
    if (pathOf[k]) withPath.push_back(k);
  Beside placing([&] {
    l->placed = ShardedMap<uint32_t>::made(
        withPath.size(), [&](size_t j) -> std::string_view { return *pathOf[withPath[j]]; },
        [&](uint32_t& s, size_t j) { s = slotAt[withPath[j]]; }, &l->crowded);
  });
  std::unordered_map<std::string_view, const CatalogFile*> byID;
  bool gathered = false;
  std::vector<std::shared_ptr<const Meta>> listed;
  listed.reserve(docs.size());
  l->order.reserve(docs.size());
  for (size_t k : order) {
    const uint32_t s = slotAt[k];
    const Meta& m = *docs[k];
    l->records[s] = recordAt[k];
    const CatalogFile* note = noteAt[k];
    listed.push_back(std::move(docs[k]));
    l->order.push_back(s);
    if (isMine(note, m)) {
      l->notes[s] = note;
      continue;
    }
    // The notes by their qv-id are gathered only once a note is missed.
    if (!gathered)
      for (auto& file : view->files)
        if (!file->qvID.empty() && rescanSees(file->disk())) byID.emplace(file->qvID, file.get());
    gathered = true;
    if (byID.contains(m.ID)) l->strays.push_back(m.ID);
  }
  l->docs = DocList(std::move(listed));
  l->adoptable = anyAdoptable(*view, *idx);
  placing.join();
  // The look whose links were worked out is kept while this one may take
  // them over (until its own are worked out), and never a chain of them.
  if (prev) {
    std::vector<size_t> since;
    bool known = false;
    if (auto from = prev->linksFrom(prev, &since, &known))
      l->takeLinksFrom(std::move(from), {}, false);
  }
  return l;
}

// A look after the store has caught up with what the look found: notes the
// user moved are found again (their index entries follow), and, when asked,
// the notes the user put in are adopted. Each happens once for one look.
std::shared_ptr<const Store::Looked> Store::lookSettled(bool adopt) {
  auto l = look();
  if (l->strays.empty() && !adopt) return l;
  bool acted = !l->strays.empty();
  {
    std::lock_guard lock(mu_);
    for (auto& id : l->strays) (void)notes_.fileLocked(id);
    // A pass is counted even when the look found nothing to adopt, as a
    // walk would have found nothing.
    if (adopt && notes_.adoptDueLocked() && l->adoptable) {
      notes_.adoptLocked(true);
      acted = true;
    }
  }
  return acted ? look() : l;
}

namespace {

// A list read from the records, each owned by the list.
DocList shared(std::vector<Meta> docs) {
  std::vector<std::shared_ptr<const Meta>> out;
  out.reserve(docs.size());
  for (Meta& m : docs) out.push_back(std::make_shared<const Meta>(std::move(m)));
  return DocList(std::move(out));
}

}  // namespace

DocList Store::listedLocked() {
  return catalog() ? lookLocked()->docs : shared(records_.listLocked());
}

std::vector<Meta> Store::List() {
  auto docs = Listed();
  std::vector<Meta> out;
  out.reserve(docs->size());
  for (auto& m : *docs) out.push_back(*m);
  return out;
}

std::shared_ptr<const DocList> Store::Listed() {
  if (!catalog()) {
    std::lock_guard lock(mu_);
    return std::make_shared<const DocList>(shared(records_.listLocked()));
  }
  auto l = lookSettled(true);
  return {l, &l->docs};
}

base::Result<Store::Links> Store::LinksOf(const std::string& id) {
  if (!catalog()) {
    std::lock_guard lock(mu_);
    auto self = records_.metaLocked(id);
    if (!self) return base::fail(self.error());
    auto docs = shared(records_.listLocked());
    Resolver resolver(docs);
    Links out;
    for (auto& doc : docs) {
      const Meta& m = *doc;
      auto text = textLocked(m.ID);
      if (!text) continue;
      bool mine = m.ID == id;
      for (Link& l : docs::Links(*text)) {
        const Meta* to = resolver.Resolve(l.Target, m);
        if (mine) {
          out.links.push_back({std::move(l), to ? std::optional<Meta>(*to) : std::nullopt});
        } else if (to && to->ID == id) {
          out.backlinks.push_back({m, std::move(l.Line)});
          break;
        }
      }
    }
    return out;
  }
  auto l = lookSettled(false);
  const uint32_t* self = isID(id) ? l->slotOf.find(id) : nullptr;
  if (!self) return base::fail(base::ErrorKind::NotFound, std::string(kNoDoc));
  const size_t s = *self;
  Links out;
  // The lines are read from the notes now: a note changed since the look
  // shows its line as it stands now, or none.
  if (const CatalogFile* note = l->notes[s]) {
    LinkLines lines(base::join(dir_, note->disk()), note->links);
    for (size_t k = 0; k < note->links.size(); ++k) {
      const Meta* to = l->resolver().Resolve(note->links[k].Target, *l->meta[s]);
      out.links.push_back({lines.link(k), to ? std::optional<Meta>(*to) : std::nullopt});
    }
  }
  if (auto& back = l->links().back[s])
    for (auto& [from, k] : *back) {
      const CatalogFile* note = l->notes[from];
      LinkLines lines(base::join(dir_, note->disk()), note->links);
      if (auto line = lines.line(k)) out.backlinks.push_back({*l->meta[from], std::move(*line)});
    }
  return out;
}

std::optional<Meta> Store::ResolveFrom(std::string_view target, const std::string& fromID) {
  if (!catalog()) {
    std::lock_guard lock(mu_);
    auto docs = records_.listLocked();
    Meta from;
    if (!fromID.empty())
      if (auto m = records_.metaLocked(fromID)) from = *m;
    return docs::Resolve(target, docs, from);
  }
  auto l = look();
  Meta none;
  const Meta* from = &none;
  if (const Meta* m = fromID.empty() ? nullptr : l->doc(fromID)) from = m;
  if (const Meta* m = l->resolver().Resolve(target, *from)) return *m;
  return std::nullopt;
}

}  // namespace qv::docs
