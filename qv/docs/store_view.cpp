// The store's reads in vault mode: the list, a document's links and
// backlinks and link resolution, answered from the catalog's last look at
// the vault (every record parsed, every note's links) and a copy of the
// index, without reading a note or holding the store's lock while they work.
// What is worked out from a look (the documents in order, the resolver,
// every note's backlinks) is kept until the vault or the index changes.
#include <algorithm>
#include <set>
#include <unordered_set>

#include "qv/docs/catalog.h"
#include "qv/docs/links.h"
#include "qv/docs/store.h"
#include "qv/docs/vault.h"

namespace qv::docs {

struct Store::Looked {
  std::shared_ptr<const CatalogView> view;
  std::shared_ptr<const VaultIndex> index;
  std::vector<Meta> docs;  // newest first
  // Each document's record as the catalog keeps it (alive with the view).
  std::vector<const Meta*> records;
  std::unordered_map<std::string_view, size_t> at;  // into docs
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
  // Per document: the documents that link to it, in list order, each with
  // the line of its first link there. Worked out on first use.
  const std::vector<Targets>& backlinks() const {
    std::call_once(backOnce, [this] {
      // Per document, the documents its note links to (each once, with the
      // line of its first link), taken from the look before for a note that
      // is the same file and resolves the same way.
      std::shared_ptr<const std::vector<Targets>> wasFwd;
      std::shared_ptr<const Looked> was;
      {
        std::lock_guard lock(fwdMu);
        was = std::move(before);
      }
      if (was && was->resolver->sameLookups(*resolver) && was->docs.size() == docs.size())
        wasFwd = was->targets();
      if (!wasFwd) was.reset();
      auto out = std::make_shared<std::vector<Targets>>(docs.size());
      for (size_t i = 0; i < docs.size(); ++i) {
        if (!notes[i]) continue;
        if (was && was->notes[i] == notes[i] && was->docs[i].ID == docs[i].ID &&
            was->docs[i].Folder == docs[i].Folder) {
          (*out)[i] = (*wasFwd)[i];
          continue;
        }
        std::set<size_t> seen;
        for (const Link& l : notes[i]->links) {
          const Meta* to = resolver->Resolve(l.Target, docs[i]);
          if (!to) continue;
          size_t j = static_cast<size_t>(to - docs.data());
          if (j == i || !seen.insert(j).second) continue;
          (*out)[i].push_back({j, l.Line});
        }
      }
      {
        std::lock_guard lock(fwdMu);
        fwd = out;
      }
      back.resize(docs.size());
      for (size_t i = 0; i < docs.size(); ++i)
        for (auto& [j, line] : (*out)[i]) back[j].push_back({i, line});
    });
    return back;
  }

  // The per-note links once worked out, else nothing.
  std::shared_ptr<const std::vector<Targets>> targets() const {
    std::lock_guard lock(fwdMu);
    return fwd;
  }
  // The look whose links this one may take over: the one before when it
  // worked them out, else the one it could take them from.
  std::shared_ptr<const Looked> linksFrom(const std::shared_ptr<const Looked>& self) const {
    std::lock_guard lock(fwdMu);
    return fwd ? self : before;
  }
  void takeLinksFrom(std::shared_ptr<const Looked> l) const {
    std::lock_guard lock(fwdMu);
    before = std::move(l);
  }

