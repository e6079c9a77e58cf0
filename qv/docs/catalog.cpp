#include "qv/docs/catalog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <functional>
#include <set>

#include "base/fs.h"
#include "qv/docs/frontmatter.h"
#include "qv/docs/vault.h"

namespace qv::docs {

namespace {

// A note's identity is read from its start only.
constexpr size_t kIdentityBytes = 8192;

bool ofRecord(std::string_view name) {
  return name.size() == 29 && name.ends_with(".json") && isID(name.substr(0, 24));
}

// What is looked at without following a final link, with the birth time.
bool look(const std::string& path, struct stat& st, int64_t& birth) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) !=
      0)
    return false;
  st = {};
  st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.st_ino = sx.stx_ino;
  st.st_mode = sx.stx_mode;
  st.st_nlink = sx.stx_nlink;
  st.st_uid = sx.stx_uid;
  st.st_gid = sx.stx_gid;
  st.st_size = static_cast<off_t>(sx.stx_size);
  st.st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  st.st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
  birth = (sx.stx_mask & STATX_BTIME)
              ? static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000 + sx.stx_btime.tv_nsec / 1'000'000
              : 0;
  return true;
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

// Whether the snapshot hashes a file: a note, or a .json file directly in
// the vault's .obsidian folder.
bool hashedPath(std::string_view rel) {
  if (isNote(rel)) return true;
  if (!rel.starts_with(".obsidian/") || rel.find('/', 10) != std::string_view::npos) return false;
  return foldCase(rel).ends_with(".json");
}

}  // namespace

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode &&
         a.st_size == b.st_size && a.st_nlink == b.st_nlink &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

Catalog::Catalog(std::string root) : root_(std::move(root)) {}

std::shared_ptr<const CatalogView> Catalog::now() {
  std::lock_guard lock(mu_);
  // Notices taken before the walk: a change made during it is one the next
  // look sees.
  bool changed = watch_.Poll();
  if (view_ && fresh_ && !changed) return view_;
  view_ = walk();
  return view_;
}

std::shared_ptr<const CatalogView> Catalog::walk() {
  auto view = std::make_shared<CatalogView>();
  view->generation = ++generation_;
  std::unordered_map<std::string, std::shared_ptr<const CatalogFile>> before;
  if (view_)
    for (auto& f : view_->files) before.emplace(f->disk, f);
  std::set<std::string> dirs{root_};
  std::set<std::string> records;

  auto readRecords = [&](const std::string& abs) {
    for (auto& n : namesIn(abs)) {
      if (!ofRecord(n)) continue;
      std::string path = base::join(abs, n);
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      std::string id = n.substr(0, 24);
      records.insert(id);
      auto& kept = records_[id];
      if (!kept.second || !sameFile(kept.first, st)) {
        kept.first = st;
        kept.second.reset();
        if (auto bytes = readRegular(path, kMaxRecord))
          if (auto m = metaFromJSON(nlohmann::json::parse(*bytes, nullptr, false));
              m && m->ID == id)
            kept.second = std::make_shared<const Meta>(std::move(*m));
      }
      if (kept.second) view->records.emplace(id, kept.second);
    }
  };

  std::function<void(const std::string&, const std::string&, const std::string&)> visit =
      [&](const std::string& abs, const std::string& disk, const std::string& shown) {
        for (auto& n : namesIn(abs)) {
          std::string path = base::join(abs, n);
          std::string rel = disk.empty() ? n : disk + "/" + n;
          std::string seen = shown.empty() ? shownName(n) : shown + "/" + shownName(n);
          struct stat st {};
          int64_t birth = 0;
          if (!look(path, st, birth) || S_ISLNK(st.st_mode)) continue;
          if (S_ISDIR(st.st_mode) && n == ".qv") {
            if (disk.empty()) {
              dirs.insert(path);
              readRecords(path);
            }
            continue;
          }
          auto old = before.find(rel);
          if (old != before.end() && sameFile(old->second->st, st) && old->second->entry.path == seen) {
            view->files.push_back(old->second);
          } else {
            auto f = std::make_shared<CatalogFile>();
            f->entry = entryOf(seen, st, birth);
            f->disk = rel;
            f->st = st;
            if (S_ISREG(st.st_mode) && hashedPath(rel))
              if (auto bytes = readRegular(path, kSnapHash)) {
                f->hashed = true;
                f->sha256 = sha(*bytes);
                f->text = bool(Check(*bytes));
                if (isNote(rel)) {
                  auto values = qvValuesOf(std::string_view(*bytes).substr(0, kIdentityBytes));
                  if (auto v = values.find("qv-id"); v != values.end()) f->qvID = v->second;
                  f->links = Links(stripFrontmatter(*bytes).first);
                }
              }
            view->files.push_back(std::move(f));
          }
          if (S_ISDIR(st.st_mode)) {
            dirs.insert(path);
            visit(path, rel, seen);
          }
        }
      };
  visit(root_, "", "");
  std::erase_if(records_, [&](const auto& kv) { return !records.contains(kv.first); });
  std::sort(view->files.begin(), view->files.end(),
            [](const auto& a, const auto& b) { return a->entry.path < b->entry.path; });
  for (auto& f : view->files) view->byDisk.emplace(f->disk, f.get());
  // A folder first seen by this walk was read before it was watched: the
  // next look walks again, so that what came into it meanwhile is seen.
  bool watched = std::all_of(dirs.begin(), dirs.end(), [&](auto& d) { return watch_.Watching(d); });
  watch_.Watch(dirs);
  fresh_ = watched;
  return view;
}

}  // namespace qv::docs
