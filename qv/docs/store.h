// The document store: each document a text and a metadata record, named by a
// 24-digit hex id, versioned on every edit, in a logical folder, listed
// newest first. One store per share, opened on the documents folder; one
// lock orders every operation on it. Flat mode: <id>.md and <id>.json side
// by side in the folder.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "qv/docs/chunked_vector.h"
#include "qv/docs/rare.h"
#include "qv/docs/store_thread.h"
#include "qv/docs/text.h"

namespace qv::docs {

// The store's refusals besides Check's; told apart by sentence.
inline constexpr std::string_view kNoDoc = "no such document";
inline constexpr std::string_view kChanged = "changed since that version";
inline constexpr std::string_view kNotFolder = "not a folder name";
inline constexpr std::string_view kCritic =
    "critic has no folders inside it: a decision goes in critic itself";
inline constexpr std::string_view kNoFolder = "no such folder";
inline constexpr std::string_view kNotEmpty = "the folder is not empty";
inline constexpr std::string_view kFolderThere = "a folder of that name is there already";

// The random digits of a temporary's name (".tmp-" and these).
inline constexpr size_t kTmpDigits = 10;
// Whether a name is one of writeFile's temporaries.
bool ownTemporary(std::string_view name);

// A record file read back is at most this long.
inline constexpr size_t kMaxRecord = 65'536;

// A document's metadata record, in the JSON form the routes answer.
struct Meta {
  std::string ID;
  std::string Title;
  // (the fields of where a document was made, which a vault's notes mostly
  // leave empty, in 8 bytes each: rare.h)
  RareString Session;
  std::optional<int64_t> Window;
  RareString WindowName;
  std::optional<int64_t> Pane;
  RareString PaneID;
  RareString Agent;
  RareString AgentSession;
  RareString AgentCwd;
  std::string Source;
  std::string Name;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t Version = 0;
  int64_t Size = 0;
  std::string FileName;
  RareString Folder;
  std::string Path;        // computed on every read, never stored
  RareString VaultFolder;  // vault mode only; never stored
  RareString Origin;
  std::string SHA256;
  // Vault mode, never answered: the stored name while Name shows the note's
  // file name, and the digest of the note as the store last wrote or saw it
  // (kept in the record only), by which outside edits of any note are found.
  std::optional<std::string> madeFrom;
  std::string noteHash;
  bool operator==(const Meta&) const = default;
};

nlohmann::ordered_json toJSON(const Meta& m);
// Documents in list order, each record shared with the reads that came
// before while it is the same record; kept in chunks that the lists before
// and after share but for those a document that came, went or changed
// falls in.
using DocList = ChunkedList<std::shared_ptr<const Meta>>;
class ListFolders;
// A record decoded; nothing when it is not an object of the right types.
std::optional<Meta> metaFromJSON(const nlohmann::json& j);

// A record as stored (its fields as a record file holds them), packed into
// one block: what the catalog keeps of every record between reads, a
// third of a Meta's size, unpacked where a read settles it.
class PackedMeta {
 public:
  explicit PackedMeta(const Meta& stored);
  Meta meta() const;
  std::string_view id() const;
  // The packed bytes, as a kept catalog holds them, and back.
  std::string_view packed() const;
  static PackedMeta fromPacked(std::string_view bytes) { return PackedMeta(bytes, 0); }

