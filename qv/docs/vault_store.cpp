// The store in vault mode: placing a document's note in its session and
// window folder, moving it in and out of critic, finding it again by its
// qv-id when the user moved it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"
#include "qv/docs/frontmatter.h"
#include "qv/docs/store.h"
#include "qv/docs/vault.h"

namespace qv::docs {

namespace {

// A note is read whole within this many bytes (a text and its frontmatter).
constexpr size_t kMaxNote = 1'052'672;
// Identity checks read only the start of a note.
constexpr size_t kIdentityBytes = 8192;

base::Result<bool> takenBy(const std::string& root, const std::string& rel, bool folderShared) {
  struct stat st {};
  if (::lstat(base::join(root, rel).c_str(), &st) == 0)
    return !(folderShared && S_ISDIR(st.st_mode));
  if (errno == ENOENT) return false;
  // Anything else (no permission, a file on the way) cannot be told free.
  return base::fail(base::sys_error(errno, rel));
}

}  // namespace

VaultNotes::VaultNotes(const std::string& dir, const std::function<int64_t()>& now,
                       RecordFiles& records, StoreThread& thread)
    : dir_(dir), now_(now), records_(records), thread_(thread) {}

VaultNotes::~VaultNotes() = default;

void VaultNotes::setIndex(VaultIndex idx) {
  idx_ = std::make_unique<VaultIndex>(std::move(idx));
  // The index's bytes are made whole here, where no create waits, so that
  // a write behind a create encodes only what changed under the lock.
  (void)idx_->encoded();
}

base::Result<bool> VaultNotes::vaultTaken(const std::string& rel) const {
  return takenBy(dir_, rel, false);
}

base::Result<bool> VaultNotes::vaultDirTaken(const std::string& rel) const {
  return takenBy(dir_, rel, true);
}

base::Status VaultNotes::saveIndexLocked() {
  if (!idx_) return {};
  ++idx_->revision;
  return thread_.write({thread_.numberLocked(), idx_->encoded()});
}

void VaultNotes::saveIndexLaterLocked() {
  if (!idx_) return;
  ++idx_->revision;
  thread_.indexDue();
}

void VaultNotes::recoverLocked(const std::vector<std::string>& ids) {
  if (!idx_) return;
  // (both in id order: walked side by side)
  std::vector<std::string> lost;
  auto at = idx_->Docs.begin();
  for (auto& id : ids) {
    while (at != idx_->Docs.end() && at->first < id) ++at;
    if (at == idx_->Docs.end() || at->first != id) lost.push_back(id);
  }
  // Nearly every start: each record listed, no walk.
  if (lost.empty()) return;
  auto notes = notesByID();
  bool changed = false;
  for (auto& id : lost) {
    auto note = notes.find(id);
    if (note == notes.end()) continue;
    auto m = records_.metaLocked(id);
    if (!m) continue;
    idx_->restore(*m, note->second);
    changed = true;
  }
  if (changed) (void)saveIndexLocked();
}

std::map<std::string, std::map<std::string, std::string>> Store::dirsCopy() {
  std::lock_guard lock(mu_);
  if (!notes_.index() || notes_.index()->Layout < 2) return {};
  return notes_.index()->Dirs;
}

base::Result<std::string> VaultNotes::placeLocked(Meta& m, IndexUndo* undo) {
  auto dirTaken = [this](const std::string& rel) { return vaultDirTaken(rel); };
  auto taken = [this](const std::string& rel) { return vaultTaken(rel); };
  auto folder = idx_->folderFor(dirTaken, m, undo);
  if (!folder) return base::fail(folder.error());
  if (auto s = makeDirsIn(dir_, *folder); !s) return base::fail(s.error());
  auto name = idx_->claim(*folder, noteName(m), ".md", taken, undo);
  if (!name) return base::fail(name.error());
  std::string rel = relJoin(*folder, *name);
  idx_->place(m.ID, rel, undo);
  return rel;
}

base::Result<bool> VaultNotes::relocateLocked(Meta& m) {
  auto note = fileLocked(m.ID);
  if (!note) return base::fail(note.error());
  bool inCritic = relParent(note->rel) == "critic";
  bool wants = m.Source == "critic" || m.Folder == "critic";
  if (inCritic == wants) return false;
  auto dirTaken = [this](const std::string& rel) { return vaultDirTaken(rel); };
  auto taken = [this](const std::string& rel) { return vaultTaken(rel); };
  auto folder = idx_->folderFor(dirTaken, m);
  if (!folder) return base::fail(folder.error());
  auto name = idx_->claim(*folder, relLast(note->rel), ".md", taken);
  if (!name) return base::fail(name.error());
  std::string rel = relJoin(*folder, *name);
  if (auto s = makeDirsIn(dir_, *folder); !s) return base::fail(s.error());
  // Never over a file the note app wrote since the name was claimed.
  if (auto s = renameNoReplace(dir_, note->rel, rel); !s) return base::fail(s.error());
  idx_->place(m.ID, rel);
  pruneDirs(dir_, relParent(note->rel));
  if (auto s = saveIndexLocked(); !s) return base::fail(s.error());
  return true;
}

std::optional<VaultNotes::Note> VaultNotes::lookLocked(const std::string& id) {
  auto it = idx_->Docs.find(id);
  if (it == idx_->Docs.end() || it->second.empty()) return std::nullopt;
  const std::string rel = it->second;
  if (!confined(dir_, rel)) return std::nullopt;
  std::string path = base::join(dir_, rel);
  struct stat st {};
  auto content = readRegular(path, kMaxNote, "", &st);
  if (!content) return std::nullopt;
  auto values = qvValuesOf(std::string_view(*content).substr(0, kIdentityBytes));
  if (auto v = values.find("qv-id"); v != values.end()) {
    if (v->second != id) return std::nullopt;
  } else {
    auto m = records_.metaLocked(id);
    if (!m || m->Source != "vault") return std::nullopt;
  }
  return Note{path, rel, std::move(*content), st};
}

base::Result<VaultNotes::Note> VaultNotes::fileLocked(const std::string& id) {
  if (!idx_) return base::fail(base::ErrorKind::NotFound, std::string(kNoDoc));
  if (auto n = lookLocked(id)) return *n;
  rescanLocked();
  if (auto n = lookLocked(id)) return *n;
  auto m = records_.metaLocked(id);
  if (m && m->Source == "vault") {
    adoptLocked(true);
    if (auto n = lookLocked(id)) return *n;
  }
  return base::fail(base::ErrorKind::NotFound, std::string(kNoDoc));
}

std::map<std::string, std::string> VaultNotes::notesByID() const {
  std::map<std::string, std::string> seen;
  walkVault(dir_, [&](const std::string& rel, const struct stat& st) {
    std::string name = relLast(rel);
    if (S_ISDIR(st.st_mode)) return !name.starts_with('.') || name == ".briefs";
    if (!S_ISREG(st.st_mode) || !foldCase(name).ends_with(".md")) return false;
    int fd = ::open(base::join(dir_, rel).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    std::string buf(kIdentityBytes, '\0');
    ssize_t n = ::read(fd, buf.data(), buf.size());
    ::close(fd);
    if (n <= 0) return false;
    buf.resize(static_cast<size_t>(n));
    auto values = qvValuesOf(buf);
    if (auto v = values.find("qv-id"); v != values.end() && isID(v->second)) seen[v->second] = rel;
    return false;
  });
  return seen;
}

void VaultNotes::rescanLocked() {
  auto seen = notesByID();
  bool changed = false;
  for (auto& [id, rel] : seen) {
    if (auto it = idx_->Docs.find(id); it == idx_->Docs.end() || it->second != rel) {
      idx_->place(id, rel);
      changed = true;
    }
  }
  if (changed) (void)saveIndexLocked();
}

}  // namespace qv::docs
