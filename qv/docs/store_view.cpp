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
  std::unordered_map<std::string, size_t> at;
  // Each document's note when the look found it where the index puts it
  // and it is that document's (its qv-id, or a note of the user's).
  std::vector<const CatalogFile*> notes;
  std::unique_ptr<Resolver> resolver;
  // Documents whose note lies elsewhere than the index says (found by its
  // qv-id), and whether a note waits to be adopted.
  std::vector<std::string> strays;
  bool adoptable = false;

  // Per document: the documents that link to it, in list order, each with
  // the line of its first link there. Worked out on first use.
  const std::vector<std::vector<std::pair<size_t, std::string>>>& backlinks() const {
    std::call_once(backOnce, [this] {
      back.resize(docs.size());
      for (size_t i = 0; i < docs.size(); ++i) {
        if (!notes[i]) continue;
        std::set<size_t> seen;
        for (const Link& l : notes[i]->links) {
          const Meta* to = resolver->Resolve(l.Target, docs[i]);
          if (!to) continue;
          size_t j = static_cast<size_t>(to - docs.data());
          if (j == i || !seen.insert(j).second) continue;
          back[j].push_back({i, l.Line});
        }
      }
    });
    return back;
  }

 private:
  mutable std::once_flag backOnce;
  mutable std::vector<std::vector<std::pair<size_t, std::string>>> back;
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
  auto l = std::make_shared<Looked>();
  l->view = view;
  l->index = idx;
  l->docs.reserve(view->records.size());
  for (auto& [id, m] : view->records) {
    l->docs.push_back(*m);
    settle(l->docs.back(), idx.get());
  }
  std::sort(l->docs.begin(), l->docs.end(), [](const Meta& a, const Meta& b) {
    if (a.CreatedAt != b.CreatedAt) return a.CreatedAt > b.CreatedAt;
    return a.ID > b.ID;
  });
  std::unordered_map<std::string_view, const CatalogFile*> byID;
  for (auto& f : view->files)
    if (!f->qvID.empty() && rescanSees(f->disk)) byID.emplace(f->qvID, f.get());
  l->notes.assign(l->docs.size(), nullptr);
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
    std::unordered_set<std::string_view> placed;
    for (auto& [id, rel] : idx->Docs) placed.insert(rel);
    l->adoptable = std::any_of(view->files.begin(), view->files.end(),
                               [&](auto& f) { return adoptableNote(*f, placed); });
  }
  l->resolver = std::make_unique<Resolver>(l->docs);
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
  if (!catalog()) {
    std::lock_guard lock(mu_);
    return records_.listLocked();
  }
  return lookSettled(true)->docs;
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
  for (auto& [from, line] : l->backlinks()[i]) out.backlinks.push_back({l->docs[from], line});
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
