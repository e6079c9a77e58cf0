// What a walk of the vault parsed, kept on disk between starts: each note's
// digest, qv-id, links, words and tags and each record as read, with the
// identity of the file they were read from (device, inode, mode, links,
// size, change and modification times). A start reads it once and parses
// again only the files whose identity differs, so the first look after a
// start costs a walk, not a parse of every note.
//
// One file in the share's own folder (never in the vault), written through a
// temporary renamed over it (0600, a link at its name replaced, never
// followed), in a compact binary form that a start reads in a few large
// reads. A file that is truncated, corrupt, over the size limit, of another
// vault or of another way of parsing is not used: everything is parsed.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/string_hash.h"
#include "qv/docs/catalog.h"

namespace qv::docs {

// Raised whenever what reading a note or a record gives changes (a new
// field, another rule for links, words or tags): a file kept by another
// version is then not used.
inline constexpr uint32_t kParseVersion = 1;

// The file is never read past this size, and a write stops adding files
// before it (the files left out are parsed at the next start).
inline constexpr uint64_t kMaxCatalogCache = uint64_t{1} << 30;

// What a file kept tells of the vault it was written for. (Its paths lie
// in one string and its files in one array, so that what is let go once a
// walk took the parts it needs is a few large blocks, not a heap of small
// ones left among what is kept.)
struct KeptCatalog {
  // A note (or another file read) as parsed, with the identity it had.
  struct File {
    uint32_t at = 0, size = 0;  // its path on disk, in `paths`
    FileStat st;
    bool text = false;
    Digest sha256;
    std::string qvID;
    NoteLinks links;
    NoteWords words;
    NoteTags tags;
  };
  std::string paths;
  std::vector<File> files;  // by path on disk
  // The records in id order, with the identity they were read at.
  std::vector<std::pair<std::string, std::pair<FileStat, std::shared_ptr<const PackedMeta>>>>
      records;

  std::string_view pathOf(const File& f) const {
    return std::string_view(paths).substr(f.at, f.size);
  }
  // The file kept at a path on disk, or null.
  File* find(std::string_view disk);
};

// What is kept for the vault at `root` in `path`, its words numbered in
// `words`; nothing when there is no such file or it cannot be used.
std::optional<KeptCatalog> readKeptCatalog(const std::string& path, const std::string& root,
                                           WordTable& words);

// What is written: the files of a view and the records with the identity
// they were read at, only those read well before they last changed (a
// change in the same tick of the clock as the read would not show in the
// identity).
struct CatalogToKeep {
  std::shared_ptr<const CatalogView> view;
  std::vector<std::pair<FileStat, std::shared_ptr<const PackedMeta>>> records;
};

// Writes it for the vault at `root` into `path`; stops (writing nothing)
// once `stop` is asked.
base::Status writeKeptCatalog(const std::string& path, const std::string& root,
                              const CatalogToKeep& what, const WordTable& words,
                              std::stop_token stop = {});

}  // namespace qv::docs
