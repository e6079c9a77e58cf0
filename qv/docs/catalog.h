// What the share knows of the vault's files between requests: every file
// and folder below it, each note's digest, qv-id and wiki links, each
// document record parsed. A look (`Catalog::now`) takes the folder watch's
// notices and looks again only at the names they tell of; it walks the
// whole vault only when the watch cannot be trusted (its first look, a
// folder that could not be watched, notices lost), and even then reads
// again only the files whose identity (inode, size, times) changed. Each
// folder is watched before it is listed, so that what changes meanwhile
// comes as a notice and the look after a walk walks no more. So an edit
// made behind the share's back (the note app writing the folder) reaches the
// next look, and reads that find nothing changed cost no walk at all.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/dir_watch.h"
#include "base/string_hash.h"
#include "qv/docs/chunked_vector.h"
#include "qv/docs/links.h"
#include "qv/docs/note_links.h"
#include "qv/docs/note_words.h"
#include "qv/docs/sharded_map.h"
#include "qv/docs/store.h"
#include "qv/docs/vault_api.h"

namespace qv::docs {

// What the catalog keeps of a file's status: what tells one look at it
// from another (sameFile) and what the secret check asks, under the names
// `struct stat` gives them, at less than half its size.
struct FileStat {
  dev_t st_dev = 0;
  ino_t st_ino = 0;
  mode_t st_mode = 0;
  uint32_t st_nlink = 0;
  off_t st_size = 0;
  struct timespec st_mtim {
  }, st_ctim{};
  FileStat() = default;
  FileStat(const struct stat& st);  // NOLINT: kept as it was looked at
  operator struct stat() const;     // NOLINT: the rest left zero
};

// A SHA-256 digest kept as its 32 bytes, handed out as 64 hex digits.
class Digest {
 public:
  Digest() = default;
  // The digest of the bytes.
  static Digest of(std::string_view bytes);
  std::string hex() const;
  bool operator==(std::string_view hex) const { return this->hex() == hex; }
  // Its 32 bytes, as a kept catalog holds them, and back.
  std::string_view raw() const { return {reinterpret_cast<const char*>(bytes_), sizeof bytes_}; }
  static Digest fromRaw(std::string_view raw);

 private:
  unsigned char bytes_[32] = {};
};

// A catalog file's entry as the snapshot and the change stream tell it,
// without the digest and the text an answer's entry may carry (the file's
// own digest is kept beside it, a text is read for the answer).
struct FileEntry {
  std::string path;
  bool folder = false;
  int64_t ctime = 0, mtime = 0, size = 0;
  FileEntry() = default;
  FileEntry(const Entry& e)  // NOLINT: as entryOf makes it
      : path(e.path), folder(e.folder), ctime(e.ctime), mtime(e.mtime), size(e.size) {}
  operator Entry() const {  // NOLINT
    return {.path = path, .folder = folder, .ctime = ctime, .mtime = mtime, .size = size};
  }
};

// One file or folder of the vault as the last look found it.
struct CatalogFile {
  FileEntry entry;  // vault-relative path as shown, with its times and size
  // The vault-relative path as it is on disk: the shown path's but for a
  // name shown otherwise, which alone keeps a copy (a vault's every path
  // twice would be a block more for each file). Set once the entry is.
  const std::string& disk() const { return diskApart.empty() ? entry.path : diskApart.str(); }
  void setDisk(std::string disk) {
    if (disk == entry.path)
      diskApart.clear();
    else
      diskApart = std::move(disk);
  }
  RareString diskApart;
  FileStat st;
  // Read files only (notes and .obsidian's top-level .json files of at most
  // kSnapHash bytes): the digest of the bytes, whether they pass the text
  // check, and for notes their qv-id and the wiki links of their text.
  bool hashed = false;
  bool text = false;
  // Read well after it last changed, so that its identity tells what was
  // read: what was parsed may be kept on disk for the next start.
  bool settled = false;
  Digest sha256;
  RareString qvID;  // (a note the share made: its id; the user's notes have none)
  NoteLinks links;
  // Notes only: the words of the lower-cased text (numbers into the
  // catalog's word table) and the tags, which search and the tag list read.
  NoteWords words;
  NoteTags tags;
};

// A view's files by their path on disk, kept in shards that the views
// before and after share but for the shards a path that came, went or was
// read again falls in: a view made after a create changes a few shards, not
// a table of every file.
class ByDisk {
 public:
  using Map = ShardedMap<const CatalogFile*>;
  // `paths` is the same object for two views while no path came or went.
  ByDisk(Map map, std::shared_ptr<const void> paths)
      : map_(std::move(map)), paths_(std::move(paths)) {}
  // The file at the path, or null.
  const CatalogFile* find(std::string_view disk) const;
  // The same, throwing std::out_of_range when there is none.
  const CatalogFile* at(std::string_view disk) const;
  bool contains(std::string_view disk) const { return find(disk) != nullptr; }
  // Whether two views hold files at the same paths, in the same positions.
  bool samePaths(const ByDisk& other) const { return paths_ == other.paths_; }

