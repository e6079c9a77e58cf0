// The store's reads in vault mode: the list, a document's links and
// backlinks and link resolution, answered from the catalog's last look at
// the vault (every record parsed, every note's links) and a copy of the
// index, without reading a note or holding the store's lock while they work.
// What is worked out from a look (the documents in order, the resolver,
// every note's backlinks) is kept until the vault or the index changes.
#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <unordered_set>

#include "base/runes.h"
#include "qv/docs/catalog.h"
#include "qv/docs/links.h"
#include "qv/docs/store.h"
#include "qv/docs/vault.h"

namespace qv::docs {

struct Store::Looked {
  std::shared_ptr<const CatalogView> view;
  std::shared_ptr<const VaultIndex> index;
  DocList docs;  // newest first
  // Each document's record as the catalog keeps it (alive with the view).
  std::vector<const Meta*> records;
  // Where the documents stand, shared by the looks that follow while the
  // same records are placed at the same paths of a vault with the same
  // paths: a save changes none of it.
  struct Places {
    // Into docs, by id; the ids are views into `ids`, one string for all.
    std::string ids;
    std::unordered_map<std::string_view, size_t, base::StringHash, std::equal_to<>> at;
    std::vector<size_t> recordOf;  // per document, its position in the view's records
    std::vector<size_t> fileOf;    // per document, the view's file at its index path, or npos
    std::vector<size_t> docOf;     // per view file, the document placed there, or npos
    bool crowded = false;          // two documents placed at one path
  };
  std::shared_ptr<const Places> places;
  // Each document's note when the look found it where the index puts it
  // and it is that document's (its qv-id, or a note of the user's).
  std::vector<const CatalogFile*> notes;
  std::unique_ptr<Resolver> resolver;
  // Documents whose note lies elsewhere than the index says (found by its
  // qv-id), and whether a note waits to be adopted.
  std::vector<std::string> strays;
  bool adoptable = false;
  // Lines point into the notes' links, which the view keeps (a note taken
  // over from the look before is the same file, kept by this view too).
  using Targets = std::vector<std::pair<size_t, std::string_view>>;
  // Per document, the documents its note links to (each once, with the line
  // of its first link) and the documents that link to it, in list order,
  // each with the line of its first link there; null for none. Worked out
  // on first use, from the look whose tables hold for what did not change.
  // Per document too, the keys (folded, the last segment of the target
  // without ".md") of its links that reached no document: what a document
  // that comes may be reached by.
  using Missing = std::vector<std::string>;
  struct LinkTables {
    std::vector<std::shared_ptr<const Targets>> fwd, back;
    std::vector<std::shared_ptr<const Missing>> missing;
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
      std::shared_ptr<const LinkTables> wasTables;
      if (was && was->resolver->sameLookups(*resolver) && was->docs.size() == docs.size())
        wasTables = was->tables();
      auto out = std::make_shared<LinkTables>();
      std::shared_ptr<const LinkTables> shifted = was && !wasTables ? was->tables() : nullptr;
      if (wasTables && known)
        takeOver(*wasTables, dirty, *out);
      else if (!shifted || !shiftOver(*was, *shifted, *out))
        workOut(was && wasTables ? was.get() : nullptr, wasTables.get(), *out);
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
  // documents changed since that one when they are known.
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
  // A document's links resolved, into fwd[i] and missing[i].
  void targetsOf(size_t i, LinkTables& out) const {
    out.fwd[i] = nullptr;
    out.missing[i] = nullptr;
    if (!notes[i]) return;
    Targets t;
    Missing gone;
    std::set<size_t> seen;
    for (const auto l : notes[i]->links) {
      size_t j = resolver->Position(l.Target, *docs[i]);
      if (j == std::string_view::npos) {
        if (std::string key = missingKey(l.Target); !key.empty()) gone.push_back(std::move(key));
        continue;
      }
      if (j == i || !seen.insert(j).second) continue;
      t.push_back({j, l.Line});
    }
    if (!t.empty()) out.fwd[i] = std::make_shared<const Targets>(std::move(t));
    if (!gone.empty()) out.missing[i] = std::make_shared<const Missing>(std::move(gone));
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
  static void namesOf(const Meta& m, std::unordered_set<std::string>& out) {
    out.insert(foldCase(m.Title));
    if (std::string stem = foldCase(stemOf(m.Name)); !stem.empty()) out.insert(std::move(stem));
  }

  // The backlinks, from the forward links.
  void backOf(LinkTables& out) const {
    std::vector<Targets> back(docs.size());
    for (size_t i = 0; i < docs.size(); ++i)
      if (out.fwd[i])
        for (auto& [j, line] : *out.fwd[i]) back[j].push_back({i, line});
    out.back.assign(docs.size(), nullptr);
    for (size_t j = 0; j < docs.size(); ++j)
      if (!back[j].empty()) out.back[j] = std::make_shared<const Targets>(std::move(back[j]));
  }

  // The tables of a look whose documents came, went or changed since
  // `was` (a create, a delete, a move): the links of the documents that may
  // now reach another document are resolved again (those that reached a
  // document that went or changed, those that reached one of the same name
  // as one that came or went, those that reached nothing under such a
  // name), and the rest are taken over at their documents' new positions.
  // False when so much changed that working everything out costs no more.
  bool shiftOver(const Looked& was, const LinkTables& wt, LinkTables& out) const {
    constexpr size_t kNone = std::string_view::npos;
    const size_t n = docs.size(), m = was.docs.size();
    if (wt.fwd.size() != m || wt.missing.size() != m) return false;
    std::vector<size_t> newOf(m, kNone), oldOf(n, kNone);
    std::vector<char> dirty(n, 0);
    std::unordered_set<std::string> names;
    size_t changes = 0;
    for (size_t b = 0; b < n; ++b) {
      auto it = was.places->at.find(docs[b]->ID);
      if (it == was.places->at.end()) {
        dirty[b] = 1;
        namesOf(*docs[b], names);
        ++changes;
        continue;
      }
      size_t a = it->second;
      newOf[a] = b;
      oldOf[b] = a;
      if (was.docs[a] != docs[b] || was.notes[a] != notes[b]) {
        dirty[b] = 1;
        namesOf(*docs[b], names);
        namesOf(*was.docs[a], names);
        ++changes;
      }
    }
    for (size_t a = 0; a < m; ++a)
      if (newOf[a] == kNone) {
        namesOf(*was.docs[a], names);
        ++changes;
      }
    if (changes > n / 4 + 16) return false;
    auto mark = [&](const std::shared_ptr<const Targets>& holders) {
      if (holders)
        for (auto& [h, line] : *holders)
          if (newOf[h] != kNone) dirty[newOf[h]] = 1;
    };
    // What reached a document that went or changed.
    for (size_t a = 0; a < m; ++a)
      if (newOf[a] == kNone || dirty[newOf[a]]) mark(wt.back[a]);
    // What reached a document of a name that came or went.
    std::vector<size_t> named;
    for (const std::string& key : names) was.resolver->Named(key, named);
    for (size_t a : named) mark(wt.back[a]);
    // What reached nothing under such a name.
    for (size_t a = 0; a < m; ++a)
      if (wt.missing[a] && newOf[a] != kNone && !dirty[newOf[a]])
        for (const std::string& key : *wt.missing[a])
          if (names.contains(key)) {
            dirty[newOf[a]] = 1;
            break;
          }
    out.fwd.assign(n, nullptr);
    out.missing.assign(n, nullptr);
    for (size_t b = 0; b < n; ++b) {
      if (dirty[b]) {
        targetsOf(b, out);
        continue;
      }
      size_t a = oldOf[b];
      out.missing[b] = wt.missing[a];
      if (!wt.fwd[a]) continue;
      Targets t;
      t.reserve(wt.fwd[a]->size());
      for (auto& [j, line] : *wt.fwd[a]) t.push_back({newOf[j], line});
      out.fwd[b] = std::make_shared<const Targets>(std::move(t));
    }
    backOf(out);
    return true;
  }

  // Every document's links, taken from `was` for a note that is the same
  // file and resolves the same way.
  void workOut(const Looked* was, const LinkTables* wasTables, LinkTables& out) const {
    out.fwd.resize(docs.size());
    out.missing.resize(docs.size());
    for (size_t i = 0; i < docs.size(); ++i) {
      if (was && was->notes[i] == notes[i] && was->docs[i]->ID == docs[i]->ID &&
          was->docs[i]->Folder == docs[i]->Folder) {
        out.fwd[i] = wasTables->fwd[i];
        out.missing[i] = wasTables->missing[i];
        continue;
      }
      targetsOf(i, out);
    }
    backOf(out);
  }

  // The tables of a look that differs from this one only in the `dirty`
  // documents (same positions, same lookups): their links, and the
  // backlinks of the documents they linked to before or link to now.
  void takeOver(const LinkTables& was, const std::vector<size_t>& dirty, LinkTables& out) const {
    out = was;
    std::set<size_t> touched;
    for (size_t i : dirty) {
      if (was.fwd[i])
        for (auto& [j, line] : *was.fwd[i]) touched.insert(j);
      targetsOf(i, out);
      if (out.fwd[i])
        for (auto& [j, line] : *out.fwd[i]) touched.insert(j);
    }
    for (size_t j : touched) {
      Targets t;
      if (was.back[j])
        for (auto& e : *was.back[j])
          if (!std::binary_search(dirty.begin(), dirty.end(), e.first)) t.push_back(e);
      for (size_t i : dirty)
        if (out.fwd[i])
          for (auto& [to, line] : *out.fwd[i])
            if (to == j) t.push_back({i, line});
      std::sort(t.begin(), t.end(), [](auto& a, auto& b) { return a.first < b.first; });
      out.back[j] = t.empty() ? nullptr : std::make_shared<const Targets>(std::move(t));
    }
  }

  mutable std::once_flag linksOnce;
  mutable std::mutex fwdMu;
  mutable std::shared_ptr<const Looked> before;       // under fwdMu
  mutable std::vector<size_t> changed;                // since before, sorted; under fwdMu
  mutable bool changedKnown = false;                  // under fwdMu
  mutable std::shared_ptr<const LinkTables> tables_;  // under fwdMu
};

namespace {

// Whether the adoption pass would take the note: below no dot folder and
// not in critic, not the store's (no qv-id), a text, not in the index.
bool adoptableNote(const CatalogFile& f, const std::unordered_set<std::string_view>& placed) {
  if (!S_ISREG(f.st.st_mode) || !f.hashed || !f.text || !f.qvID.empty()) return false;
  std::string_view rel = f.disk;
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
  if (!catalog_) catalog_ = std::make_unique<Catalog>(dir_);
  return catalog_.get();
}

std::shared_ptr<const VaultIndex> Store::indexViewLocked() {
  const VaultIndex* live = notes_.index();
  if (indexView_ && indexOf_ == live && indexRevision_ == live->revision) return indexView_;
  indexOf_ = live;
  indexRevision_ = live->revision;
  if (!indexView_ || indexView_->Layout != live->Layout || indexView_->Docs != live->Docs ||
      indexView_->Dirs != live->Dirs) {
    // The claimed names are the placing's only: a view has no need of them.
    auto copy = std::make_shared<VaultIndex>();
    copy->Layout = live->Layout;
    copy->Docs = live->Docs;
    copy->Dirs = live->Dirs;
    indexView_ = std::move(copy);
  }
  return indexView_;
}

std::shared_ptr<const Store::Looked> Store::look() {
  auto view = catalog()->now();
  std::shared_ptr<const VaultIndex> idx;
  {
    std::lock_guard lock(mu_);
    idx = indexViewLocked();
  }
  return lookAt(std::move(view), std::move(idx));
}

std::shared_ptr<const Store::Looked> Store::lookLocked() {
  return lookAt(catalog()->now(), indexViewLocked());
}

namespace {

// Whether a document's note is the file the look found at its index path.
bool isMine(const CatalogFile* f, const Meta& m) {
  return f && S_ISREG(f->st.st_mode) && f->hashed &&
         (f->qvID.empty() ? m.Source == "vault" : f->qvID == m.ID);
}

// Whether the look may find a note waiting to be adopted.
bool anyAdoptable(const CatalogView& view, const VaultIndex& idx) {
  if (idx.Layout <= 1) return false;
  // The index's paths are gathered only once a note of the user's is seen.
  std::unordered_set<std::string_view> placed;
  bool gathered = false;
  return std::any_of(view.files.begin(), view.files.end(), [&](auto& f) {
    if (!S_ISREG(f->st.st_mode) || !f->hashed || !f->text || !f->qvID.empty()) return false;
    if (!gathered) {
      for (auto& [id, rel] : idx.Docs) placed.insert(rel);
      gathered = true;
    }
    return adoptableNote(*f, placed);
  });
}

}  // namespace

std::shared_ptr<const Store::Looked> Store::lookAt(std::shared_ptr<const CatalogView> view,
                                                   std::shared_ptr<const VaultIndex> idx) {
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

std::shared_ptr<Store::Looked> Store::lookOn(const std::shared_ptr<const Looked>& last,
                                             const std::shared_ptr<const CatalogView>& view,
                                             const std::shared_ptr<const VaultIndex>& idx) {
  // Only a look over the same index, the same paths and the same records
  // (some of them changed) is carried on; anything else is looked afresh.
  const Looked& prev = *last;
  const CatalogView& was = *prev.view;
  const Looked::Places& places = *prev.places;
  if (prev.index != idx || !view->byDisk.samePaths(was.byDisk) || places.crowded ||
      view->records.size() != was.records.size() || !prev.strays.empty())
    return nullptr;
  std::vector<size_t> changed;
  std::vector<char> recordChanged(prev.docs.size(), 0);
  for (size_t k = 0; k < view->records.size(); ++k)
    if (view->records[k] != was.records[k]) {
      if (view->records[k]->ID != was.records[k]->ID) return nullptr;
      size_t i = places.at.find(view->records[k]->ID)->second;
      recordChanged[i] = 1;
      changed.push_back(i);
    }
  for (size_t f = 0; f < view->files.size(); ++f)
    if (view->files[f] != was.files[f]) {
      if (size_t i = places.docOf[f]; i != std::string_view::npos) {
        changed.push_back(i);
        continue;
      }
      // A file that is no document's note, but may be found by its qv-id.
      if (!view->files[f]->qvID.empty() || !was.files[f]->qvID.empty()) return nullptr;
    }
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  // Many changes at once cost no more looked at afresh.
  if (changed.size() > prev.docs.size() / 4 + 16) return nullptr;
  auto l = std::make_shared<Looked>();
  l->view = view;
  l->index = idx;
  l->places = prev.places;
  l->docs = prev.docs;
  l->records = prev.records;
  l->notes = prev.notes;
  for (size_t i : changed) {
    if (recordChanged[i]) {
      const auto& record = view->records[places.recordOf[i]];
      auto m = std::make_shared<Meta>(*record);
      settle(*m, idx.get());
      // A document that moved in the list's order is looked at afresh.
      if (m->CreatedAt != prev.docs[i]->CreatedAt) return nullptr;
      l->docs[i] = std::move(m);
      l->records[i] = record.get();
    }
    size_t f = places.fileOf[i];
    const CatalogFile* note = f == std::string_view::npos ? nullptr : view->files[f].get();
    // A note no longer its document's may lie elsewhere: looked afresh.
    if (!isMine(note, *l->docs[i])) return nullptr;
    l->notes[i] = note;
  }
  l->adoptable = anyAdoptable(*view, *idx);
  l->resolver = std::make_unique<Resolver>(l->docs, *prev.resolver, changed);
  if (l->resolver->sameLookups(*prev.resolver)) {
    std::vector<size_t> since;
    bool known = false;
    auto base = prev.linksFrom(last, &since, &known);
    if (base && base->resolver->sameLookups(*l->resolver)) {
      std::vector<size_t> all;
      std::set_union(since.begin(), since.end(), changed.begin(), changed.end(),
                     std::back_inserter(all));
      l->takeLinksFrom(std::move(base), std::move(all), known);
    }
  }
  return l;
}

std::shared_ptr<Store::Looked> Store::lookAfresh(const std::shared_ptr<const Looked>& prev,
                                                 const std::shared_ptr<const CatalogView>& view,
                                                 const std::shared_ptr<const VaultIndex>& idx) {
  auto l = std::make_shared<Looked>();
  l->view = view;
  l->index = idx;
  // A record the look before settled is taken as it was, while it is the
  // same record placed at the same path.
  DocList docs;
  std::vector<const Meta*> records;
  docs.reserve(view->records.size());
  records.reserve(view->records.size());
  const bool sameIndex = prev && prev->index == idx;
  // A note's folder is worked out from its path and the index's folders.
  const bool sameDirs =
      sameIndex || (prev && prev->index->Layout == idx->Layout && prev->index->Dirs == idx->Dirs);
  // The records and the index's paths are both in id order: each record's
  // path is found walking the paths along, not looked up.
  using Paths = std::map<std::string, std::string>;
  auto walker = [](const Paths& paths) {
    return [it = paths.begin(), end = paths.end()](const std::string& id) mutable {
      while (it != end && it->first < id) ++it;
      return it != end && it->first == id ? &it->second : nullptr;
    };
  };
  auto pathNow = walker(idx->Docs);
  auto pathBefore = walker(prev ? prev->index->Docs : idx->Docs);
  std::vector<const std::string*> pathOf;  // per record, its index path or null
  pathOf.reserve(view->records.size());
  for (auto& m : view->records) {
    const std::string* rel = pathNow(m->ID);
    pathOf.push_back(rel);
    const std::string* relBefore = prev && !sameIndex && sameDirs ? pathBefore(m->ID) : nullptr;
    std::shared_ptr<const Meta> was;
    if (prev)
      if (auto it = prev->places->at.find(m->ID);
          it != prev->places->at.end() && prev->records[it->second] == m.get()) {
        bool samePath = sameIndex;
        if (!samePath && sameDirs)
          samePath = (rel == nullptr) == (relBefore == nullptr) && (!rel || *rel == *relBefore);
        if (samePath) was = prev->docs[it->second];
      }
    if (!was) {
      auto settled = std::make_shared<Meta>(*m);
      settle(*settled, idx.get());
      was = std::move(settled);
    }
    docs.push_back(std::move(was));
    records.push_back(m.get());
  }
  std::vector<size_t> order(docs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    const Meta& a = *docs[x];
    const Meta& b = *docs[y];
    if (a.CreatedAt != b.CreatedAt) return a.CreatedAt > b.CreatedAt;
    return a.ID > b.ID;
  });
  auto places = std::make_shared<Looked::Places>();
  l->docs.reserve(docs.size());
  l->records.reserve(docs.size());
  places->recordOf.reserve(docs.size());
  for (size_t k : order) {
    l->docs.push_back(std::move(docs[k]));
    l->records.push_back(records[k]);
    places->recordOf.push_back(k);
  }
  constexpr size_t kNone = std::string_view::npos;
  std::unordered_map<std::string_view, const CatalogFile*> byID;
  bool gathered = false;
  l->notes.assign(l->docs.size(), nullptr);
  places->fileOf.assign(l->docs.size(), kNone);
  places->docOf.assign(view->files.size(), kNone);
  places->at.reserve(l->docs.size());
  size_t idBytes = 0;
  for (auto& m : l->docs) idBytes += m->ID.size();
  places->ids.reserve(idBytes);
  for (auto& m : l->docs) places->ids += m->ID;
  const std::string_view ids = places->ids;
  for (size_t i = 0, from = 0; i < l->docs.size(); ++i) {
    const Meta& m = *l->docs[i];
    places->at.emplace(ids.substr(from, m.ID.size()), i);
    from += m.ID.size();
    size_t f = kNone;
    if (const std::string* rel = pathOf[places->recordOf[i]]) f = view->byDisk.position(*rel);
    places->fileOf[i] = f;
    if (f != kNone) {
      if (places->docOf[f] != kNone) places->crowded = true;
      places->docOf[f] = i;
    }
    const CatalogFile* note = f == kNone ? nullptr : view->files[f].get();
    if (isMine(note, m)) {
      l->notes[i] = note;
      continue;
    }
    // The notes by their qv-id are gathered only once a note is missed.
    if (!gathered)
      for (auto& file : view->files)
        if (!file->qvID.empty() && rescanSees(file->disk)) byID.emplace(file->qvID, file.get());
    gathered = true;
    if (byID.contains(m.ID)) l->strays.push_back(m.ID);
  }
  l->places = std::move(places);
  l->adoptable = anyAdoptable(*view, *idx);
  l->resolver = std::make_unique<Resolver>(l->docs, prev ? prev->resolver.get() : nullptr);
  // The look whose links were worked out is kept while this one may take
  // them over (until its own are worked out), and never a chain of them.
  // A look with other lookups may still have its tables shifted over.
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
  DocList out;
  out.reserve(docs.size());
  for (Meta& m : docs) out.push_back(std::make_shared<const Meta>(std::move(m)));
  return out;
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
  auto self = l->places->at.find(id);
  if (!isID(id) || self == l->places->at.end())
    return base::fail(base::ErrorKind::NotFound, std::string(kNoDoc));
  size_t i = self->second;
  Links out;
  if (const CatalogFile* note = l->notes[i])
    for (const auto link : note->links) {
      const Meta* to = l->resolver->Resolve(link.Target, *l->docs[i]);
      out.links.push_back({link.link(), to ? std::optional<Meta>(*to) : std::nullopt});
    }
  if (auto& back = l->links().back[i])
    for (auto& [from, line] : *back) out.backlinks.push_back({*l->docs[from], std::string(line)});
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
  if (auto it = l->places->at.find(fromID); !fromID.empty() && it != l->places->at.end())
    from = l->docs[it->second].get();
  if (const Meta* m = l->resolver->Resolve(target, *from)) return *m;
  return std::nullopt;
}

}  // namespace qv::docs