 private:
  PackedMeta(std::string_view bytes, int);
  static std::string packedOf(const Meta& stored);
  // The bytes behind their length, in one block of just that size.
  std::unique_ptr<char[]> block_;
};

// A Meta with its text, and the file the text was read from (its path,
// its name as the store knows it, its identity as read), for the refusal
// of files that may hold a secret.
struct Doc {
  Meta meta;
  std::string Content;
  std::string File, Rel;
  struct stat St {};
};
nlohmann::ordered_json toJSON(const Doc& d);

// The input of add.
struct NewDoc {
  std::string title, content, name, source, session, windowName, paneId;
  std::optional<int64_t> window, pane;
  std::string agent, agentSession, agentCwd, copyOf, folder, origin;
};

// The suggested file name of a document: session, agent, creation time and
// title as slugs, joined by "-", and ".md".
std::string FileName(const Meta& m);

// Replaces the file through a ".tmp-<digits>" sibling renamed over it (mode
// 0600); a target that is a symbolic link is refused ("<name> is a link").
base::Status writeFile(const std::string& path, std::string_view bytes);
// The same with the bytes written by `fill` into the temporary's descriptor
// (0, or the errno that stopped it), a piece at a time: a large file is
// never held whole.
using FileFill = std::function<int(int fd)>;
base::Status writeFileBy(const std::string& path, const FileFill& fill);
// Every byte to the descriptor: 0, or the errno that stopped it.
int writeAll(int fd, std::string_view bytes);
// The same for a file that must not be there yet: "<name> is in the way".
base::Status writeNewFile(const std::string& path, std::string_view bytes);
// Both for a relative path below `root`, reached without following a link
// at any step (a link on the way is refused); errors name `rel`, never the
// root. A failed write never leaves its temporary behind.
base::Status writeFileIn(const std::string& root, std::string_view rel, std::string_view bytes);
base::Status writeNewFileIn(const std::string& root, std::string_view rel, std::string_view bytes);

// A regular file of at most `limit` bytes: "<name> is not a regular file" for
// anything else (a link is not followed), "larger than 1 MB" over the limit.
// Other errors name `shown` when given (a vault-relative path), else `path`.
// `held`, when given, gets the status of the file that was read.
base::Result<std::string> readRegular(const std::string& path, size_t limit,
                                      const std::string& shown = "", struct stat* held = nullptr);

struct VaultIndex;
class IndexUndo;
class VaultNotes;
class Catalog;
struct CatalogView;
// The index as the store's reads see it (store_view.cpp): each document's
// note path and the index's folders, made again only for what changed.
struct IndexView;

// A record as read back: the defaults of an older record filled in, its
// folder cleaned, its note's name and scope folder from the vault index
// (when there is one), its path worked out.
void settle(Meta& m, const VaultIndex* idx);
// The same with the note's path in the index (null: none) found already;
// `dirs` gives the index's folders.
void settle(Meta& m, const std::string* rel, const VaultIndex& dirs);
// Whether a document stands before another in the list: newest first, then
// the higher id.
bool listedBefore(const Meta& a, const Meta& b);

// The store's own files beside the texts: the documents' records (<id>.json,
// or .qv/<id>.json in vault mode), each read back bounded and only as the
// record of the id it names, and the made folders (folders.json). Reached
// only under the store's lock.
class RecordFiles {
 public:
  // `dir` and `notes` are the store's and outlive this.
  RecordFiles(const std::string& dir, const VaultNotes& notes) : dir_(dir), notes_(notes) {}

  // The folder of the records, and a record's path relative to the store's.
  std::string recordDir() const;
  std::string recordRel(const std::string& id) const;
  // The text's and the record's paths (the text's empty for a vault
  // document the index does not place).
  std::pair<std::string, std::string> paths(const std::string& id) const;
  base::Status ensureDir();
  base::Result<Meta> metaLocked(const std::string& id);
  // The ids of the records there are, in no order.
  std::vector<std::string> idsLocked();
  // The same in a folder of records.
  static std::vector<std::string> idsIn(const std::string& dir);
  base::Status writeMetaLocked(Meta m);
  // Every document's record, newest first.
  std::vector<Meta> listLocked();

  // The made folders (folders.cpp).
  std::string foldersFile() const;
  std::vector<std::string> madeLocked();
  base::Status saveMadeLocked(std::vector<std::string> names);

 private:
  const std::string& dir_;
  const VaultNotes& notes_;
};

// The notes of vault mode (vault_store.cpp, adopt.cpp): the index of where
// each document's note lies, placing a note in its session and window
// folder and moving it in and out of critic, finding it again by its qv-id
// when the user moved it, adopting the notes the user put in, and raising
// a version for an edit made outside. Nothing in flat mode (no index).
// Reached only under the store's lock.
class VaultNotes {
 public:
  // `dir`, `now`, `records` and `thread` are the store's and outlive this.
  VaultNotes(const std::string& dir, const std::function<int64_t()>& now, RecordFiles& records,
             StoreThread& thread);
  ~VaultNotes();

  // The index; null in flat mode.
  VaultIndex* index() const { return idx_.get(); }
  // The store is in vault mode from now on, with this index.
  void setIndex(VaultIndex idx);

  struct Note {
    std::string path;  // absolute
    std::string rel;
    std::string content;
    struct stat st {};  // the file read
  };
  // Whether a vault-relative path is taken (a folder counts as free to
  // share for vaultDirTaken).
  base::Result<bool> vaultTaken(const std::string& rel) const;
  base::Result<bool> vaultDirTaken(const std::string& rel) const;
  base::Result<std::string> placeLocked(Meta& m, IndexUndo* undo = nullptr);
  base::Result<bool> relocateLocked(Meta& m);
  base::Result<Note> fileLocked(const std::string& id);
  // Writes index.json now, or, for a create whose note and record are
  // written, soon on the store's thread.
  base::Status saveIndexLocked();
  void saveIndexLaterLocked();
  // Puts back the entries of creates the share stopped before writing to
  // index.json: records the index does not list whose notes carry their
  // qv-id, with the folders and names placing them claimed. `ids`: the
  // records there are, in id order.
  void recoverLocked(const std::vector<std::string>& ids);
  void adoptLocked(bool force);
  // Whether an adoption pass is due (at most one every 2 s), counting this
  // as one when it is.
  bool adoptDueLocked();
  void freshLocked(Meta& m);

