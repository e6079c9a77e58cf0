#include "qv/docs/catalog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <list>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "qv/docs/catalog_cache.h"
#include "qv/docs/few_threads.h"
#include "qv/docs/frontmatter.h"
#include "qv/docs/vault.h"

namespace qv::docs {

namespace {

// A note's identity is read from its start only.
constexpr size_t kIdentityBytes = 8192;

bool ofRecord(std::string_view name) {
  return name.size() == 29 && name.ends_with(".json") && isID(name.substr(0, 24));
}

// What is looked at without following a final link, with the birth time:
// `name` in the open folder `dir` (AT_FDCWD: a path).
bool look(int dir, const char* name, struct stat& st, int64_t& birth) {
  struct statx sx {};
  if (::statx(dir, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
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

// The names in a folder; `fd`, when given, gets the folder open (each name
// is then looked at from it, not walked to from the root again).
std::vector<std::string> namesIn(const std::string& dir, base::Fd* fd = nullptr) {
  std::vector<std::string> names;
  base::Fd opened(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened) return names;
  DIR* d = ::fdopendir(::dup(opened.get()));
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  if (fd) *fd = std::move(opened);
  return names;
}

// Whether the snapshot hashes a file: a note, or a .json file directly in
// the vault's .obsidian folder.
bool hashedPath(std::string_view rel) {
  if (isNote(rel)) return true;
  if (!rel.starts_with(".obsidian/") || rel.find('/', 10) != std::string_view::npos) return false;
  return foldCase(rel).ends_with(".json");
}

// A file changed this long before it was read is one whose next change shows
// in its identity: the coarsest file times (FAT's) tick every 2 s.
constexpr int64_t kSettleNs = 2'000'000'000;

int64_t nsOf(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Whether a file looked at as `st` and read from now on was read well after
// it last changed.
bool settledNow(const struct stat& st) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nsOf(st.st_ctim) + kSettleNs <= nsOf(now) && nsOf(st.st_mtim) + kSettleNs <= nsOf(now);
}

// Reads a file the catalog hashes: its digest, whether it is text, and for
// a note its qv-id, wiki links, words and tags. Its text is not kept.
void readInto(CatalogFile& f, const std::string& path, WordTable& words) {
  f.settled = settledNow(f.st);
  auto bytes = readRegular(path, kSnapHash);
  if (!bytes) return;
  f.hashed = true;
  f.sha256 = Digest::of(*bytes);
  f.text = bool(Check(*bytes));
  if (!isNote(f.disk())) return;
  auto values = qvValuesOf(std::string_view(*bytes).substr(0, kIdentityBytes));
  if (auto v = values.find("qv-id"); v != values.end()) f.qvID = v->second;
  f.links = NoteLinks(*bytes);
  if (f.text) {
    std::string lower;
    lowerInto(lower, *bytes);
    f.words = words.of(lower);
    f.tags = NoteTags(noteTags(*bytes));
  }
}

}  // namespace

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode &&
         a.st_size == b.st_size && a.st_nlink == b.st_nlink &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

Catalog::Catalog(std::string root, std::string kept)
    : root_(std::move(root)), records_dir_(base::join(root_, ".qv")), kept_(std::move(kept)) {
  if (!kept_.empty())
    loading_ = std::jthread([this] {
      if (auto k = readKeptCatalog(kept_, root_, words_))
        fromDisk_ = std::make_unique<KeptCatalog>(std::move(*k));
    });
}

Catalog::~Catalog() = default;

void Catalog::waitKept() {
  std::lock_guard lock(keepingMu_);
  if (keeping_.joinable()) keeping_.join();
}

void Catalog::keep() {
  // What this look holds is written behind it; while a write is under way
  // none is started (the next walk writes what came since).
  std::lock_guard lock(keepingMu_);
  if (writing_) return;
  auto what = std::make_shared<CatalogToKeep>();
  what->view = view_;
  what->records.reserve(records_.size());
  for (auto& [id, r] : records_)
    if (r.second && !unsettledRecords_.contains(id.view())) what->records.push_back(r);
  readSinceKept_ = 0;
  if (keeping_.joinable()) keeping_.join();
  writing_ = true;
  keeping_ = std::jthread([this, what](std::stop_token stop) {
    (void)writeKeptCatalog(kept_, root_, *what, words_, stop);
    writing_ = false;
  });
}

std::shared_ptr<const CatalogView> Catalog::now() {
  std::lock_guard lock(mu_);
  // Notices are taken before anything is looked at: a change made while
  // this look works is one the next look sees.
  std::vector<base::DirWatch::Notice> notices;
  bool kept = watch_.PollNamed(notices);
  if (view_ && fresh_ && kept && notices.empty()) return view_;
  const bool walked = !view_ || !fresh_ || !kept;
  if (walked) {
    walk();
  } else {
    for (auto& n : notices) apply(n);
    // A folder that came meanwhile was read before it was watched.
    if (dirsChanged_)
      for (auto& [abs, at] : dirs_)
        if (!watch_.Watching(abs)) fresh_ = false;
  }
  struct stat st {};
  if (!watch_.Watching(records_dir_) && ::lstat(records_dir_.c_str(), &st) == 0) fresh_ = false;
  // The folders to watch are told again only when they came or went, or a
  // watch is missing (each is tried again).
  if (dirsChanged_ || !fresh_) {
    std::set<std::string> watched{records_dir_};
    for (auto& [abs, at] : dirs_) watched.insert(abs);
    watch_.Watch(watched);
    dirsChanged_ = false;
  }
  publish();
  if (walked && !kept_.empty() && readSinceKept_ > 0) keep();
  return view_;
}

struct Catalog::RecordsSeen {
  std::vector<std::string> ids;  // in id order
  std::vector<struct stat> st;   // as each was looked at
  std::vector<char> there;       // whether it could be
};

void Catalog::walk() {
  // Every folder is watched before it is listed, so that a change made while
  // the walk runs comes as a notice to the next look; a folder that could
  // not be watched makes the next look walk again. What was found before is
  // kept where it is the same file.
  auto previous = std::move(files_);
  files_.clear();
  byDisk_ = ByDisk::Map{};
  pathsChanged_ = true;
  filesAfresh_ = true;
  recordsChanged_ = true;
  dirs_.clear();
  dirsChanged_ = true;
  dirs_[root_] = Place{};
  previous_ = &previous;
  // The first walk takes what the last start kept (read since the catalog
  // was made, and while the folders are walked): only the files whose
  // identity changed since are read.
  // (what cannot be used is written again after the first walk)
  if (loading_.joinable()) readSinceKept_ = 1;
  // The records are looked at while the folders are walked.
  watch_.Add(records_dir_);
  RecordsSeen records;
  Beside seeing([&] { records = seeRecords(records_dir_); });
  std::vector<std::pair<std::shared_ptr<CatalogFile>, std::string>> unread;
  unread_ = &unread;
  Listed listed;
  gather(root_, listed, watch_);
  fresh_ = watch_.Watching(root_);
  placeListed(listed);
  unread_ = nullptr;
  seeing.join();
  if (loading_.joinable()) loading_.join();
  std::unique_ptr<KeptCatalog> fromDisk = std::move(fromDisk_);
  if (fromDisk) {
    // (written again only when something it holds is gone or changed)
    readSinceKept_ = 0;
    // Each file found takes its own of what was kept, a few at a time, while
    // the records kept are taken in.
    Beside recordsTaken([&] {
      if (records_.empty())
        for (auto& [id, r] : fromDisk->records) records_.emplace_hint(records_.end(), id, r);
    });
    std::vector<char> took(unread.size(), 0);
    onFew(unread.size(), [&](size_t i) { took[i] = takeKept(*fromDisk, *unread[i].first); });
    recordsTaken.join();
    size_t left = 0;
    for (size_t i = 0; i < unread.size(); ++i)
      if (!took[i]) {
        if (left != i) unread[left] = std::move(unread[i]);
        ++left;
      }
    const size_t taken = unread.size() - left;
    unread.resize(left);
    // (some of what was kept is gone or changed)
    if (taken < fromDisk->files.size()) ++readSinceKept_;
  }
  // What is left of it, and what the folders' listing held, goes beside
  // the rest of the walk.
  Beside lettingGo([&] {
    fromDisk.reset();
    Listed().swap(listed);
  });
  readSinceKept_ += unread.size();
  filesRead_ += unread.size();
  onFew(unread.size(), [&](size_t i) { readInto(*unread[i].first, unread[i].second, words_); });
  previous_ = nullptr;
  readRecords(records);
  lettingGo.join();
}

struct Catalog::Seen {
  std::string name;
  bool there = false;
  struct stat st {};
  int64_t birth = 0;
};

std::vector<Catalog::Seen> Catalog::seenIn(const std::string& dir) {
  std::vector<Seen> out;
  base::Fd fd;
  for (auto& n : namesIn(dir, &fd)) {
    Seen s{.name = std::move(n)};
    s.there = look(fd.get(), s.name.c_str(), s.st, s.birth);
    out.push_back(std::move(s));
  }
  return out;
}

void Catalog::gather(const std::string& root, Listed& out, base::DirWatch& watch) {
  // A level of folders at a time, each watched first, then listed and its
  // names looked at on one of a few threads.
  for (std::vector<std::string> level{root}; !level.empty();) {
    for (auto& dir : level) watch.Add(dir);
    std::vector<std::vector<Seen>> got(level.size());
    onFew(
        level.size(), [&](size_t i) { got[i] = seenIn(level[i]); }, 1);
    std::vector<std::string> next;
    for (size_t i = 0; i < level.size(); ++i) {
      for (auto& s : got[i])
        if (s.there && S_ISDIR(s.st.st_mode) && s.name != ".qv")
          next.push_back(base::join(level[i], s.name));
      out.emplace(std::move(level[i]), std::move(got[i]));
    }
    level = std::move(next);
  }
}

void Catalog::visit(const std::string& abs, const Place& at) {
  base::Fd dir;
  for (auto& n : namesIn(abs, &dir)) add(base::join(abs, n), n, at, dir.get());
}

Catalog::Place Catalog::placeIn(const Place& in, const std::string& n) {
  return {in.disk.empty() ? n : in.disk + "/" + n,
          in.shown.empty() ? shownName(n) : in.shown + "/" + shownName(n)};
}

void Catalog::placeListed(Listed& listed) {
  // What `place` does name by name, in three steps: the folders' places
  // found in the order a walk meets them, each name's file made (or the
  // last look's taken) on a few threads, then the files kept in that order
  // and their paths on disk put in at once.
  struct Job {
    const std::string* dir;  // the folder's path and place, held by `dirs_`
    const Place* in;
    const Seen* seen;
    Place at;  // (a folder's found in order, a file's on the threads)
    std::shared_ptr<const CatalogFile> file;
    std::shared_ptr<CatalogFile> unread;  // made, to be read at `path`
    std::string path;
  };
  std::vector<Job> jobs;
  size_t names = 0;
  for (auto& [abs, seen] : listed) names += seen.size();
  jobs.reserve(names);
  std::list<std::vector<Seen>> unlisted;  // (folders the gathering missed)
  std::function<void(const std::string&)> into = [&](const std::string& abs) {
    auto d = dirs_.find(abs);
    std::vector<Seen>* seen = nullptr;
    if (auto it = listed.find(abs); it != listed.end())
      seen = &it->second;
    else
      seen = &unlisted.emplace_back(seenIn(abs));
    const Place& in = d->second;
    for (auto& one : *seen) {
      if (!one.there || S_ISLNK(one.st.st_mode)) continue;
      // The records are read on their own; a .qv folder further down is nobody's.
      if (S_ISDIR(one.st.st_mode) && one.name == ".qv") continue;
      auto& job = jobs.emplace_back(Job{.dir = &d->first, .in = &in, .seen = &one});
      if (S_ISDIR(one.st.st_mode)) {
        job.at = placeIn(in, one.name);
        std::string path = base::join(abs, one.name);
        dirs_[path] = job.at;
        if (!watch_.Add(path)) fresh_ = false;
        into(path);
      }
    }
  };
  into(root_);
  onFew(jobs.size(), [&](size_t j) {
    Job& job = jobs[j];
    const Seen& one = *job.seen;
    if (!S_ISDIR(one.st.st_mode)) job.at = placeIn(*job.in, one.name);
    if (auto it = previous_->find(job.at.shown); it != previous_->end() &&
                                                 it->second->disk() == job.at.disk &&
                                                 sameFile(it->second->st, one.st)) {
      job.file = it->second;
      return;
    }
    auto f = std::make_shared<CatalogFile>();
    f->entry = entryOf(job.at.shown, one.st, one.birth);
    f->st = one.st;
    if (S_ISREG(one.st.st_mode) && hashedPath(job.at.disk)) {
      job.unread = f;
      job.path = base::join(*job.dir, one.name);
    }
    // (a file's own path on disk is the place's: no copy is left behind)
    f->setDisk(std::move(job.at.disk));
    job.file = std::move(f);
  });
  for (auto& job : jobs) {
    if (job.unread) unread_->push_back({std::move(job.unread), std::move(job.path)});
    // (two names shown alike: the later one stands, its key a view of its
    // own path)
    auto slot = files_.try_emplace(ShownKey(job.file->entry.path)).first;
    slot->second = std::move(job.file);
    slot->first.path = slot->second->entry.path;
  }
  std::vector<const CatalogFile*> all;
  all.reserve(files_.size());
  for (auto& [shown, f] : files_) all.push_back(f.get());
  byDisk_ = ByDisk::Map::made(
      all.size(), [&](size_t i) -> std::string_view { return all[i]->disk(); },
      [&](const CatalogFile*& f, size_t i) { f = all[i]; });
}

void Catalog::add(const std::string& path, const std::string& n, const Place& in, int dir) {
  struct stat st {};
  int64_t birth = 0;
  if (look(dir, dir == AT_FDCWD ? path.c_str() : n.c_str(), st, birth))
    place(path, n, in, st, birth);
}

void Catalog::place(const std::string& path, const std::string& n, const Place& in,
                    const struct stat& st, int64_t birth) {
  if (S_ISLNK(st.st_mode)) return;
  Place at = placeIn(in, n);
  // The records are read on their own; a .qv folder further down is nobody's.
  if (S_ISDIR(st.st_mode) && n == ".qv") return;
  const std::shared_ptr<const CatalogFile>* held = nullptr;
  if (previous_) {
    if (auto it = previous_->find(at.shown); it != previous_->end()) held = &it->second;
  } else if (auto it = files_.find(at.shown); it != files_.end()) {
    held = &it->second;
  }
  const CatalogFile* old = held ? held->get() : nullptr;
  std::shared_ptr<const CatalogFile> file;
  if (old && old->disk() == at.disk && sameFile(old->st, st)) {
    file = *held;
  } else {
    auto f = std::make_shared<CatalogFile>();
    f->entry = entryOf(at.shown, st, birth);
    f->setDisk(at.disk);
    f->st = st;
    if (S_ISREG(st.st_mode) && hashedPath(at.disk)) {
      // A walk reads its files once it found them all, several at a time.
      if (unread_) {
        unread_->push_back({f, path});
      } else {
        readInto(*f, path, words_);
        ++readSinceKept_;
        ++filesRead_;
      }
    }
    file = std::move(f);
  }
  auto slot = files_.lower_bound(at.shown);
  const bool fresh = slot == files_.end() || slot->first.path != at.shown;
  if (fresh) slot = files_.emplace_hint(slot, file->entry.path, nullptr);
  if (!fresh && slot->second->disk() != at.disk) byDisk_.erase(slot->second->disk());
  if (fresh || slot->second->disk() != at.disk) pathsChanged_ = true;
  if (!filesAfresh_ && slot->second != file) touched_.push_back(at.shown);
  slot->second = std::move(file);
  slot->first.path = slot->second->entry.path;  // (the file there now, not the one it replaced)
  if (const auto* held = byDisk_.find(at.disk); !held || *held != slot->second.get())
    byDisk_.at(at.disk) = slot->second.get();
  if (S_ISDIR(st.st_mode)) {
    bool known = dirs_.contains(path);
    if (!known) dirsChanged_ = true;
    dirs_[path] = at;
    if (!known || previous_) {
      // (watched before it is listed, as a walk does)
      if (!watch_.Add(path)) fresh_ = false;
      visit(path, at);
    }
  }
}

bool Catalog::takeKept(KeptCatalog& kept, CatalogFile& f) {
  auto* found = kept.find(f.disk());
  if (!found || !sameFile(found->st, f.st)) return false;
  KeptCatalog::File& k = *found;
  f.hashed = true;
  f.settled = true;
  f.text = k.text;
  f.sha256 = std::move(k.sha256);
  f.qvID = std::move(k.qvID);
  f.links = std::move(k.links);
  f.words = std::move(k.words);
  f.tags = std::move(k.tags);
  return true;
}

void Catalog::removeTree(const std::string& shown, const std::string& abs) {
  pathsChanged_ = true;
  if (auto it = files_.find(shown); it != files_.end()) {
    byDisk_.erase(it->second->disk());
    touched_.emplace_back(it->first.path);
    files_.erase(it);
  }
  std::string below = shown + "/";
  for (auto it = files_.lower_bound(below);
       it != files_.end() && it->first.path.starts_with(below);) {
    byDisk_.erase(it->second->disk());
    touched_.emplace_back(it->first.path);
    it = files_.erase(it);
  }
  if (dirs_.erase(abs)) dirsChanged_ = true;
  std::string under = abs + "/";
  for (auto it = dirs_.lower_bound(under); it != dirs_.end() && it->first.starts_with(under);)
    it = dirs_.erase(it), dirsChanged_ = true;
}

void Catalog::apply(const base::DirWatch::Notice& n) {
  if (n.dir == records_dir_) {
    if (!n.name.empty()) readRecord(n.name);
    return;
  }
  auto in = dirs_.find(n.dir);
  if (in == dirs_.end()) return;
  Place at = in->second;
  if (n.dir != root_) {
    // The folder's own entry (its times change with what it holds).
    std::string parent = base::dirname(n.dir);
    if (auto up = dirs_.find(parent); up != dirs_.end()) {
      Place above = up->second;
      add(n.dir, base::basename(n.dir), above);
      if (!dirs_.contains(n.dir)) return;
    }
  }
  if (n.name.empty()) return;
  if (at.disk.empty() && n.name == ".qv") {
    readRecords();
    return;
  }
  std::string path = base::join(n.dir, n.name);
  std::string shown = at.shown.empty() ? shownName(n.name) : at.shown + "/" + shownName(n.name);
  struct stat st {};
  bool there = ::lstat(path.c_str(), &st) == 0;
  bool dir = there && S_ISDIR(st.st_mode);
  auto had = files_.find(shown);
  // What is there now replaces what was, unless both are the one folder; a
  // file saved over a file takes its place (no path came or went).
  bool fileOverFile = there && S_ISREG(st.st_mode) && had != files_.end() &&
                      !had->second->entry.folder && !S_ISDIR(had->second->st.st_mode);
  if (had != files_.end() && !fileOverFile &&
      !(dir && had->second->entry.folder && dirs_.contains(path)))
    removeTree(shown, path);
  add(path, n.name, at);
}

// What is there, and its record when it was read (it changed since `kept`,
// and reads as a record of its own id).
struct Catalog::RecordRead {
  bool there = false, read = false, settled = false;
  struct stat st {};
  std::shared_ptr<const PackedMeta> meta;
};

Catalog::RecordRead Catalog::lookAtRecord(
    const std::string& path, std::string_view id,
    const std::pair<FileStat, std::shared_ptr<const PackedMeta>>* kept, const struct stat* seen) {
  RecordRead out;
  if (seen)
    out.st = *seen;
  else if (::lstat(path.c_str(), &out.st) != 0)
    return out;
  if (!S_ISREG(out.st.st_mode)) return out;
  out.there = true;
  if (kept && kept->second && sameFile(kept->first, out.st)) return out;
  out.read = true;
  out.settled = settledNow(out.st);
  if (auto bytes = readRegular(path, kMaxRecord))
    if (auto m = metaFromJSON(nlohmann::json::parse(*bytes, nullptr, false)); m && m->ID == id)
      out.meta = std::make_shared<const PackedMeta>(*m);
  return out;
}

Catalog::RecordsSeen Catalog::seeRecords(const std::string& dir) {
  RecordsSeen out;
  base::Fd fd;
  for (auto& n : namesIn(dir, &fd))
    if (ofRecord(n)) out.ids.push_back(n.substr(0, 24));
  // In id order, as they are kept: what is gone is found walking both.
  std::sort(out.ids.begin(), out.ids.end());
  out.st.resize(out.ids.size());
  out.there.resize(out.ids.size());
  onFew(out.ids.size(), [&](size_t i) {
    out.there[i] =
        ::fstatat(fd.get(), (out.ids[i] + ".json").c_str(), &out.st[i], AT_SYMLINK_NOFOLLOW) == 0;
  });
  return out;
}

void Catalog::readRecords() {
  readRecords(seeRecords(records_dir_));
}

void Catalog::readRecords(const RecordsSeen& seen) {
  const auto& ids = seen.ids;
  // Read where changed, several at a time, then kept in order.
  std::vector<RecordRead> read(ids.size());
  onFew(ids.size(), [&](size_t i) {
    if (!seen.there[i]) return;
    auto it = records_.find(ids[i]);
    read[i] = lookAtRecord(base::join(records_dir_, ids[i] + ".json"), ids[i],
                           it == records_.end() ? nullptr : &it->second, &seen.st[i]);
  });
  auto at = records_.begin();
  auto drop = [&] {
    unsettledRecords_.erase(std::string(at->first.view()));
    at = records_.erase(at);
    recordsChanged_ = true;
    ++readSinceKept_;
  };
  for (size_t i = 0; i < ids.size(); ++i) {
    while (at != records_.end() && at->first.view() < ids[i]) drop();
    // (one known, there and not read again changes nothing)
    if (at != records_.end() && at->first.view() == ids[i] && read[i].there && !read[i].read) {
      ++at;
      continue;
    }
    keepRecord(ids[i], std::move(read[i]));
    at = records_.upper_bound(ids[i]);
  }
  while (at != records_.end()) drop();
}

void Catalog::readRecord(const std::string& name) {
  if (!ofRecord(name)) return;
  std::string id = name.substr(0, 24);
  auto it = records_.find(id);
  keepRecord(id, lookAtRecord(base::join(records_dir_, name), id,
                              it == records_.end() ? nullptr : &it->second));
}

void Catalog::keepRecord(const std::string& id, RecordRead r) {
  if (!r.there) {
    if (records_.erase(RecordKey(id))) touchedRecords_.push_back(id);
    unsettledRecords_.erase(id);
    return;
  }
  auto& kept = records_[RecordKey(id)];
  if (!r.read) return;
  ++readSinceKept_;
  ++filesRead_;
  if (r.settled)
    unsettledRecords_.erase(id);
  else
    unsettledRecords_.insert(id);
  kept.first = r.st;
  kept.second = std::move(r.meta);
  touchedRecords_.push_back(id);
}

FileStat::FileStat(const struct stat& st)
    : st_dev(st.st_dev),
      st_ino(st.st_ino),
      st_mode(st.st_mode),
      st_nlink(static_cast<uint32_t>(st.st_nlink)),
      st_size(st.st_size),
      st_mtim(st.st_mtim),
      st_ctim(st.st_ctim) {}

FileStat::operator struct stat() const {
  struct stat st {};
  st.st_dev = st_dev;
  st.st_ino = st_ino;
  st.st_mode = st_mode;
  st.st_nlink = st_nlink;
  st.st_size = st_size;
  st.st_mtim = st_mtim;
  st.st_ctim = st_ctim;
  return st;
}

Digest Digest::of(std::string_view bytes) {
  Digest d;
  const std::string raw = base::sha256(bytes);
  std::memcpy(d.bytes_, raw.data(), std::min(raw.size(), sizeof d.bytes_));
  return d;
}

Digest Digest::fromRaw(std::string_view raw) {
  Digest d;
  std::memcpy(d.bytes_, raw.data(), std::min(raw.size(), sizeof d.bytes_));
  return d;
}

std::string Digest::hex() const {
  return base::hex_encode(std::string_view(reinterpret_cast<const char*>(bytes_), sizeof bytes_));
}

const CatalogFile* ByDisk::find(std::string_view disk) const {
  const CatalogFile* const* f = map_.find(disk);
  return f ? *f : nullptr;
}

const CatalogFile* ByDisk::at(std::string_view disk) const {
  if (const CatalogFile* f = find(disk)) return f;
  throw std::out_of_range("no file at " + std::string(disk));
}

void Catalog::publish() {
  // The last view's files with those that came, went or were read again
  // put in their places (many cost no more put in afresh, as after a walk).
  const bool samePaths = view_ && !pathsChanged_;
  Files files;
  if (view_ && !filesAfresh_ && touched_.size() <= files_.size() / 4 + 64) {
    files = view_->files;
    std::sort(touched_.begin(), touched_.end());
    touched_.erase(std::unique(touched_.begin(), touched_.end()), touched_.end());
    for (auto& shown : touched_) {
      size_t at =
          files.lowerBound(shown, [](auto& f, const std::string& k) { return f->entry.path < k; });
      bool there = at < files.size() && files[at]->entry.path == shown;
      auto now = files_.find(shown);
      if (there && now != files_.end())
        files.set(at, now->second);
      else if (there)
        files.erase(at);
      else if (now != files_.end())
        files.insert(at, now->second);
    }
  } else {
    std::vector<std::shared_ptr<const CatalogFile>> all;
    all.reserve(files_.size());
    for (auto& [shown, f] : files_) all.push_back(f);
    files = Files(std::move(all));
  }
  touched_.clear();
  filesAfresh_ = false;
  if (!samePaths || !paths_) paths_ = std::make_shared<const char>(0);
  pathsChanged_ = false;
  auto view = std::make_shared<CatalogView>(std::move(files), byDisk_, paths_);
  view->generation = ++generation_;
  // (many records read again cost no more put in afresh)
  if (touchedRecords_.size() > records_.size() / 4 + 64) recordsChanged_ = true;
  if (view_ && !recordsChanged_) {
    // The last view's records with those that came, went or were read
    // again put in their places.
    view->records = view_->records;
    std::sort(touchedRecords_.begin(), touchedRecords_.end());
    touchedRecords_.erase(std::unique(touchedRecords_.begin(), touchedRecords_.end()),
                          touchedRecords_.end());
    auto& list = view->records;
    for (auto& id : touchedRecords_) {
      size_t at = list.lowerBound(id, [](auto& m, const std::string& k) { return m->id() < k; });
      bool there = at < list.size() && list[at]->id() == id;
      auto r = records_.find(id);
      const std::shared_ptr<const PackedMeta>* now =
          r != records_.end() && r->second.second ? &r->second.second : nullptr;
      if (there && now)
        list.set(at, *now);
      else if (there)
        list.erase(at);
      else if (now)
        list.insert(at, *now);
    }
  } else {
    std::vector<std::shared_ptr<const PackedMeta>> all;
    all.reserve(records_.size());
    for (auto& [id, r] : records_)
      if (r.second) all.push_back(r.second);
    view->records = ChunkedList<std::shared_ptr<const PackedMeta>>(std::move(all));
  }
  touchedRecords_.clear();
  recordsChanged_ = false;
  view_ = std::move(view);
}

}  // namespace qv::docs
