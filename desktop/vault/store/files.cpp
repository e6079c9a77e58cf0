/*
 * Reads and changes a vault's notes on disk, working with leaf names relative to folder
 * descriptors opened below the root. Saving replaces the file through a temporary one and updates
 * that note's index entry, while creating, renaming and trashing end their move or write with a
 * rescan. Renaming gathers the links to the old path while the index still knows it, moves the
 * file, rescans, and then rewrites the linking notes through read_note and save_note. A failure
 * after the file has moved does not move it back.
 */
#include "desktop/vault/store/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"
#include "base/runes.h"
#include "desktop/vault/md/text_rules.h"
#include "desktop/vault/store/links.h"

namespace desktop::vault {

namespace {

std::string leaf_of(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The folder holding `path`, opened below the root without following links.
VaultResult<base::Fd> open_parent(const Vault& v, std::string_view path, bool create) {
  auto fd = base::open_dir_beneath(v.root, folder_of(path), create, 0755);
  if (!fd) return vault_fail(VaultError::io(fd.error().text()));
  return std::move(*fd);
}

// A symbolic link is described itself, not its target. Any failure gives nullopt, not just a
// missing name.
std::optional<struct stat> stat_at(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

std::optional<FileTime> time_at(int dir, const std::string& name) {
  auto st = stat_at(dir, name);
  if (!st) return std::nullopt;
  return FileTime{static_cast<int64_t>(st->st_mtim.tv_sec),
                  static_cast<int64_t>(st->st_mtim.tv_nsec)};
}

bool exists_at(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// One write may take fewer bytes than offered, so the loop goes on with the rest, and a call
// interrupted by a signal is repeated. Returns 0 or the errno.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// The result is built in a single pass and inserted text is not searched again, so replacing "a"
// with "aa" ends. An empty `from` would match at every position without moving on, hence the early
// return.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty() || from == to) return;
  std::string out;
  size_t at = 0;
  while (true) {
    size_t hit = s.find(from, at);
    if (hit == std::string::npos) break;
    out.append(s, at, hit - at);
    out += to;
    at = hit + from.size();
  }
  // Each hit moves `at` past a non-empty `from`, so 0 here means there was none.
  if (at == 0) return;
  out.append(s, at);
  s = std::move(out);
}

std::string spaces_to_20(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == ' ') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

// Drops the leading folders both paths share, climbs out of the rest of the note's folder, then
// goes down to the target. From "a/b/n.md" to "a/c/p.md" the shared part is "a", which leaves
// "../c/p.md"; within one folder only the leaf remains.
std::string relative_path(std::string_view from_note, std::string_view to) {
  // The parts are views: the folder's text must outlive them.
  const std::string from_folder = folder_of(from_note);
  std::vector<std::string_view> folder = base::path_parts(from_folder);
  std::vector<std::string_view> target;
  size_t at = 0;
  while (at <= to.size()) {
    size_t slash = to.find('/', at);
    target.push_back(to.substr(at, slash == std::string_view::npos ? to.npos : slash - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  size_t common = 0;
  while (common < folder.size() && common < target.size() && folder[common] == target[common])
    ++common;
  std::string out;
  for (size_t i = common; i < folder.size(); ++i) out += out.empty() ? ".." : "/..";
  for (size_t i = common; i < target.size(); ++i) {
    if (!out.empty()) out += '/';
    out += target[i];
  }
  return out;
}

}  // namespace

int move_without_replacing(int from_dir, const std::string& from, int to_dir,
                           const std::string& to) {
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only these two errors lead to the fallback; any other, EEXIST included, is the answer.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link is exclusive too.
  if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) return errno;
  // The new name exists before the old one is removed, so the file is never without a name.
  if (::unlinkat(from_dir, from.c_str(), 0) != 0) return errno;
  return 0;
}

VaultResult<NoteText> read_note(const Vault& v, std::string_view path) {
  auto fail = [&](VaultError cause) {
    return vault_fail(VaultError::context("reading " + std::string(path), std::move(cause)));
  };
  auto dir = open_parent(v, path, false);
  if (!dir) return fail(dir.error());
  std::string name = leaf_of(path);
  auto text = read_capped(dir->get(), name);
  if (!text) return fail(text.error());
  return NoteText{std::move(*text), time_at(dir->get(), name)};
}

VaultResult<std::optional<FileTime>> save_note(Vault& v, std::string_view path,
                                               std::string_view text,
                                               std::optional<FileTime> expected) {
  auto fail = [&](VaultError cause) {
    return vault_fail(VaultError::context("writing " + std::string(path), std::move(cause)));
  };
  auto dir = open_parent(v, path, false);
  if (!dir) return fail(dir.error());
  std::string name = leaf_of(path);
  // Without an expected time nothing is compared. A note that is gone from disk is no conflict
  // either: the save puts it back.
  auto changed = [&] {
    if (!expected) return false;
    auto now = time_at(dir->get(), name);
    return now && *now != *expected;
  };
  if (changed()) return vault_fail(VaultError::conflict());
  // The temporary file lies in the note's own folder, so the final rename stays on one file system
  // and swaps the content in one step: a reader finds the old text or the new, not half of it. A
  // leftover from an earlier save is truncated and reused.
  std::string tmp = "." + name + ".tmp";
  {
    base::Fd fd(::openat(dir->get(), tmp.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return fail(VaultError::io_errno(errno));
    if (int err = write_all(fd.get(), text)) return fail(VaultError::io_errno(err));
    // Flushed before the rename, or a crash could leave the note's name on a file whose content
    // never reached the disk.
    if (::fsync(fd.get()) != 0) return fail(VaultError::io_errno(errno));
  }
  // Once more just before the move: another writer may have saved while
  // this one wrote its temporary file.
  if (changed()) {
    ::unlinkat(dir->get(), tmp.c_str(), 0);
    return vault_fail(VaultError::conflict());
  }
  if (::renameat(dir->get(), tmp.c_str(), dir->get(), name.c_str()) != 0)
    return fail(VaultError::io_errno(errno));
  // The rename gave the note a new time. Callers need this one as `expected` for their next save,
  // since the old one would read as a conflict.
  std::optional<FileTime> now = time_at(dir->get(), name);
  v.notes.insert_or_assign(std::string(path), index_note(path, now, text));
  return now;
}

// Judges the trimmed name, so callers must trim before using it, as create_note does. Besides path
// separators and control characters it refuses those with a meaning inside a link: in "[[a#b]]"
// the part after "#" is not the note's name.
bool is_valid_note_name(std::string_view name) {
  std::string_view t = trim(name);
  if (t.empty() || t[0] == '.') return false;
  for (size_t i = 0; i < t.size();) {
    base::runes::Rune r = base::runes::decode(t.substr(i));
    char32_t c = r.cp;
    if (c == '#' || c == '/' || c == ':' || c == '[' || c == '\\' || c == ']' || c == '^' ||
        c == '|')
      return false;
    if (c <= 0x1f || (c >= 0x7f && c <= 0x9f)) return false;
    i += r.len;
  }
  return true;
}

VaultResult<std::string> create_note(Vault& v, std::string_view folder, std::string_view name_in,
                                     std::string_view text) {
  std::string name(trim(name_in));
  if (name.empty()) name = "Untitled";
  if (!is_valid_note_name(name))
    return vault_fail(VaultError::message("\u201c" + name + "\u201d cannot be a note's name"));
  auto dir = base::open_dir_beneath(v.root, folder, true, 0755);
  if (!dir) return vault_fail(VaultError::io(dir.error().text()));
  std::string path;
  for (int counter = 0;; ++counter) {
    // The first free name wins: "Plan", then "Plan 1", then "Plan 2".
    std::string stem = counter == 0 ? name : name + " " + std::to_string(counter);
    std::string leaf = stem + ".md";
    if (exists_at(dir->get(), leaf)) continue;
    // O_EXCL claims the name with an empty file, which save_note then replaces with the text.
    base::Fd fd(::openat(dir->get(), leaf.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
      if (errno == EEXIST) continue;  // made in between: the next name
      return vault_fail(VaultError::io_errno(errno));
    }
    path = folder.empty() ? leaf : std::string(folder) + "/" + leaf;
    break;
  }
  // No expected time: the file was made just above, so there is no earlier reading to compare
  // with.
  if (auto s = save_note(v, path, text, std::nullopt); !s) return vault_fail(s.error());
  if (auto r = rescan(v); !r) return vault_fail(r.error());
  return path;
}

VaultResult<std::vector<std::string>> rename_note(Vault& v, std::string_view from,
                                                  std::string_view to_in) {
  auto norm = normalize_note_path(to_in);
  if (!norm || norm->empty()) return vault_fail(VaultError::message("not a path in the vault"));
  std::string to = *norm;
  if (to == from) return std::vector<std::string>{};
  auto taken = [&] { return vault_fail(VaultError::message("\u201c" + to + "\u201d is taken")); };

  auto from_dir = open_parent(v, from, false);
  if (!from_dir)
    return vault_fail(VaultError::context("moving " + std::string(from), from_dir.error()));
  std::string from_leaf = leaf_of(from), to_leaf = leaf_of(to);
  bool case_only = lower(from) == lower(to);
  // Only a name that is the same file under another letter case may be
  // replaced; on a file system that tells case apart it is another note.
  bool same_file = false;
  // Opened without creating, so a refused rename leaves no new folders behind. If the folder does
  // not exist, nothing can be in the way.
  if (auto to_dir = base::open_dir_beneath(v.root, folder_of(to), false)) {
    if (auto tst = stat_at(to_dir->get(), to_leaf)) {
      auto fst = stat_at(from_dir->get(), from_leaf);
      // Where letter case is ignored, renaming "plan.md" to "Plan.md" finds the note itself at the
      // destination. Equal device and inode numbers tell that from a second note.
      same_file = case_only && fst && fst->st_dev == tst->st_dev && fst->st_ino == tst->st_ino;
      if (!same_file) return taken();
    }
  }

  struct Linking {
    std::string path;
    std::vector<NoteLink> links;
  };
  std::vector<Linking> linking;
  {
    // This has to run before the move, because the links are matched by resolving to the old path.
    // They are copied, as the rescan may replace the records they come from.
    LinkResolver resolver(v);
    for (const auto& [p, r] : v.notes) {
      std::vector<NoteLink> kept;
      for (const NoteLink& l : r.links) {
        if (l.target.empty()) continue;
        auto res = resolver.resolve(l, p);
        if (res && *res == from) kept.push_back(l);
      }
      if (!kept.empty()) linking.push_back({p, std::move(kept)});
    }
  }

  auto to_dir = open_parent(v, to, true);
  if (!to_dir) return vault_fail(to_dir.error());
  // A move that refuses to replace would find the note itself in the way, so this case takes the
  // plain rename.
  if (same_file) {
    if (::renameat(from_dir->get(), from_leaf.c_str(), to_dir->get(), to_leaf.c_str()) != 0) {
      return vault_fail(
          VaultError::context("moving " + std::string(from), VaultError::io_errno(errno)));
    }
  } else if (int err = move_without_replacing(from_dir->get(), from_leaf, to_dir->get(), to_leaf)) {
    if (err == EEXIST) return taken();
    return vault_fail(
        VaultError::context("moving " + std::string(from), VaultError::io_errno(err)));
  }
  if (auto r = rescan(v); !r) return vault_fail(r.error());

  // The name links use: the bare title when only one entry carries it.
  std::string title = note_title(to);
  std::string ltitle = lower(title);
  // Counted after the rescan, so the moved note is included and 1 means that no other entry shares
  // its title.
  size_t same = 0;
  for (const auto& [p, r] : v.notes) same += lower(note_title(p)) == ltitle;
  for (const std::string& p : v.others) same += lower(note_title(p)) == ltitle;
  // For "work/Plan.md" the links become "[[Plan]]" while the title is unique, and "[[work/Plan]]"
  // once another Plan exists. A title as long as the leaf means no extension was cut off, so the
  // path is used whole.
  std::string w = same == 1                                     ? title
                  : note_title(to).size() == leaf_of(to).size() ? to
                                                                : to.substr(0, to.size() - 3);

  std::vector<std::string> rewritten;
  for (const Linking& n : linking) {
    // A note that links to itself has moved too and is now found under the new path.
    std::string p = n.path == from ? to : n.path;
    auto got = read_note(v, p);
    // A linking note that cannot be read keeps its old links, and the others are still rewritten.
    if (!got) continue;
    std::vector<std::string> lines;
    size_t at = 0;
    // Splits at "\n" only. A "\r" stays at the end of its line, so joining the lines again
    // restores the text exactly, final newline included.
    while (true) {
      size_t nl = got->text.find('\n', at);
      if (nl == std::string::npos) {
        lines.push_back(got->text.substr(at));
        break;
      }
      lines.push_back(got->text.substr(at, nl - at));
      at = nl + 1;
    }
    // Markdown links are written relative to the note that holds them, so this differs from one
    // linking note to the next.
    std::string rel = relative_path(p, to);
    std::string rel20 = spaces_to_20(rel);
    for (const NoteLink& l : n.links) {
      // The line numbers come from the index, and the file may have become shorter since.
      if (l.line >= lines.size()) continue;
      std::string& line = lines[l.line];
      const std::string& t = l.target;
      // The character after the target is part of each pattern, so renaming "Plan" leaves
      // "[[Planning]]" alone, while headings and aliases after "#" and "|" are kept.
      replace_all(line, "[[" + t + "]]", "[[" + w + "]]");
      replace_all(line, "[[" + t + "#", "[[" + w + "#");
      replace_all(line, "[[" + t + "|", "[[" + w + "|");
      if (lower(t).ends_with(".md")) {
        // A target with spaces may stand in the text either way: "My Plan.md" is looked for as it
        // is and as "My%20Plan.md". The replacement uses the "%20" form.
        for (const std::string& form : {t, spaces_to_20(t)}) {
          replace_all(line, "](" + form + ")", "](" + rel20 + ")");
          replace_all(line, "](" + form + "#", "](" + rel20 + "#");
        }
      }
    }
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i) text += '\n';
      text += lines[i];
    }
    if (text == got->text) continue;
    // Passing the time just read turns an edit made in the meantime into a conflict instead of
    // overwriting it. That ends the loop, and the notes saved before it stay rewritten.
    if (auto s = save_note(v, p, text, got->time); !s) return vault_fail(s.error());
    rewritten.push_back(p);
  }
  return rewritten;
}

VaultResult<void> trash_note(Vault& v, std::string_view path) {
  auto trash = base::open_dir_beneath(v.root, ".trash", true, 0755);
  if (!trash) return vault_fail(VaultError::io(trash.error().text()));
  auto dir = open_parent(v, path, false);
  if (!dir)
    return vault_fail(
        VaultError::context("moving " + std::string(path) + " to the trash", dir.error()));
  std::string leaf = leaf_of(path);
  for (int counter = 0;; ++counter) {
    // The counter goes in front, so the extension stays last: "Plan.md", then "1 Plan.md". Only
    // the leaf is used, so notes of the same name from different folders meet here.
    std::string dest = counter == 0 ? leaf : std::to_string(counter) + " " + leaf;
    if (exists_at(trash->get(), dest)) continue;
    int err = move_without_replacing(dir->get(), leaf, trash->get(), dest);
    if (err == 0) break;
    if (err == EEXIST) continue;  // put there in between: the next counter
    return vault_fail(VaultError::context("moving " + std::string(path) + " to the trash",
                                          VaultError::io_errno(err)));
  }
  if (auto r = rescan(v); !r) return vault_fail(r.error());
  return {};
}

}  // namespace desktop::vault
