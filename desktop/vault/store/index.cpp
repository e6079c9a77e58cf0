/*
 * Keeps a vault's index in step with the folder on disk and turns note text into index records. A
 * rescan walks the folders, takes the notes' times, merges the result with the notes held, then
 * reads and indexes the new or changed ones. The walk holds folder descriptors and pointers into
 * its listings that the later steps use, so both must last until the reads are done. Worker
 * threads fill only their own slots; the vault itself is changed on the calling thread.
 */
#include "desktop/vault/store/index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <thread>

#include "base/cores.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/runes.h"
#include "base/utf8_text.h"
#include "desktop/vault/md/blocks.h"
#include "desktop/vault/md/front_matter.h"
#include "desktop/vault/md/inline.h"
#include "desktop/vault/md/text_rules.h"

namespace desktop::vault {

VaultError VaultError::io_errno(int err) {
  return io(base::errno_text(err));
}

namespace {

// Setting bit 0x20 maps 'M' (0x4D) to 'm' (0x6D) and 'D' (0x44) to 'd' (0x64), and no other byte
// reaches those two, so both cases match. A name of just ".md" matches as well.
bool ends_with_md(std::string_view name) {
  if (name.size() < 3) return false;
  std::string_view e = name.substr(name.size() - 3);
  return e[0] == '.' && (e[1] | 0x20) == 'm' && (e[2] | 0x20) == 'd';
}

FileTime time_of(const struct stat& st) {
  return {static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

// Runs f(0) .. f(count - 1), on as many threads as the cores this process
// may run on (up to 8 in all) when there are `many` or more; every thread
// is joined before it returns.
template <class F>
void spread(size_t count, size_t many, F&& f) {
  // Threads claim batches of 32 from one shared counter, so an index goes to exactly one thread.
  // With a count of 70 the batches start at 0, 32 and 64, the last covers 64 to 69, and a claim of
  // 96 or more ends a thread's loop.
  std::atomic<size_t> next{0};
  auto some = [&] {
    constexpr size_t kBatch = 32;
    for (size_t at; (at = next.fetch_add(kBatch)) < count;) {
      for (size_t k = at; k < std::min(count, at + kBatch); ++k) f(k);
    }
  };
  size_t helpers = 0;
  // The calling thread works too, hence the minus one: 8 or more usable cores give seven helpers.
  if (count >= many) helpers = std::min<size_t>(base::usable_cores(), 8) - 1;
  // Declared after the counter, so the threads are joined before the counter they share goes away.
  std::vector<std::jthread> pool;
  pool.reserve(helpers);
  for (size_t k = 0; k < helpers; ++k) pool.emplace_back(some);
  some();
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c & 0x80) == 0; });
}

}  // namespace

