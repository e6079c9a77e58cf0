// Logical folders: the made ones kept in folders.json, the rest derived from
// the documents' folders. Nothing on disk moves with them.
#include <algorithm>
#include <set>
#include <unordered_map>

#include "base/fs.h"
#include "qv/docs/store.h"
#include "qv/docs/vault.h"

namespace qv::docs {

namespace {

base::Error err(base::ErrorKind kind, std::string_view sentence) {
  return base::Error(kind, std::string(sentence));
}

size_t segments(std::string_view name) {
  return name.empty() ? 0 : static_cast<size_t>(std::count(name.begin(), name.end(), '/')) + 1;
}

}  // namespace

bool inFolder(std::string_view name, std::string_view folder) {
  return name == folder ||
         (name.size() > folder.size() && name.starts_with(folder) && name[folder.size()] == '/');
}

namespace {

// The folder list of the made folders and the documents' folders `each`
// hands out.
template <class Each>
std::vector<std::string> foldersOf(const std::vector<std::string>& made, const Each& each) {
  std::set<std::string, std::less<>> set;
  auto enter = [&](std::string_view name) {
    while (!name.empty()) {
      if (set.contains(name)) return;
      set.emplace(name);
      size_t slash = name.rfind('/');
      if (slash == std::string_view::npos) return;
      name = name.substr(0, slash);
    }
  };
  for (auto& f : made) enter(f);
  each(enter);
  return {set.begin(), set.end()};
}

}  // namespace

std::vector<std::string> foldersLocked(const std::vector<std::string>& made, const DocList& docs) {
  return foldersOf(made, [&](auto& enter) {
    for (auto& m : docs) enter(m->Folder);
  });
}

std::vector<std::string> ListFolders::of(const std::vector<std::string>& made,
                                         const DocList& docs) {
  std::unordered_map<const void*, Kept> now;
  for (const auto& chunk : docs.chunks()) {
    auto it = byChunk_.find(chunk.get());
    if (it != byChunk_.end()) {
      now.insert(byChunk_.extract(it));
      continue;
    }
    std::set<std::string_view> names;
    for (const auto& m : *chunk) names.insert(m->Folder);
    now.emplace(chunk.get(), Kept{chunk, {names.begin(), names.end()}});
  }
  byChunk_ = std::move(now);
  return foldersOf(made, [&](auto& enter) {
    for (const auto& [at, kept] : byChunk_)
      for (const auto& f : kept.folders) enter(f);
  });
}

std::vector<std::string> foldersLocked(const std::vector<std::string>& made,
                                       const std::vector<Meta>& docs) {
  return foldersOf(made, [&](auto& enter) {
    for (auto& m : docs) enter(m.Folder);
  });
}

int maxDepthBelow(const std::vector<std::string>& folders, std::string_view folder) {
  int deepest = 0;
  for (auto& f : folders) {
    if (f.size() <= folder.size() + 1 || !f.starts_with(folder) || f[folder.size()] != '/')
      continue;
    std::string_view rest = std::string_view(f).substr(folder.size());
    deepest = std::max(deepest, static_cast<int>(std::count(rest.begin(), rest.end(), '/')));
  }
  return deepest;
}

std::string RecordFiles::foldersFile() const {
  return base::join(recordDir(), "folders.json");
}

std::vector<std::string> RecordFiles::madeLocked() {
  std::vector<std::string> out;
  auto bytes = readRegular(foldersFile(), kMaxText);
  if (!bytes) return out;
  auto j = nlohmann::json::parse(*bytes, nullptr, false);
  if (!j.is_array()) return out;
  for (auto& v : j) {
    if (!v.is_string()) continue;
    if (auto f = CleanFolder(v.get<std::string>()); f && !f->empty()) out.push_back(*f);
  }
  return out;
}

base::Status RecordFiles::saveMadeLocked(std::vector<std::string> names) {
  std::set<std::string> set;
  for (auto& n : names)
    if (!n.empty()) set.insert(n);
  if (auto s = ensureDir(); !s) return s;
  nlohmann::json j = nlohmann::json::array();
  for (auto& n : set) j.push_back(n);
  return writeFileIn(dir_, notes_.index() ? ".qv/folders.json" : "folders.json", j.dump(2));
}

std::vector<std::string> Store::Folders() {
  return ListAndFolders().second;
}

std::pair<std::shared_ptr<const DocList>, std::vector<std::string>> Store::ListAndFolders(
    ListFolders* kept) {
  auto docs = Listed();
  std::vector<std::string> made;
  {
    std::lock_guard lock(mu_);
    made = records_.madeLocked();
  }
  auto folders = kept ? kept->of(made, *docs) : foldersLocked(made, *docs);
  return {std::move(docs), std::move(folders)};
}

base::Result<std::string> Store::MakeFolder(std::string_view name) {
  auto f = CleanFolder(name);
  if (!f || f->empty()) return base::fail(err(base::ErrorKind::Invalid, kNotFolder));
  if (hasBidiControl(*f)) return base::fail(err(base::ErrorKind::Invalid, kBidiName));
  if (f->starts_with("critic/")) return base::fail(err(base::ErrorKind::NotAllowed, kCritic));
  std::lock_guard lock(mu_);
  auto made = records_.madeLocked();
  made.push_back(*f);
  if (auto s = records_.saveMadeLocked(std::move(made)); !s) return base::fail(s.error());
  return *f;
}

base::Status Store::EnsureCritic() {
  std::lock_guard lock(mu_);
  if (notes_.index()) {
    auto top = notes_.index()->Names.find("");
    if (top == notes_.index()->Names.end() || !top->second.contains("critic")) {
      notes_.index()->handed("", "critic");
      if (auto s = notes_.saveIndexLocked(); !s) return s;
    }
    if (auto s = makeDirsIn(dir_, "critic"); !s) return s;
  }
  auto made = records_.madeLocked();
  if (std::find(made.begin(), made.end(), "critic") != made.end()) return {};
  made.push_back("critic");
  return records_.saveMadeLocked(std::move(made));
}

base::Status Store::RemoveFolder(std::string_view name) {
  auto f = CleanFolder(name);
  if (!f || f->empty()) return base::fail(err(base::ErrorKind::Invalid, kNotFolder));
  std::lock_guard lock(mu_);
  auto docs = records_.listLocked();
  auto made = records_.madeLocked();
  auto all = foldersLocked(made, docs);
  if (!std::binary_search(all.begin(), all.end(), *f))
    return base::fail(err(base::ErrorKind::NotFound, kNoFolder));
  for (auto& m : docs)
    if (inFolder(m.Folder, *f)) return base::fail(err(base::ErrorKind::Conflict, kNotEmpty));
  std::erase_if(made, [&](const std::string& m) { return inFolder(m, *f); });
  return records_.saveMadeLocked(std::move(made));
}

base::Result<int> Store::MoveFolder(std::string_view fromName, std::string_view toName) {
  auto from = CleanFolder(fromName);
  auto to = CleanFolder(toName);
  if (!from || !to || from->empty() || to->empty())
    return base::fail(err(base::ErrorKind::Invalid, kNotFolder));
  if (hasBidiControl(*to)) return base::fail(err(base::ErrorKind::Invalid, kBidiName));
  if (*from == *to) return 0;
  if (inFolder(*to, *from)) return base::fail(err(base::ErrorKind::Invalid, kNotFolder));
  if (*from == "critic" || to->starts_with("critic/"))
    return base::fail(err(base::ErrorKind::NotAllowed, kCritic));
  std::lock_guard lock(mu_);
  auto docs = records_.listLocked();
  auto made = records_.madeLocked();
  auto all = foldersLocked(made, docs);
  if (!std::binary_search(all.begin(), all.end(), *from))
    return base::fail(err(base::ErrorKind::NotFound, kNoFolder));
  if (std::binary_search(all.begin(), all.end(), *to))
    return base::fail(err(base::ErrorKind::Conflict, kFolderThere));
  if (segments(*to) + static_cast<size_t>(maxDepthBelow(all, *from)) > 8)
    return base::fail(err(base::ErrorKind::Invalid, kNotFolder));
  auto renamed = [&](const std::string& name) { return *to + name.substr(from->size()); };
  int moved = 0;
  for (auto& m : docs) {
    if (!inFolder(m.Folder, *from)) continue;
    m.Folder = renamed(m.Folder);
    if (auto s = records_.writeMetaLocked(m); !s) return base::fail(s.error());
    ++moved;
  }
  for (auto& name : made)
    if (inFolder(name, *from)) name = renamed(name);
  made.push_back(*to);
  if (auto s = records_.saveMadeLocked(std::move(made)); !s) return base::fail(s.error());
  return moved;
}

base::Result<Meta> Store::Move(const std::string& id, std::string_view folderName,
                               std::string_view title) {
  auto folder = CleanFolder(folderName);
  if (!folder) return base::fail(err(base::ErrorKind::Invalid, kNotFolder));
  if (folder->starts_with("critic/")) return base::fail(err(base::ErrorKind::NotAllowed, kCritic));
  std::lock_guard lock(mu_);
  auto m = records_.metaLocked(id);
  if (!m) return base::fail(err(base::ErrorKind::NotFound, kNoDoc));
  // A folder it is moved to is a name written; the one it is in stays.
  if (*folder != m->Folder && hasBidiControl(*folder))
    return base::fail(err(base::ErrorKind::Invalid, kBidiName));
  m->Folder = *folder;
  if (std::string t = CleanTitle(title); !t.empty() && t != m->Title) {
    m->Title = t;
    m->FileName = FileName(*m);
  }
  if (auto s = records_.writeMetaLocked(*m); !s) return base::fail(s.error());
  if (notes_.index()) {
    // Into critic or out of it; the store's own folders move no note.
    auto moved = notes_.relocateLocked(*m);
    if (!moved) return base::fail(moved.error());
    if (*moved) {
      const std::string& rel = notes_.index()->Docs[m->ID];
      m->Name = relLast(rel);
      m->VaultFolder = notes_.index()->scopeFolder(rel);
    }
  }
  m->Path = pathOf(*m);
  return *m;
}

}  // namespace qv::docs