 private:
  Map map_;
  std::shared_ptr<const void> paths_;
};

// One look: the entries in path order (the .qv folder left out), the notes
// by their path on disk, the document records in id order. A view is made
// on every change and let go as often; what did not change is shared with
// the view before (the files, the records, the positions while no path
// came or went), so two views tell what changed by comparing pointers.
// The files in path order, kept in chunks the views share but for those a
// file that came, went or was read again falls in.
using Files = ChunkedList<std::shared_ptr<const CatalogFile>>;

struct CatalogView {
  CatalogView(Files f, ByDisk::Map at, std::shared_ptr<const void> paths)
      : files(std::move(f)), byDisk(std::move(at), std::move(paths)) {}
  CatalogView(const CatalogView&) = delete;
  CatalogView& operator=(const CatalogView&) = delete;
  uint64_t generation = 0;
  const Files files;
  const ByDisk byDisk;  // into the files
  // As stored, before the store's defaults; each names its own id. Kept in
  // chunks the views share but for those a record that came, went or was
  // read again falls in.
  ChunkedList<std::shared_ptr<const PackedMeta>> records;
};

struct KeptCatalog;

// The catalog's files by the path shown, each keyed by a view of its own
// file's path rather than a copy of it: the key is set again to the file
// that takes a place (the same path, so the order holds).
struct ShownKey {
  mutable std::string_view path;
  ShownKey(std::string_view p) : path(p) {}           // NOLINT
  operator std::string_view() const { return path; }  // NOLINT
};
struct ShownOrder {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a < b; }
};
using FilesByShown = std::map<ShownKey, std::shared_ptr<const CatalogFile>, ShownOrder>;

// A record's id as the records' map holds it: in place, where a string of
// its 24 digits takes a block besides. Every id the catalog keeps is that of
// a record file (`<id>.json`, 24 digits), within the room kept here.
class RecordKey {
 public:
  RecordKey(std::string_view id)  // NOLINT: as the ids are looked up
      : size_(static_cast<uint8_t>(std::min(id.size(), sizeof id_))) {
    std::copy_n(id.data(), size_, id_);
  }
  std::string_view view() const { return {id_, size_}; }
  operator std::string_view() const { return view(); }  // NOLINT

 private:
  char id_[31];
  uint8_t size_;
};
struct RecordOrder {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a < b; }
};

class Catalog {
 public:
  // `kept`, when not empty, is the file where what a walk parsed is kept
  // between starts (catalog_cache.h): it is read from here on, beside
  // whatever the caller does before the first look.
  explicit Catalog(std::string root, std::string kept = "");
  ~Catalog();
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  // The vault as it is now. Concurrent callers share one walk.
  std::shared_ptr<const CatalogView> now();
  // The words the notes' numbers stand for.
  const WordTable& words() const { return words_; }
  // Waits for what a walk parsed to be kept on disk, when it is being written.
  void waitKept();
  // How many files (notes and records) the looks read and parsed so far.
  size_t filesRead() const { return filesRead_; }

