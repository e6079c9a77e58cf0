// A vault's index: which folders, notes and other files a folder holds, and
// for every note its title, folder, times, tags, aliases and outgoing links.
// It keeps no note text. A rescan re-reads only the notes whose listed time
// changed, and lists again only the folders that may have changed, so an
// unchanged rescan takes one time a folder and a note and reads no file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop/vault/store/error.h"

namespace desktop::vault {

// One read of a note is capped: a larger file is indexed and searched as
// empty, and opening it says why.
inline constexpr size_t kNoteReadCap = 32u << 20;

// A last-write time as the system reports it, at full resolution.
struct FileTime {
  int64_t sec = 0;
  int64_t nsec = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

struct NoteLink {
  std::string target;
  std::string heading;
  std::string alias;
  size_t line = 0;  // 0-based, front-matter lines counted
  bool embed = false;
  friend bool operator==(const NoteLink&, const NoteLink&) = default;
};

struct NoteRecord {
  std::string path;
  std::string title;
  std::string folder;
  uint64_t modified = 0;  // whole seconds since 1970
  std::optional<FileTime> file_time;
  std::vector<std::string> tags;
  std::vector<std::string> aliases;
  std::vector<NoteLink> links;
};

struct NoteEntry {
  std::string path;
  std::string title;
  std::string folder;
  uint64_t modified = 0;
};

// A folder is listed again while its times are younger than this: file
// systems that keep times in whole or even seconds give a change in the
// same second the same time.
inline constexpr int64_t kFolderSettleSeconds = 3;

// One entry of a folder as the last rescan listed it.
struct ListedEntry {
  enum class Kind : uint8_t {
    Folder,
    Note,         // its time is its target's when it is a link
    NoteOwnTime,  // the system named no type: its time is the entry's own
    Other,
  };
  std::string name;  // as the system spells it
  std::string path;  // from the root, valid UTF-8
  Kind kind = Kind::Other;
  friend bool operator==(const ListedEntry&, const ListedEntry&) = default;
};

// A folder's identity and times: any entry made, removed or renamed in it
// moves them.
struct FolderStamp {
  uint64_t dev = 0;
  uint64_t ino = 0;
  FileTime modified;
  FileTime changed;
  friend bool operator==(const FolderStamp&, const FolderStamp&) = default;
};

// What a rescan listed of one folder, its entries in the order of their
// paths (a folder's name sorts as if it ended in '/'). `settled` says its
// times were some seconds old when it was listed: a change after that moves
// them even where the system keeps coarse times, so a folder that is settled
// and stamped as before is not listed again.
struct FolderListing {
  FolderStamp stamp;
  bool settled = false;
  std::vector<ListedEntry> entries;
};

struct Vault {
  std::string root;
  std::vector<std::string> others;   // sorted by bytes
  std::vector<std::string> folders;  // sorted by bytes, the root not listed
  std::map<std::string, NoteRecord> notes;
  // Files read by the last rescan (tests and the benchmark count them).
  size_t last_reads = 0;
  // Folders listed by the last rescan.
  size_t last_listed = 0;
  // The folders the last rescan entered, by path ("" the root).
  std::unordered_map<std::string, FolderListing> listings;

  explicit Vault(std::string r = {}) : root(std::move(r)) {}
};

// Re-reads the folder; true when anything in the index changed.
VaultResult<bool> rescan(Vault& v);
// The same at a given wall-clock time, in seconds since 1970 (tests).
VaultResult<bool> rescan(Vault& v, int64_t now_sec);
NoteRecord index_note(std::string_view path, std::optional<FileTime> time, std::string_view text);
std::vector<NoteLink> extract_links(std::string_view text);
std::string note_title(std::string_view path);
std::vector<NoteEntry> note_list(const Vault& v);
std::map<std::string, std::vector<std::string>> tag_index(const Vault& v);
std::string note_abs_path(const Vault& v, std::string_view rel);
std::string path_display_name(std::string_view root);
std::string folder_of(std::string_view path);

// The whole file as text, at most kNoteReadCap bytes; errors carry the
// system's text or say the note is too large or not UTF-8.
VaultResult<std::string> read_capped(int dir_fd, const std::string& name);

}  // namespace desktop::vault