VaultResult<std::string> read_capped(int dir_fd, const std::string& name) {
  // O_NONBLOCK keeps the open from hanging on a FIFO with a note's name, and the type check below
  // then turns it away. Links are followed, in line with the time rescan takes through them.
  base::Fd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return vault_fail(VaultError::io_errno(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return vault_fail(VaultError::io_errno(errno));
  if (!S_ISREG(st.st_mode)) return vault_fail(VaultError::io("not a regular file"));
  if (static_cast<uint64_t>(st.st_size) > kNoteReadCap) {
    return vault_fail(VaultError::io("the note is larger than 32 MiB"));
  }
  std::string out;
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  // Read to the end even when the file grew since fstat, up to the cap.
  while (true) {
    // Only a read of 0 bytes marks the end, so a full buffer is doubled first. Once the 5000 bytes
    // of a file are in, the buffer grows to 10000 and the next read returns 0; a file with a
    // reported size of 0 starts with 4096.
    if (got == out.size()) {
      if (out.size() > kNoteReadCap)
        return vault_fail(VaultError::io("the note is larger than 32 MiB"));
      out.resize(std::max<size_t>(out.size() * 2, 4096));
    }
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      // A signal cut the read short before it gave any bytes; got is unchanged, so the same read
      // is tried again.
      if (errno == EINTR) continue;
      return vault_fail(VaultError::io_errno(errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  if (got > kNoteReadCap) return vault_fail(VaultError::io("the note is larger than 32 MiB"));
  if (!base::utf8_is_valid(out)) return vault_fail(VaultError::io("the note is not UTF-8 text"));
  return out;
}

// A note at the root gives an empty string: "a/b.md" gives "a", "b.md" gives "".
std::string folder_of(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string note_title(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (ends_with_md(last)) last.remove_suffix(3);
  return std::string(last);
}

std::string note_abs_path(const Vault& v, std::string_view rel) {
  return base::join(v.root, rel);
}

std::string path_display_name(std::string_view root) {
  std::filesystem::path p{std::string(root)};
  std::string name = p.filename().string();
  if (name.empty()) name = p.parent_path().filename().string();  // "a/b/" names b
  // A root such as "/" has no name in either place, so the path itself is shown.
  if (name.empty()) return std::string(root);
  return base::utf8_valid(name);
}

// Only the fence is carried from line to line; the inline-code flag starts afresh on each. Links
// come out in line order, which backlinks_with_context relies on.
std::vector<NoteLink> extract_links(std::string_view text) {
  std::vector<NoteLink> out;
  std::string fence;
  for_each_line(text, [&](size_t n, std::string_view line) {
    std::string_view t = trim_start(line);
    size_t run = 0;
    while (run < t.size() && (t[run] == '`' || t[run] == '~')) ++run;
    if (run >= 3) {
      std::string_view marker = t.substr(0, run);
      // The opening marker is kept, so a run closes the fence only if it begins with the same
      // characters and is at least as long: after "````" a line of "```" stays inside the block.
      if (fence.empty()) {
        fence = std::string(marker);
      } else if (marker.starts_with(fence)) {
        fence.clear();
      }
      return;
    }
    if (!fence.empty()) return;
    // Forward searches on this line remember their last answer: the scan only
    // moves forward, so a line of "[[" stays linear.
    size_t close_from = 0, close_at = std::string_view::npos;
    bool close_known = false;
    // A remembered answer holds for any start at or after the one searched from, as long as the
    // answer is not behind it; a remembered npos holds for all later starts. After a search from 2
    // that found 9, a query at 5 needs no search and one at 10 does. The two lambdas below work
    // alike.
    auto next_close = [&](size_t x) {
      if (!(close_known && x >= close_from &&
            (close_at == std::string_view::npos || close_at >= x))) {
        close_from = x;
        close_at = line.find("]]", x);
        close_known = true;
      }
      return close_at;
    };
    size_t br_from = 0, br_at = std::string_view::npos;
    bool br_known = false;
    auto next_bracket = [&](size_t x) {
      if (!(br_known && x >= br_from && (br_at == std::string_view::npos || br_at >= x))) {
        br_from = x;
        br_at = line.find('[', x);
        br_known = true;
      }
      return br_at;
    };
    size_t paren_from = 0, paren_at = std::string_view::npos;
    bool paren_known = false;
    auto next_paren = [&](size_t x) {
      if (!(paren_known && x >= paren_from &&
            (paren_at == std::string_view::npos || paren_at >= x))) {
        paren_from = x;
        paren_at = line.find(')', x);
        paren_known = true;
      }
      return paren_at;
    };
    bool code = false;
    size_t i = 0;
    while (i < line.size()) {
      char c = line[i];
      if (c == '`') {
        code = !code;
        ++i;
        continue;
      }
      if (code) {
        ++i;
        continue;
      }
      if (c == '[' && i + 1 < line.size() && line[i + 1] == '[') {
        size_t close = next_close(i + 2);
        if (close == std::string_view::npos) {
          ++i;
          continue;
        }
        std::string_view inner = line.substr(i + 2, close - i - 2);
        size_t br = next_bracket(i + 2);
        // An inner '[' disqualifies the span: "[[a[b]]" gives no link and is skipped whole, as is
        // an empty "[[]]".
        if (!inner.empty() && (br == std::string_view::npos || br >= close)) {
          WikiRef r = split_wikilink(inner);
          out.push_back({r.target, r.heading, r.alias, n, i > 0 && line[i - 1] == '!'});
        }
        i = close + 2;
        continue;
      }
      // An inline link is recognised at its "](" alone; the label is not needed, so nothing looks
      // back for the '['.
      if (c == ']' && i + 1 < line.size() && line[i + 1] == '(') {
        size_t close = next_paren(i + 2);
        if (close == std::string_view::npos) {
          ++i;
          continue;
        }
        std::string_view dest = trim(line.substr(i + 2, close - i - 2));
        if (dest.find("://") == std::string_view::npos) {
          // The path ends at the first '#' or space, which leaves off a title after it.
          // "my%20note.md#Top" gives the target "my note.md" and the heading "Top".
          size_t cut = dest.find_first_of("# ");
          std::string_view path = dest.substr(0, cut);
          if (ends_with_md(path)) {
            std::string target(path);
            for (size_t at = target.find("%20"); at != std::string::npos;
                 at = target.find("%20", at + 1)) {
              target.replace(at, 3, " ");
            }
            size_t hash = dest.find('#');
            std::string heading =
                hash == std::string_view::npos ? std::string() : std::string(dest.substr(hash + 1));
            out.push_back({std::move(target), std::move(heading), {}, n, false});
          }
        }
        i = close + 1;
        continue;
      }
      ++i;
    }
  });
  return out;
}

// Works from its arguments alone and touches no vault, so rescan can run it on several threads.
NoteRecord index_note(std::string_view path, std::optional<FileTime> time, std::string_view text) {
  NoteRecord r;
  FrontMatter fm = parse_front_matter(text);
  std::vector<MdBlock> blocks = parse_markdown(fm.body);
  r.tags = note_tags(fm.entries, blocks);
  for (const FrontEntry& e : fm.entries) {
    if (e.key == "aliases" || e.key == "alias")
      r.aliases.insert(r.aliases.end(), e.values.begin(), e.values.end());
  }
  r.path = std::string(path);
  r.title = note_title(path);
  r.folder = folder_of(path);
  // The unsigned field cannot hold a time before 1970, so such a time, like a missing one, becomes
  // 0; file_time keeps the exact value for the next rescan to compare.
  r.modified = time && time->sec >= 0 ? static_cast<uint64_t>(time->sec) : 0;
  r.file_time = time;
  // The full text goes in, not fm.body, to keep line numbers counted from the top of the file.
  r.links = extract_links(text);
  return r;
}

namespace {

using Kind = ListedEntry::Kind;

// The change time is taken too because a program can set the write time back, which itself moves
// the change time. Device and inode reveal another folder put in place under the same name.
FolderStamp stamp_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev),
          static_cast<uint64_t>(st.st_ino),
          time_of(st),
          {static_cast<int64_t>(st.st_ctim.tv_sec), static_cast<int64_t>(st.st_ctim.tv_nsec)}};
}

// Entries in the order of their paths: a folder sorts as its name and '/'.
bool listed_before(const ListedEntry& a, const ListedEntry& b) {
  std::string_view x = a.path, y = b.path;
  size_t n = std::min(x.size(), y.size());
  if (int c = x.substr(0, n).compare(y.substr(0, n)); c != 0) return c < 0;
  auto next = [n](const ListedEntry& e, std::string_view s) {
    // When one path is a prefix of the other, the next byte decides; a finished file name counts
    // as -1, below every byte. So "a.md" comes before folder "a" ('.' is 0x2E, '/' is 0x2F) and
    // "a0.md" after it ('0' is 0x30). The notes map orders full paths this way, and the merge in
    // rescan depends on it.
    return n < s.size()             ? static_cast<int>(static_cast<unsigned char>(s[n]))
           : e.kind == Kind::Folder ? int{'/'}
                                    : -1;
  };
  return next(a, x) < next(b, y);
}

// The folder's entries, hidden names left out; false when it cannot be
// listed.
bool list_folder(int fd, const std::string& rel, std::vector<ListedEntry>& out) {
  // closedir closes the descriptor given to fdopendir, so the stream gets a duplicate and the
  // caller's fd stays open for later calls through it.
  int dup = ::dup(fd);
  DIR* d = dup < 0 ? nullptr : ::fdopendir(dup);
  if (!d) {
    // close may change errno, which stopped() reads to detect a lack of descriptors, so the value
    // is kept across the call.
    int err = errno;
    if (dup >= 0) ::close(dup);
    errno = err;
    return false;
  }
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    // This also drops "." and "..", which would send the walk round in circles.
    if (name.empty() || name[0] == '.') continue;
    Kind kind;
    // d_type saves a stat for most entries. A symbolic link is reported as a link, so a linked
    // folder is not entered and cannot lead the walk into a loop.
    switch (e->d_type) {
      case DT_DIR:
        kind = Kind::Folder;
        break;
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        kind = S_ISDIR(st.st_mode)  ? Kind::Folder
               : ends_with_md(name) ? Kind::NoteOwnTime
                                    : Kind::Other;
        break;
      }
      default:
        kind = ends_with_md(name) ? Kind::Note : Kind::Other;
    }
    // The folder's part is valid already.
    std::string path = rel;
    if (!path.empty()) path += '/';
    // The name keeps the system's bytes, needed to open the entry, while the path is made valid
    // UTF-8.
    path += is_ascii(name) ? std::string(name) : base::utf8_valid(name);
    out.push_back({std::string(name), std::move(path), kind});
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), listed_before);
  return true;
}

// Borrows from the walk: entry points into listings or twins, and dir_fd belongs to open_dirs or
// is the root's. With no time, the note is read again at every rescan.
struct SeenNote {
  const ListedEntry* entry;
  int dir_fd;
  std::optional<FileTime> time;
};

// The folders below the root, depth first in the order of their paths, so
// the notes come out in the index's order.
struct Walk {
  Vault& v;
  int64_t now_sec;
  // The map's elements stay put as it grows, so the entry pointers in notes remain good; the deque
  // of twins gives the same when appended to.
  std::unordered_map<std::string, FolderListing> listings;
  std::deque<FolderListing> twins;
  // Folder descriptors stay open until the changed notes are read from them.
  std::vector<base::Fd> open_dirs;
  std::vector<SeenNote> notes;
  size_t listed = 0;
  bool entries_changed = false;
  int out_of_descriptors = 0;  // the errno that stopped the walk
  std::string failed_path;

  // False; a folder that could not be listed for want of descriptors also
  // stops the walk.
  bool stopped(const std::string& rel) {
    if (errno == EMFILE || errno == ENFILE) {
      out_of_descriptors = errno;
      failed_path = rel;
    }
    return false;
  }

  // Visits a folder and, by recursion, those below it. Below the root only a lack of descriptors
  // ends the walk; after another failure that folder's contents are left out and the walk goes on.
  bool enter(const std::string& rel, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    // The stamp is taken before the listing, so an entry made meanwhile moves the times past it
    // and the next rescan sees a difference. Taken afterwards, it could cover a change the listing
    // missed.
    FolderStamp stamp = stamp_of(st);
    FolderListing* here;
    if (listings.contains(rel)) {
      // Two folder names made valid alike: the later one is listed every
      // time and kept apart.
      FolderListing& fresh = twins.emplace_back(FolderListing{stamp, false, {}});
      if (!list_folder(fd, rel, fresh.entries)) return stopped(rel);
      ++listed;
      entries_changed = true;
      here = &fresh;
    } else if (auto old = v.listings.find(rel);
               old != v.listings.end() && old->second.settled && old->second.stamp == stamp) {
      // If the walk fails later, v.listings stays in use with this entry emptied; the cleared flag
      // then makes the next rescan list the folder again.
      here = &listings.emplace(rel, std::move(old->second)).first->second;
      old->second.settled = false;  // emptied: never to be taken as it is
    } else {
      // Both times must be more than 3 seconds old: a folder last changed at second 100 is settled
      // from 104 on, not yet at 103.
      FolderListing fresh{stamp,
                          stamp.modified.sec + kFolderSettleSeconds < now_sec &&
                              stamp.changed.sec + kFolderSettleSeconds < now_sec,
                          {}};
      if (!list_folder(fd, rel, fresh.entries)) return stopped(rel);
      ++listed;
      if (old == v.listings.end() || old->second.entries != fresh.entries) entries_changed = true;
      here = &listings.emplace(rel, std::move(fresh)).first->second;
    }
    // A reused listing is walked as well, because a change deeper down does not move this folder's
    // times; each subfolder has to be stamped itself.
    for (const ListedEntry& e : here->entries) {
      if (e.kind == Kind::Folder) {
        // The flags make the open fail if a link or a file has taken the folder's place since it
        // was listed.
        int sub = ::openat(fd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
          // Out of descriptors the folder's notes would silently leave the
          // index: the whole rescan fails instead and the index stays.
          if (errno == EMFILE || errno == ENFILE) return stopped(e.path);
          continue;
        }
        open_dirs.emplace_back(sub);
        if (!enter(e.path, sub) && out_of_descriptors) return false;
      } else if (e.kind != Kind::Other) {
        notes.push_back({&e, fd, std::nullopt});
      }
    }
    return true;
  }
};

}  // namespace