 private:
  struct Place {
    std::string disk, shown;  // vault-relative
  };
  // The place of the name `n` in the folder at `in`.
  static Place placeIn(const Place& in, const std::string& n);
  void walk();
  void visit(const std::string& abs, const Place& at);
  // `dir`: the folder holding `name`, open (AT_FDCWD: reached by `abs`).
  void add(const std::string& abs, const std::string& name, const Place& in, int dir = AT_FDCWD);
  // The same for a name looked at already.
  void place(const std::string& abs, const std::string& name, const Place& in,
             const struct stat& st, int64_t birth);
  // Every folder below `root` (none named .qv) watched, then listed, and
  // each name in it looked at, by the folder's path: what a walk places.
  struct Seen;
  using Listed = std::unordered_map<std::string, std::vector<Seen>>;
  static void gather(const std::string& root, Listed& out, base::DirWatch& watch);
  // A folder's names, each looked at.
  static std::vector<Seen> seenIn(const std::string& dir);
  // What a walk gathered, placed from the root down.
  void placeListed(Listed& listed);
  void apply(const base::DirWatch::Notice& n);
  // Takes what the last start kept of a file found, when it is the same
  // file; false when it is to be read.
  static bool takeKept(KeptCatalog& kept, CatalogFile& f);
  void removeTree(const std::string& shown, const std::string& abs);
  // The records' folder listed and each record looked at, several at a time.
  struct RecordsSeen;
  static RecordsSeen seeRecords(const std::string& dir);
  void readRecords();
  void readRecords(const RecordsSeen& seen);
  void readRecord(const std::string& name);
  // A record file as looked at now, and keeping what was found.
  struct RecordRead;
  // (`seen`: the record as it was looked at already)
  static RecordRead lookAtRecord(const std::string& path, std::string_view id,
                                 const std::pair<FileStat, std::shared_ptr<const PackedMeta>>* kept,
                                 const struct stat* seen = nullptr);
  void keepRecord(const std::string& id, RecordRead r);
  void publish();
  void keep();

  const std::string root_;
  const std::string records_dir_;
  std::mutex mu_;
  base::DirWatch watch_{true};
  std::shared_ptr<const CatalogView> view_;
  // What the looks found, by the path shown; the folders by their path on
  // disk (watched); the records by id with the identity they were read at.
  FilesByShown files_;
  std::map<std::string, Place> dirs_;
  // Whether a folder came or went since the watch was last told them all.
  bool dirsChanged_ = true;
  std::map<RecordKey, std::pair<FileStat, std::shared_ptr<const PackedMeta>>, RecordOrder> records_;
  // The files by their path on disk, as files_ holds them, and what the
  // views share while no path came or went.
  ByDisk::Map byDisk_;
  std::shared_ptr<const void> paths_;
  // While a walk runs: what the last look found, to keep what is unchanged,
  // and the files found that are to be read (with their paths).
  const FilesByShown* previous_ = nullptr;
  std::vector<std::pair<std::shared_ptr<CatalogFile>, std::string>>* unread_ = nullptr;
  // Since the last view was published: whether a path came or went, and
  // the files that came, went or were read again; whether the records were
  // all read again, and else the ids of those that came, went or were read
  // again.
  bool pathsChanged_ = true;
  bool filesAfresh_ = true;           // a walk found them all again
  std::vector<std::string> touched_;  // paths shown that came, went or were read again
  bool recordsChanged_ = true;
  std::vector<std::string> touchedRecords_;
  uint64_t generation_ = 0;
  WordTable words_;
  bool fresh_ = false;  // the watch covered every folder when it was read
  // Where what was parsed is kept between starts; the files and records
  // read since it was last written, and the records read too soon after
  // they changed to be kept.
  const std::string kept_;
  size_t readSinceKept_ = 0;
  std::atomic<size_t> filesRead_{0};
  std::set<std::string, std::less<>> unsettledRecords_;
  // What the last start kept, read ahead for the first walk (which joins it).
  std::unique_ptr<KeptCatalog> fromDisk_;
  std::jthread loading_;
  // Writes what was parsed (last: it stops and ends first).
  std::mutex keepingMu_;  // over keeping_
  std::atomic<bool> writing_{false};
  std::jthread keeping_;
};

// Whether two looks at a file saw the same file, unchanged.
bool sameFile(const struct stat& a, const struct stat& b);

}  // namespace qv::docs
