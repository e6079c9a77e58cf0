// Notes the user put into the vault become documents of source "vault";
// a moved or renamed one keeps its id; an edit made outside raises the
// version of any note the next time the store reads or updates it.
#include <sys/stat.h>

#include <map>
#include <set>

#include "base/fs.h"
#include "qv/docs/frontmatter.h"
#include "qv/docs/store.h"
#include "qv/docs/vault.h"

namespace qv::docs {

namespace {

constexpr int64_t kAdoptEveryMs = 2000;

bool isDecimal(std::string_view s) {
  if (s.empty() || s.size() > 18) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool VaultNotes::adoptDueLocked() {
  if (!idx_ || idx_->Layout <= 1) return false;
  int64_t now = now_();
  if (adopted_ != 0 && now - adopted_ < kAdoptEveryMs) return false;
  adopted_ = now;
  return true;
}

void VaultNotes::adoptLocked(bool force) {
  if (!idx_ || idx_->Layout <= 1) return;
  if (!force && !adoptDueLocked()) return;
  adopted_ = now_();
  std::set<std::string> known;
  for (auto& [id, rel] : idx_->Docs) known.insert(rel);
  std::vector<Found> candidates;
  walkVault(dir_, [&](const std::string& rel, const struct stat& st) {
    std::string name = relLast(rel);
    if (S_ISDIR(st.st_mode)) return !name.starts_with('.') && rel != "critic";
    if (known.contains(rel) || !S_ISREG(st.st_mode)) return false;
    if (!foldCase(name).ends_with(".md") || name.starts_with('.')) return false;
    auto text = readRegular(base::join(dir_, rel), kMaxText);
    if (!text || !Check(*text)) return false;
    if (qvValuesOf(std::string_view(*text).substr(0, 8192)).contains("qv-id")) return false;
    int64_t mod = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    candidates.push_back({.rel = rel,
                          .title = TitleFor(*text, name),
                          .sha256 = Hash(*text),
                          .size = static_cast<int64_t>(text->size()),
                          .mod = mod});
    return false;
  });
  if (candidates.empty()) return;
  // Adopted notes whose file has gone, by the digest of their text.
  std::map<std::string, std::vector<std::string>> lost;
  for (auto& [id, rel] : idx_->Docs) {
    struct stat st {};
    if (::lstat(base::join(dir_, rel).c_str(), &st) == 0) continue;
    auto m = records_.metaLocked(id);
    if (m && m->Source == "vault" && !m->SHA256.empty()) lost[m->SHA256].push_back(id);
  }
  std::map<std::string, int> byHash;
  for (auto& c : candidates) ++byHash[c.sha256];
  bool changed = false;
  for (auto& c : candidates) {
    auto l = lost.find(c.sha256);
    if (l != lost.end() && l->second.size() == 1 && byHash[c.sha256] == 1) {
      idx_->place(l->second.front(), c.rel);
      idx_->handed(relParent(c.rel), relLast(c.rel));
      changed = true;
      continue;
    }
    if (adoptOneLocked(c)) changed = true;
  }
  if (changed) (void)saveIndexLocked();
}

bool VaultNotes::adoptOneLocked(const Found& f) {
  Meta m;
  m.Name = relLast(f.rel);
  m.ID = newID(now_());
  m.Title = f.title;
  m.Source = "vault";
  m.Version = 1;
  m.CreatedAt = m.UpdatedAt = f.mod;
  m.Size = f.size;
  m.SHA256 = f.sha256;
  std::string folder = relParent(f.rel);
  if (!folder.empty()) {
    size_t slash = folder.find('/');
    std::string top = folder.substr(0, slash);
    auto keyOf = [](const std::map<std::string, std::string>& table, const std::string& name) {
      for (auto& [k, v] : table)
        if (!k.starts_with(':') && v == name) return k;
      return std::string();
    };
    if (auto root = idx_->Dirs.find(""); root != idx_->Dirs.end())
      m.Session = keyOf(root->second, top);
    if (!m.Session.empty() && slash != std::string::npos) {
      std::string rest = folder.substr(slash + 1);
      std::string second = rest.substr(0, rest.find('/'));
      if (auto t = idx_->Dirs.find(top); t != idx_->Dirs.end()) {
        std::string key = keyOf(t->second, second);
        if (isDecimal(key))
          m.Window = std::stoll(key);
        else
          m.WindowName = key;
      }
    }
  }
  m.FileName = FileName(m);
  if (!records_.writeMetaLocked(m)) return false;
  idx_->place(m.ID, f.rel);
  idx_->handed(folder, m.Name);
  return true;
}

void VaultNotes::freshLocked(Meta& m) {
  if (!idx_) return;
  auto note = fileLocked(m.ID);
  if (!note) return;
  std::string hash = Hash(note->content);
  bool user = m.Source == "vault";
  // A user's note is compared with its text's digest; one the store wrote,
  // with the digest of the file as written, so that an edit made in the note
  // app is never overwritten by an update based on the older version.
  std::string& known = user ? m.SHA256 : m.noteHash;
  if (known == hash) return;
  bool first = known.empty() && !user;
  known = hash;
  if (!first) {
    m.Size = static_cast<int64_t>(user ? note->content.size()
                                       : stripFrontmatter(note->content).first.size());
    m.Version += 1;
    m.UpdatedAt = now_();
  }
  (void)records_.writeMetaLocked(m);
}

}  // namespace qv::docs
