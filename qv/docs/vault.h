// The machine vault: where a document's note lies (session and window
// folders, claimed names), the index .qv/index.json that tells which note
// holds which id, and the folder a share opens its store on.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "qv/docs/index_text.h"
#include "qv/docs/store.h"

namespace qv::docs {

// Whether a vault-relative path ("/" between segments) stays inside the
// vault: not empty, not absolute, no empty, "." or ".." segment, no NUL.
bool safeRel(std::string_view rel);
// Whether a name is one folder or file name: not empty, no "/", not "." or
// "..", no NUL.
bool safeSegment(std::string_view name);

// The parent of a vault path ("" for the top) and its last element.
std::string relParent(std::string_view rel);
std::string relLast(std::string_view rel);
std::string relJoin(std::string_view folder, std::string_view name);

// Whether no folder on the way from the root to `rel` is a link or other
// non-folder, so that what is done at `rel` stays in the vault.
base::Status confined(const std::string& root, std::string_view rel);

// Tells whether a vault path is taken; an error when it cannot be examined.
using TakenTest = std::function<base::Result<bool>(const std::string& rel)>;

// Names tried before claim gives up on a folder.
inline constexpr int kClaimTries = 10'000;

struct VaultIndex;

// What placing notes changed in an index, step by step, so that a failed
// creation puts back just that (a copy of the whole index would cost a
// create the vault's size).
class IndexUndo {
 public:
  // Puts the index back as it was before the first change recorded.
  void back(VaultIndex& idx);

 private:
  friend struct VaultIndex;
  std::vector<std::function<void(VaultIndex&)>> steps_;
};

struct VaultIndex {
  int64_t Layout = 0;
  std::map<std::string, std::string> Docs;
  std::map<std::string, std::map<std::string, std::string>> Dirs;
  std::map<std::string, std::map<std::string, int64_t>> Names;
  // Raised by every save, undo and placing (the fields themselves are
  // changed only before a save): a copy of the index is taken again once it
  // moved, so a read that finds it where it was compares nothing.
  mutable uint64_t revision = 0;

  // Writes <dir>/.qv/index.json.
  base::Status save(const std::string& dir) const;
  // The bytes of index.json.
  std::string encoded() const;
  // The same in two steps: what changed since, taken under the lock the
  // fields change under, and the bytes put together from it after that
  // lock (`IndexText::Batch::bytes`).
  IndexText::Batch changes() const { return text_.take(*this); }
  // A free name in the folder, numbered "stem (n)tail" when taken. The
  // changes made, here and below, go into `undo` when one is given.
  base::Result<std::string> claim(const std::string& folder, std::string_view name,
                                  std::string_view ending, const TakenTest& taken,
                                  IndexUndo* undo = nullptr);
  // The document's folder, claiming folder names as needed.
  base::Result<std::string> folderFor(const TakenTest& taken, const Meta& m,
                                      IndexUndo* undo = nullptr);
  // Puts a document's note at a path, or takes it out of the index. Product
  // code changes the fields only through these and the calls above and
  // below, which tell the kept bytes what changed.
  void place(const std::string& id, const std::string& rel, IndexUndo* undo = nullptr);
  void dropDoc(const std::string& id);
  // The ids whose path place and dropDoc changed since the last take, for
  // a copy of the paths kept beside the index (the store's reads), which
  // then changes only those; nothing when more changed than are worth
  // telling one by one (the copy is made again).
  std::optional<std::vector<std::string>> takePlaced();
  // The session or session/window folder a note lies in, or "".
  std::string scopeFolder(std::string_view note) const;
  // Marks a name as taken in a folder ("." is the top).
  void handed(std::string_view folder, std::string_view name);
  // Puts a document's note at a path as placing it there did: the session
  // and window folders on its way and the names claimed for them and for
  // the note, where the index has none yet.
  void restore(const Meta& m, const std::string& rel);

 private:
  // What claim leaves in a folder's names for `got`, handed out for
  // `wanted`: both taken, and a numbered one's number passed.
  void took(const std::string& folder, std::string_view wanted, std::string_view got,
            std::string_view ending);
  void setName(const std::string& folder, const std::string& low, int64_t n, IndexUndo* undo);
  std::map<std::string, std::string>& dirsAt(const std::string& at, IndexUndo* undo);
  void dropNames(const std::string& folder);
  void logPlaced(const std::string& id);

  // (a new index, or a copy, tells nothing on its first take)
  std::vector<std::string> placed_;
  bool placedLost_ = true;

  // index.json's bytes, kept member by member: encoded() and changes()
  // bring them up to date with what the calls above changed, so, like a
  // save, they are called only by whoever may change the fields (the store
  // under its lock). A copy of the index keeps none of them.
  mutable IndexText text_;
};

// Writes index.json's bytes into <dir>/.qv, making the folders.
base::Status writeIndexFile(const std::string& dir, std::string_view bytes);

// An index with layout 2, nothing placed, "critic" taken at the top.
VaultIndex freshIndex();

// The index of a vault; nothing when it is missing, unreadable, not JSON or
// its layout is below 1. Entries whose paths or names would leave the vault
// are dropped.
std::optional<VaultIndex> readIndex(const std::string& dir);

// A name as a file or folder name: unsafe characters as "-", bidirectional
// controls dropped, trimmed, no leading ".", at most 200 bytes.
std::string SafeName(std::string_view name);

struct PlacePart {
  std::string key;
  std::string name;
  bool literal = false;
};
std::vector<PlacePart> places(const Meta& m);

// The wanted file name of a document's note: the name it was handed over
// under (an outbox stamp is none), else its title, else its id.
std::string noteName(const Meta& m);

// The folder such a document has or would get, read from the index without
// claiming anything, and whether the vault has an index.
std::pair<std::string, bool> FolderOf(const std::string& vault, const Meta& m);

// Whether a note's name is the wanted one, ignoring case, ".md" and "(n)".
bool sameNote(std::string_view current, std::string_view wanted);

// Changes below the vault: every path is vault-relative and reached without
// following a link at any step, so a link planted in the vault never leads a
// write, move or removal outside it; errors name the relative path only.
// Makes the folder and its missing parents (mode 0700).
base::Status makeDirsIn(const std::string& root, std::string_view rel);
// Removes a file or a folder with everything under it; a missing path is fine.
base::Status removeIn(const std::string& root, std::string_view rel);
// Removes one file (or link); a missing one is fine.
base::Status unlinkIn(const std::string& root, std::string_view rel);
// Renames without replacing what is at the target: "<to> is in the way".
base::Status renameNoReplace(const std::string& root, std::string_view from, std::string_view to);
// Removes emptied folders from `folder` up, never the root or its critic,
// nor `until` and what holds it.
void pruneDirs(const std::string& root, std::string_view folder, std::string_view until = {});

// Every entry below the vault, in name order; `visit` gets the relative
// path and the entry as lstat sees it and answers whether to enter a folder.
// Folders that cannot be read are passed over.
void walkVault(const std::string& root,
               const std::function<bool(const std::string& rel, const struct stat& st)>& visit);

}  // namespace qv::docs