 private:
  // A note the adoption pass takes: what its record needs of the text,
  // worked out as the note is read (the texts of a vault are never held
  // at once).
  struct Found {
    std::string rel, title, sha256;
    int64_t size = 0, mod = 0;
  };
  std::optional<Note> lookLocked(const std::string& id);
  // Every note carrying a qv-id, by that id.
  std::map<std::string, std::string> notesByID() const;
  void rescanLocked();
  bool adoptOneLocked(const Found& f);

  const std::string& dir_;
  const std::function<int64_t()>& now_;
  RecordFiles& records_;
  StoreThread& thread_;
  std::unique_ptr<VaultIndex> idx_;
  int64_t adopted_ = 0;  // Unix ms of the last adoption pass
};

class Store {
 public:
  // A store on the folder with the wall clock (Open); `now` gives Unix ms.
  // A folder holding a valid vault index opens in vault mode, with the
  // entries of creates the index file missed put back (recoverLocked).
  // `keptCatalog`: as keepCatalogIn, read and the vault walked while the
  // index is parsed.
  explicit Store(std::string dir, std::function<int64_t()> now = {}, std::string keptCatalog = {});
  ~Store();

  const std::string& dir() const { return dir_; }
  // Whether the store keeps a vault index (vault mode).
  bool vault() const { return notes_.index() != nullptr; }
  // Returns once the index and the sweep due before the call are written
  // and done: the files are then as the store's answers tell.
  void flush() { thread_.flush(); }
  // What the vault holds as of now (catalog.h); null in flat mode.
  Catalog* catalog();
  // Keeps what the catalog parsed in this file between starts
  // (catalog_cache.h); called before the first read, which finds it read
  // already or under way.
  void keepCatalogIn(std::string path);
  // The index's session and window folders (empty below layout 2).
  std::map<std::string, std::map<std::string, std::string>> dirsCopy();

  struct Added {
    Meta meta;
    bool duplicate = false;  // an existing document came back instead
  };
  base::Result<Added> add(bool dedupe, const NewDoc& d);
  // Replaces a text; an empty title keeps the old one; base <= 0 checks no
  // version. On kChanged the current record goes to `current`.
  base::Result<Meta> Update(const std::string& id, std::string_view title, std::string_view text,
                            int64_t base, Meta* current = nullptr);
  base::Result<Doc> Get(const std::string& id);
  base::Status Delete(const std::string& id);
  std::vector<Meta> List();
  // The same list, shared with the look it was made of (no copy of it).
  std::shared_ptr<const DocList> Listed();

  // Folders (folders.cpp).
  std::vector<std::string> Folders();
  // List and Folders from one reading of the records; the documents' folders
  // of each chunk of the list taken from `kept` while the chunk stands.
  std::pair<std::shared_ptr<const DocList>, std::vector<std::string>> ListAndFolders(
      ListFolders* kept = nullptr);
  base::Result<std::string> MakeFolder(std::string_view name);
  base::Status RemoveFolder(std::string_view name);
  base::Result<int> MoveFolder(std::string_view from, std::string_view to);
  base::Result<Meta> Move(const std::string& id, std::string_view folder, std::string_view title);
  // Makes sure the folder "critic" is among the made folders.
  base::Status EnsureCritic();

  // Links (links.cpp).
  struct Links;
  base::Result<Links> LinksOf(const std::string& id);
  std::optional<Meta> ResolveFrom(std::string_view target, const std::string& from);

  // The vault file API's side (vault_ops.cpp); paths are vault-relative.
  // The index's layout (0 in flat mode).
  int64_t layout();
  // A document's note path by id or wiki-link target; empty when none.
  std::string vaultFile(std::string_view ref);
  // The document whose note is exactly at the path; empty when none.
  std::string docAt(const std::string& rel);
  // A document's note as it is on disk now, with the version that goes with
  // it (an edit made outside has raised it already), read under the lock.
  struct NoteNow {
    std::string bytes;
    int64_t version = 0;
  };
  base::Result<NoteNow> noteNow(const std::string& id);
  // Deletes the documents at or below the path: notes, records, index entries.
  void removeUnder(const std::string& rel);
  // The documents at or below the path leave the index (their notes stay
  // where they are) and lose their records.
  void dropUnder(const std::string& rel);
  // Follows a rename of a path in the index.
  void moved(const std::string& from, const std::string& to);

