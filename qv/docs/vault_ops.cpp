// What the vault file API asks of the store: finding a note's document by
// path and keeping the index in step when files are deleted, trashed or
// renamed outside the store's own operations.
#include <unistd.h>

#include "base/fs.h"
#include "base/runes.h"
#include "qv/docs/store.h"
#include "qv/docs/vault.h"

namespace qv::docs {

namespace {

// Matches whole path segments: "a/b" covers "a/b" and "a/b/c.md" but not "a/bc.md". The size test
// comes first, so the index is in range.
bool atOrBelow(std::string_view path, std::string_view rel) {
  return path == rel ||
         (path.size() > rel.size() && path.starts_with(rel) && path[rel.size()] == '/');
}

}  // namespace

int64_t Store::layout() {
  std::lock_guard lock(mu_);
  return notes_.index() ? notes_.index()->Layout : 0;
}

std::string Store::vaultFile(std::string_view refIn) {
  std::string ref(base::runes::trim(refIn));
  {
    std::lock_guard lock(mu_);
    if (!notes_.index() || ref.empty()) return "";
    // An id missing from the index is not an error yet; it goes on to ResolveFrom as a name.
    if (isID(ref))
      if (auto it = notes_.index()->Docs.find(ref); it != notes_.index()->Docs.end())
        return it->second;
  }
  auto m = ResolveFrom(ref, "");
  if (!m) return "";
  // The lock was released around ResolveFrom, so the index may have changed since: it is checked
  // again and the id looked up afresh.
  std::lock_guard lock(mu_);
  if (!notes_.index()) return "";
  auto it = notes_.index()->Docs.find(m->ID);
  return it == notes_.index()->Docs.end() ? "" : it->second;
}

// Walks the whole index, which is keyed by id, so the cost grows with the number of documents.
std::string Store::docAt(const std::string& rel) {
  std::lock_guard lock(mu_);
  if (!notes_.index()) return "";
  for (auto& [id, path] : notes_.index()->Docs)
    if (path == rel) return id;
  return "";
}

base::Result<Store::NoteNow> Store::noteNow(const std::string& id) {
  std::lock_guard lock(mu_);
  auto m = records_.metaLocked(id);
  if (!m) return base::fail(m.error());
  // Runs before the note is read, under the same lock that covers content and version.
  notes_.freshLocked(*m);
  auto note = notes_.fileLocked(id);
  if (!note) return base::fail(note.error());
  return NoteNow{std::move(note->content), m->Version};
}

// Removes text and record; dropUnder below leaves the text alone.
void Store::removeUnder(const std::string& rel) {
  std::lock_guard lock(mu_);
  if (!notes_.index()) return;
  std::vector<std::string> ids;
  for (auto& [id, path] : notes_.index()->Docs)
    if (atOrBelow(path, rel)) ids.push_back(id);
  for (auto& id : ids) {
    removeTextLocked(id);
    (void)unlinkIn(dir_, records_.recordRel(id));
  }
}

void Store::dropUnder(const std::string& rel) {
  std::lock_guard lock(mu_);
  if (!notes_.index()) return;
  // Collected first, because dropDoc changes the index being walked.
  std::vector<std::string> ids;
  for (auto& [id, path] : notes_.index()->Docs)
    if (atOrBelow(path, rel)) ids.push_back(id);
  for (auto& id : ids) {
    (void)unlinkIn(dir_, records_.recordRel(id));
    notes_.index()->dropDoc(id);
  }
  (void)notes_.saveIndexLocked();
}

void Store::moved(const std::string& from, const std::string& to) {
  std::lock_guard lock(mu_);
  if (!notes_.index()) return;
  std::vector<std::pair<std::string, std::string>> moves;
  // With `from` "a" and `to` "b/c", "a/x.md" becomes "b/c/x.md", and "a" itself becomes "b/c".
  for (auto& [id, path] : notes_.index()->Docs)
    if (atOrBelow(path, from)) moves.push_back({id, to + path.substr(from.size())});
  for (auto& [id, path] : moves) {
    notes_.index()->place(id, path);
    notes_.index()->handed(relParent(path), relLast(path));
  }
  // Nothing matched means nothing changed, so the index is not written.
  if (!moves.empty()) (void)notes_.saveIndexLocked();
}

}  // namespace qv::docs