 private:
  mutable std::once_flag backOnce;
  mutable std::mutex fwdMu;
  mutable std::shared_ptr<const Looked> before;             // under fwdMu
  mutable std::shared_ptr<const std::vector<Targets>> fwd;  // under fwdMu
  mutable std::vector<Targets> back;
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

std::shared_ptr<const Store::Looked> Store::lookAt(std::shared_ptr<const CatalogView> view,
                                                   std::shared_ptr<const VaultIndex> idx) {
  {
    std::lock_guard lock(lookedMu_);
    if (looked_ && looked_->view == view && looked_->index == idx) return looked_;
  }
  std::shared_ptr<const Looked> prev;
  {
    std::lock_guard lock(lookedMu_);
    prev = looked_;
  }
  auto l = std::make_shared<Looked>();
  l->view = view;
  l->index = idx;
  // A record the look before settled is taken as it was, while it is the
  // same record placed at the same path.
  std::vector<Meta> docs;
  std::vector<const Meta*> records;
  docs.reserve(view->records.size());
  records.reserve(view->records.size());
  const bool sameIndex = prev && prev->index == idx;
  // A note's folder is worked out from its path and the index's folders.
  const bool sameDirs =
      sameIndex || (prev && prev->index->Layout == idx->Layout && prev->index->Dirs == idx->Dirs);
  for (auto& [id, m] : view->records) {
    const Meta* was = nullptr;
    if (prev)
      if (auto it = prev->at.find(id);
          it != prev->at.end() && prev->records[it->second] == m.get()) {
        bool samePath = sameIndex;
        if (!samePath && sameDirs) {
          auto a = prev->index->Docs.find(id), b = idx->Docs.find(id);
          samePath = (a == prev->index->Docs.end()) == (b == idx->Docs.end()) &&
                     (b == idx->Docs.end() || a->second == b->second);
        }
        if (samePath) was = &prev->docs[it->second];
      }
    if (was) {
      docs.push_back(*was);
    } else {
      docs.push_back(*m);
      settle(docs.back(), idx.get());
    }
    records.push_back(m.get());
  }
  std::vector<size_t> order(docs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    const Meta& a = docs[x];
    const Meta& b = docs[y];
    if (a.CreatedAt != b.CreatedAt) return a.CreatedAt > b.CreatedAt;
    return a.ID > b.ID;
  });
  l->docs.reserve(docs.size());
  l->records.reserve(docs.size());
  for (size_t i : order) {
    l->docs.push_back(std::move(docs[i]));
    l->records.push_back(records[i]);
  }
  std::unordered_map<std::string_view, const CatalogFile*> byID;
  for (auto& f : view->files)
    if (!f->qvID.empty() && rescanSees(f->disk)) byID.emplace(f->qvID, f.get());
  l->notes.assign(l->docs.size(), nullptr);
  l->at.reserve(l->docs.size());
  for (size_t i = 0; i < l->docs.size(); ++i) {
    const Meta& m = l->docs[i];
    l->at.emplace(m.ID, i);
    auto rel = idx->Docs.find(m.ID);
    const CatalogFile* f = nullptr;
    if (rel != idx->Docs.end())
      if (auto it = view->byDisk.find(rel->second); it != view->byDisk.end()) f = it->second;
    bool mine = f && S_ISREG(f->st.st_mode) && f->hashed &&
                (f->qvID.empty() ? m.Source == "vault" : f->qvID == m.ID);
    if (mine) {
      l->notes[i] = f;
    } else if (auto found = byID.find(m.ID); found != byID.end()) {
      l->strays.push_back(m.ID);
    }
  }
  if (idx->Layout > 1) {
    // The index's paths are gathered only once a note of the user's is seen.
    std::unordered_set<std::string_view> placed;
    bool gathered = false;
    l->adoptable = std::any_of(view->files.begin(), view->files.end(), [&](auto& f) {
      if (!S_ISREG(f->st.st_mode) || !f->hashed || !f->text || !f->qvID.empty()) return false;
      if (!gathered) {
        for (auto& [id, rel] : idx->Docs) placed.insert(rel);
        gathered = true;
      }
      return adoptableNote(*f, placed);
    });
  }
  l->resolver = std::make_unique<Resolver>(l->docs, prev ? prev->resolver.get() : nullptr);
  // The look whose links were worked out is kept while this one may take
  // them over (until its own are worked out), and never a chain of them.
  if (prev && l->resolver->sameLookups(*prev->resolver))
    if (auto from = prev->linksFrom(prev); from && from->resolver->sameLookups(*l->resolver))
      l->takeLinksFrom(std::move(from));
  std::lock_guard lock(lookedMu_);
  if (!looked_ || looked_->view->generation <= view->generation) looked_ = l;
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

std::vector<Meta> Store::listedLocked() {
  return catalog() ? lookLocked()->docs : records_.listLocked();
}

std::vector<Meta> Store::List() {
  return *Listed();
}

std::shared_ptr<const std::vector<Meta>> Store::Listed() {
  if (!catalog()) {
    std::lock_guard lock(mu_);
    return std::make_shared<const std::vector<Meta>>(records_.listLocked());
  }
  auto l = lookSettled(true);
  return {l, &l->docs};
}

base::Result<Store::Links> Store::LinksOf(const std::string& id) {
  if (!catalog()) {
    std::lock_guard lock(mu_);
    auto self = records_.metaLocked(id);
    if (!self) return base::fail(self.error());
    auto docs = records_.listLocked();
    Resolver resolver(docs);
    Links out;
    for (const Meta& m : docs) {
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
  auto self = l->at.find(id);
  if (!isID(id) || self == l->at.end())
    return base::fail(base::ErrorKind::NotFound, std::string(kNoDoc));
  size_t i = self->second;
  Links out;
  if (const CatalogFile* note = l->notes[i])
    for (const Link& link : note->links) {
      const Meta* to = l->resolver->Resolve(link.Target, l->docs[i]);
      out.links.push_back({link, to ? std::optional<Meta>(*to) : std::nullopt});
    }
  for (auto& [from, line] : l->backlinks()[i])
    out.backlinks.push_back({l->docs[from], std::string(line)});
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
  if (auto it = l->at.find(fromID); !fromID.empty() && it != l->at.end())
    from = &l->docs[it->second];
  if (const Meta* m = l->resolver->Resolve(target, *from)) return *m;
  return std::nullopt;
}

}  // namespace qv::docs