 private:
  friend struct Migration;

  // The text of a document; `from`, when given, gets the file it was read
  // from (File, Rel, St).
  base::Result<std::string> textLocked(const std::string& id, Doc* from = nullptr);
  // Sets the record's note digest in vault mode; the caller writes the record.
  // A note placed afresh is saved in the index at once, or, given `fresh`,
  // only in memory with its path in `fresh`: the caller saves the index once
  // the record is written too.
  base::Status writeTextLocked(std::string_view text, Meta& m, std::string* fresh = nullptr,
                               IndexUndo* undo = nullptr);
  void removeTextLocked(const std::string& id);
  // Whether the folder is due a sweep of old temporaries (marked as swept),
  // and the sweep, made without the lock.
  bool sweepDueLocked();
  void sweep();
  StoreThread::Jobs threadJobs();

  // Vault mode's reads (store_view.cpp): the documents, their notes and
  // links as the catalog's last look and the index show them, worked out
  // once for each change of either; the store's lock is held only to see
  // whether the index changed.
  struct Looked;
  std::shared_ptr<const Looked> look();
  std::shared_ptr<const Looked> lookLocked();
  std::shared_ptr<const Looked> lookAt(std::shared_ptr<const CatalogView> view,
                                       std::shared_ptr<const IndexView> idx);
  // The look carried on from the last one, changing only what changed;
  // null when it cannot be (then it is looked at afresh).
  std::shared_ptr<Looked> lookOn(const std::shared_ptr<const Looked>& last,
                                 const std::shared_ptr<const CatalogView>& view,
                                 const std::shared_ptr<const IndexView>& idx);
  std::shared_ptr<Looked> lookAfresh(const std::shared_ptr<const Looked>& prev,
                                     const std::shared_ptr<const CatalogView>& view,
                                     const std::shared_ptr<const IndexView>& idx);
  std::shared_ptr<const IndexView> indexViewLocked();
  std::shared_ptr<const Looked> lookSettled(bool adopt);
  // Every document's record, newest first, under the store's lock.
  DocList listedLocked();

  std::string dir_;
  std::mutex mu_;
  std::function<int64_t()> now_;
  int64_t swept_ = 0;  // Unix ms of the last sweep of the whole folder
  std::mutex catalogMu_;
  std::string catalogKept_;  // under catalogMu_
  std::unique_ptr<Catalog> catalog_;
  // The first walk of a store told its kept catalog as it is made, run
  // from the making on (the first look waits for it).
  std::jthread firstWalk_;
  std::shared_ptr<const IndexView> indexView_;  // under mu_
  // The index and its revision the view was last compared with (under mu_).
  const VaultIndex* indexOf_ = nullptr;
  uint64_t indexRevision_ = 0;
  std::mutex lookedMu_;
  std::shared_ptr<const Looked> looked_;
  // Below the lock: the records and made folders, and the vault's notes.
  RecordFiles records_{dir_, notes_};
  VaultNotes notes_{dir_, now_, records_, thread_};
  // Last, so that it stops (the index written) before the rest goes.
  StoreThread thread_{threadJobs()};
};

// The folder list: every made folder and every document's folder with all
// their ancestors, sorted by bytes.
std::vector<std::string> foldersLocked(const std::vector<std::string>& made, const DocList& docs);
// The same, each chunk's folders kept from the last list (the list answer's:
// a write changes one chunk, and the rest are not read again).
class ListFolders {
 public:
  std::vector<std::string> of(const std::vector<std::string>& made, const DocList& docs);

 private:
  struct Kept {
    std::shared_ptr<const void> chunk;  // held, so that its address is not another's
    std::vector<std::string> folders;   // its documents' folders, each once
  };
  std::unordered_map<const void*, Kept> byChunk_;
};
std::vector<std::string> foldersLocked(const std::vector<std::string>& made,
                                       const std::vector<Meta>& docs);
// How many levels the deepest listed folder below `folder` lies under it.
int maxDepthBelow(const std::vector<std::string>& folders, std::string_view folder);
// Whether `name` is `folder` or lies below it.
bool inFolder(std::string_view name, std::string_view folder);

// Path: the folder, "/" and the title, or the title at the root.
std::string pathOf(const Meta& m);

}  // namespace qv::docs