VaultResult<bool> rescan(Vault& v) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return rescan(v, static_cast<int64_t>(now.tv_sec));
}

VaultResult<bool> rescan(Vault& v, int64_t now_sec) {
  base::Fd root(::open(v.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) {
    return vault_fail(VaultError::context("reading " + v.root, VaultError::io_errno(errno)));
  }
  Walk walk{v, now_sec, {}, {}, {}, {}, 0, false, 0, {}};
  walk.notes.reserve(v.notes.size() + 64);
  // v.notes, v.folders and v.others are untouched so far, so a failed walk leaves the previous
  // index in place.
  if (!walk.enter("", root.get())) {
    if (walk.out_of_descriptors) {
      walk.open_dirs.clear();  // give the descriptors back before anything else runs
      return vault_fail(VaultError::context(
          "reading " + v.root + (walk.failed_path.empty() ? "" : "/" + walk.failed_path),
          VaultError::io_errno(walk.out_of_descriptors)));
    }
    return vault_fail(VaultError::context("reading " + v.root, VaultError::io_errno(errno)));
  }
  // One stat a note, many at once: a link named like a note is read
  // through, its time its target's.
  spread(walk.notes.size(), 1024, [&](size_t k) {
    SeenNote& n = walk.notes[k];
    const char* name = n.entry->name.c_str();
    struct stat st {};
    // A link whose target is missing falls through to the second call and gets its own time.
    if ((n.entry->kind == Kind::Note && ::fstatat(n.dir_fd, name, &st, 0) == 0) ||
        ::fstatat(n.dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      n.time = time_of(st);
  });
  bool changed = false;
  // With no entry list changed and as many folders as before, the paths are the same and the
  // rebuild is skipped. The count also catches a folder still named by its parent that could not
  // be entered this time.
  if (walk.entries_changed || walk.listings.size() != v.listings.size()) {
    std::vector<std::string> folders, others;
    auto take = [&](const FolderListing& listing) {
      for (const ListedEntry& e : listing.entries) {
        if (e.kind == Kind::Folder) folders.push_back(e.path);
        if (e.kind == Kind::Other) others.push_back(e.path);
      }
    };
    for (const auto& [rel, listing] : walk.listings) take(listing);
    for (const FolderListing& listing : walk.twins) take(listing);
    std::sort(folders.begin(), folders.end());
    std::sort(others.begin(), others.end());
    changed = folders != v.folders || others != v.others;
    v.folders = std::move(folders);
    v.others = std::move(others);
  }
  // The notes come in the index's order: one pass over both finds the gone,
  // the new and the changed, and an unchanged note costs one comparison.
  std::vector<std::pair<const SeenNote*, NoteRecord*>> todo;  // no record: a new note
  // With a, c and d held and b and c found: a is erased, b is queued as new, c is compared by
  // time, and d falls to the erase after the loop.
  auto at = v.notes.begin();
  const std::string* last = nullptr;
  for (const SeenNote& n : walk.notes) {
    const std::string& path = n.entry->path;
    if (last && *last == path) continue;  // two names made valid alike: the first holds
    last = &path;
    while (at != v.notes.end() && at->first < path) {
      at = v.notes.erase(at);
      changed = true;
    }
    if (at == v.notes.end() || at->first != path) {
      todo.push_back({&n, nullptr});
      continue;
    }
    NoteRecord& old = at->second;
    ++at;
    // Times are tested for equality, not order, so a note replaced by an older copy is read again
    // too.
    if (old.file_time && n.time && *old.file_time == *n.time) continue;
    todo.push_back({&n, &old});
  }
  if (at != v.notes.end()) {
    v.notes.erase(at, v.notes.end());
    changed = true;
  }
  // Many notes to read (the first scan): read and index them on a few
  // threads, joined before the index takes the records.
  std::vector<NoteRecord> records(todo.size());
  spread(todo.size(), 256, [&](size_t k) {
    const SeenNote& n = *todo[k].first;
    // A failed read does not drop the note: it is indexed as if its text were empty.
    auto text = read_capped(n.dir_fd, n.entry->name);
    records[k] =
        index_note(n.entry->path, n.time, text ? std::string_view(*text) : std::string_view());
  });
  for (size_t k = 0; k < todo.size(); ++k) {
    if (todo[k].second) {
      *todo[k].second = std::move(records[k]);
    } else {
      v.notes.emplace_hint(v.notes.end(), todo[k].first->entry->path, std::move(records[k]));
    }
  }
  v.listings = std::move(walk.listings);
  v.last_reads = todo.size();
  v.last_listed = walk.listed;
  // A note read again counts as a change even if its record came out the same.
  return changed || !todo.empty();
}

std::vector<NoteEntry> note_list(const Vault& v) {
  std::vector<NoteEntry> out;
  out.reserve(v.notes.size());
  for (const auto& [p, r] : v.notes) out.push_back({r.path, r.title, r.folder, r.modified});
  return out;
}

// A nested tag files its note under every level: "a/b/c" goes under "a", "a/b" and "a/b/c".
std::map<std::string, std::vector<std::string>> tag_index(const Vault& v) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [p, r] : v.notes) {
    for (const std::string& tag : r.tags) {
      size_t at = 0;
      while (true) {
        size_t slash = tag.find('/', at);
        std::string key = slash == std::string::npos ? tag : tag.substr(0, slash);
        auto& list = out[key];
        // Tags "a/b" and "a/c" of one note both reach key "a"; notes are handled one at a time, so
        // its path is then last in the list and is not added twice.
        if (list.empty() || list.back() != p) {
          if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
        }
        if (slash == std::string::npos) break;
        at = slash + 1;
      }
    }
  }
  return out;
}

}  // namespace desktop::vault
