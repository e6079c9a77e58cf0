#include "desktop/vault/store/index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <unordered_set>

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

bool ends_with_md(std::string_view name) {
  if (name.size() < 3) return false;
  std::string_view e = name.substr(name.size() - 3);
  return e[0] == '.' && (e[1] | 0x20) == 'm' && (e[2] | 0x20) == 'd';
}

FileTime time_of(const struct stat& st) {
  return {static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

struct Found {
  std::string path;
  std::optional<FileTime> time;
  int dir_fd;
  std::string name;
  bool stat_later = false;  // its time is taken after the walk
};

// Runs f(0) .. f(count - 1), on as many threads as the cores this process
// may run on (up to 8 in all) when there are `many` or more; every thread
// is joined before it returns.
template <class F>
void spread(size_t count, size_t many, F&& f) {
  std::atomic<size_t> next{0};
  auto some = [&] {
    constexpr size_t kBatch = 32;
    for (size_t at; (at = next.fetch_add(kBatch)) < count;) {
      for (size_t k = at; k < std::min(count, at + kBatch); ++k) f(k);
    }
  };
  size_t helpers = 0;
  if (count >= many) helpers = std::min<size_t>(base::usable_cores(), 8) - 1;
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
    if (got == out.size()) {
      if (out.size() > kNoteReadCap)
        return vault_fail(VaultError::io("the note is larger than 32 MiB"));
      out.resize(std::max<size_t>(out.size() * 2, 4096));
    }
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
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
  if (name.empty()) return std::string(root);
  return base::utf8_valid(name);
}

std::vector<NoteLink> extract_links(std::string_view text) {
  std::vector<NoteLink> out;
  std::string fence;
  for_each_line(text, [&](size_t n, std::string_view line) {
    std::string_view t = trim_start(line);
    size_t run = 0;
    while (run < t.size() && (t[run] == '`' || t[run] == '~')) ++run;
    if (run >= 3) {
      std::string_view marker = t.substr(0, run);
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
        if (!inner.empty() && (br == std::string_view::npos || br >= close)) {
          WikiRef r = split_wikilink(inner);
          out.push_back({r.target, r.heading, r.alias, n, i > 0 && line[i - 1] == '!'});
        }
        i = close + 2;
        continue;
      }
      if (c == ']' && i + 1 < line.size() && line[i + 1] == '(') {
        size_t close = next_paren(i + 2);
        if (close == std::string_view::npos) {
          ++i;
          continue;
        }
        std::string_view dest = trim(line.substr(i + 2, close - i - 2));
        if (dest.find("://") == std::string_view::npos) {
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
  r.modified = time && time->sec >= 0 ? static_cast<uint64_t>(time->sec) : 0;
  r.file_time = time;
  r.links = extract_links(text);
  return r;
}

VaultResult<bool> rescan(Vault& v) {
  base::Fd root(::open(v.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) {
    return vault_fail(VaultError::context("reading " + v.root, VaultError::io_errno(errno)));
  }
  std::vector<std::string> folders, others;
  std::vector<Found> found;
  // Folder descriptors stay open until the changed notes are read from them.
  std::vector<base::Fd> open_dirs;
  std::vector<std::pair<std::string, int>> work{{"", root.get()}};
  bool root_listed = false;
  while (!work.empty()) {
    auto [rel, fd] = work.back();
    work.pop_back();
    int dup = ::dup(fd);
    DIR* d = dup < 0 ? nullptr : ::fdopendir(dup);
    if (!d) {
      if (dup >= 0) ::close(dup);
      if (!root_listed)
        return vault_fail(VaultError::context("reading " + v.root, VaultError::io_errno(errno)));
      continue;
    }
    root_listed = true;
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name.empty() || name[0] == '.') continue;
      // The folder's part is valid already.
      std::string path = rel;
      if (!path.empty()) path += '/';
      path += is_ascii(name) ? std::string(name) : base::utf8_valid(name);
      unsigned char type = e->d_type;
      struct stat st {};
      bool have_st = false;
      if (type == DT_UNKNOWN) {
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        have_st = true;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
      if (type == DT_DIR) {
        int sub = ::openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        folders.push_back(path);
        if (sub >= 0) {
          open_dirs.emplace_back(sub);
          work.push_back({path, sub});
        }
        continue;
      }
      if (ends_with_md(name)) {
        bool later = type == DT_LNK || !have_st;
        found.push_back({std::move(path), later ? std::nullopt : std::optional(time_of(st)), fd,
                         std::string(name), later});
        continue;
      }
      others.push_back(path);
    }
    ::closedir(d);
  }
  // One stat a note, many at once: a link named like a note is read
  // through, its time its target's.
  spread(found.size(), 1024, [&](size_t k) {
    Found& f = found[k];
    if (!f.stat_later) return;
    struct stat st {};
    if (::fstatat(f.dir_fd, f.name.c_str(), &st, 0) == 0 ||
        ::fstatat(f.dir_fd, f.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      f.time = time_of(st);
  });
  std::sort(folders.begin(), folders.end());
  std::sort(others.begin(), others.end());
  bool changed = folders != v.folders || others != v.others || found.size() != v.notes.size();
  // The index is changed in place: an unchanged note costs one lookup, no
  // copy of its record.
  std::vector<std::pair<Found*, NoteRecord*>> todo;  // no record: a new note
  for (Found& f : found) {
    auto old = v.notes.find(f.path);
    if (old != v.notes.end() && old->second.file_time && f.time &&
        *old->second.file_time == *f.time)
      continue;
    todo.push_back({&f, old == v.notes.end() ? nullptr : &old->second});
  }
  // Many notes to read (the first scan): read and index them on a few
  // threads, joined before the index takes the records.
  std::vector<NoteRecord> records(todo.size());
  spread(todo.size(), 256, [&](size_t k) {
    const Found& f = *todo[k].first;
    auto text = read_capped(f.dir_fd, f.name);
    records[k] = index_note(f.path, f.time, text ? std::string_view(*text) : std::string_view());
  });
  for (size_t k = 0; k < todo.size(); ++k) {
    if (todo[k].second) {
      *todo[k].second = std::move(records[k]);
    } else {
      v.notes.emplace(todo[k].first->path, std::move(records[k]));
    }
  }
  size_t reads = todo.size();
  if (reads) changed = true;
  if (v.notes.size() != found.size()) {
    // Some notes are gone.
    std::unordered_set<std::string_view> here;
    here.reserve(found.size());
    for (const Found& f : found) here.insert(f.path);
    std::erase_if(v.notes, [&](const auto& kv) { return !here.contains(kv.first); });
    changed = true;
  }
  v.folders = std::move(folders);
  v.others = std::move(others);
  v.last_reads = reads;
  return changed;
}

std::vector<NoteEntry> note_list(const Vault& v) {
  std::vector<NoteEntry> out;
  out.reserve(v.notes.size());
  for (const auto& [p, r] : v.notes) out.push_back({r.path, r.title, r.folder, r.modified});
  return out;
}

std::map<std::string, std::vector<std::string>> tag_index(const Vault& v) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [p, r] : v.notes) {
    for (const std::string& tag : r.tags) {
      size_t at = 0;
      while (true) {
        size_t slash = tag.find('/', at);
        std::string key = slash == std::string::npos ? tag : tag.substr(0, slash);
        auto& list = out[key];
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
