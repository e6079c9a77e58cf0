// The uploads folder as the phone sees it: listings, a file shown or sent,
// removals and the keep days. Every answer is read from the disk at the
// time of the request; nothing outside the folder, and no link, is ever
// followed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include "base/fs.h"
#include "base/record.h"
#include "qv/api/content.h"
#include "qv/upload/json.h"
#include "qv/upload/upload.h"

namespace qv::upload {

namespace {

// Bounds the entries sent in one listing, not the entries read from the folder.
constexpr size_t kMaxEntries = 2000;
constexpr int64_t kMaxCounted = 100000;

int64_t millis(const struct stat& st) {
  return int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// A malformed path is the asker's mistake and gives 400. Everything else becomes 404, so the
// answer does not tell a link from a name that does not exist.
int errStatus(const base::Error& e) {
  return e.is(base::ErrorKind::Invalid) ? 400 : 404;
}

// Counts the direct children that a listing of this folder would show: no hidden names, links or
// special files. An unreadable folder counts as 0.
int64_t visibleCount(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return 0;
  int64_t n = 0, read = 0;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // Hidden names use up this budget too, so a huge folder costs a bounded number of reads and
    // the result never exceeds 2001.
    if (++read > 2001) break;
    if (name.starts_with(".")) continue;
    struct stat st;
    if (::lstat(base::join(folder, name).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) n++;
  }
  ::closedir(d);
  return n;
}

}  // namespace

nlohmann::ordered_json toJSON(const Usage& u) {
  return base::records::write(u);
}

nlohmann::ordered_json toJSON(const Listing& l) {
  return base::records::write(l);
}

// Turns a path from a request into one on the disk in two passes: the text is checked first, then
// each level is looked up with lstat. Bad text gives Invalid; a link, a special file or a missing
// name gives NotFound. An empty path means the root itself, so callers that must not act on the
// root have to check for that.
base::Result<Service::Resolved> Service::resolve(const std::string& relIn) const {
  std::string root = base::clean_path(o_.Dir);
  std::string rel = relIn;
  // A NUL would cut the path short in the system calls below. Backslashes and a colon in second
  // place, as in "C:", are Windows path forms.
  if (rel.find('\0') != std::string::npos || rel.find('\\') != std::string::npos ||
      rel.starts_with("/") || (rel.size() >= 2 && rel[1] == ':'))
    return base::fail(base::ErrorKind::Invalid, std::string(kBadPath));
  // One trailing slash is forgiven: "a/" means "a", but "a//" still ends in an empty part and is
  // refused.
  if (rel.ends_with("/")) rel.pop_back();
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return base::fail(base::ErrorKind::NotFound, std::string(kNoUpload));
  if (rel.empty()) return Resolved{root, true};
  std::vector<std::string> parts;
  for (size_t i = 0;;) {
    size_t s = rel.find('/', i);
    std::string part = rel.substr(i, s == std::string::npos ? s : s - i);
    // The leading dot covers "." and ".." as well as hidden names, so no path can climb upwards.
    if (part.empty() || part.starts_with("."))
      return base::fail(base::ErrorKind::Invalid, std::string(kBadPath));
    parts.push_back(part);
    if (s == std::string::npos) break;
    i = s + 1;
  }
  std::string at = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    at = base::join(at, parts[i]);
    // lstat at each level catches a link in the middle of the path, which a single lstat of the
    // full path would follow.
    if (::lstat(at.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
      return base::fail(base::ErrorKind::NotFound, std::string(kNoUpload));
    bool last = i + 1 == parts.size();
    if (!last && !S_ISDIR(st.st_mode))
      return base::fail(base::ErrorKind::NotFound, std::string(kNoUpload));
    if (last && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
      return base::fail(base::ErrorKind::NotFound, std::string(kNoUpload));
  }
  // The added slash keeps a sibling such as "/data/up2" from matching the root "/data/up".
  if (!at.starts_with(root + "/"))
    return base::fail(base::ErrorKind::NotFound, std::string(kNoUpload));
  // There is at least one part here, so `st` describes the last one.
  return Resolved{at, S_ISDIR(st.st_mode)};
}

base::Result<Listing> Service::List(const std::string& dir) const {
  Listing l;
  l.root = base::clean_path(o_.Dir);
  l.dir = dir.ends_with("/") ? dir.substr(0, dir.size() - 1) : dir;
  l.keepDays = KeepDays();
  // Usage walks the whole tree, so only the top listing pays for it.
  if (l.dir.empty()) l.usage = GetUsage();
  auto at = resolve(dir);
  if (!at) {
    // A folder that does not exist yet is an empty listing, not an error; the root, keep days and
    // usage are already filled in.
    if (l.dir.empty() && at.error().is(base::ErrorKind::NotFound)) return l;
    return base::fail(at.error());
  }
  if (!at->dir) return base::fail(base::ErrorKind::NotFound, std::string(kNoUpload));
  DIR* d = ::opendir(at->path.c_str());
  if (!d) return base::fail(base::ErrorKind::NotFound, std::string(kNoUpload));
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.starts_with(".")) continue;
    std::string path = base::join(at->path, name);
    struct stat st;
    // An entry can vanish between readdir and lstat; it is left out and the listing goes on.
    if (::lstat(path.c_str(), &st) != 0) continue;
    Entry en;
    en.name = name;
    en.modified = millis(st);
    if (S_ISDIR(st.st_mode)) {
      en.kind = "dir";
      en.items = visibleCount(path);
    } else if (S_ISREG(st.st_mode)) {
      en.kind = "file";
      en.size = st.st_size;
      en.type = TypeOf(name);
    } else {
      continue;
    }
    l.entries.push_back(std::move(en));
  }
  ::closedir(d);
  // Folders come first with names descending, so of two dated names the later is on top. Files
  // follow, newest first, with equal times settled by name.
  std::stable_sort(l.entries.begin(), l.entries.end(), [](const Entry& a, const Entry& b) {
    if (a.kind != b.kind) return a.kind == "dir";
    if (a.kind == "dir") return a.name > b.name;
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.name < b.name;
  });
  // Cutting after the sort means that the tail is lost, which is the oldest files as long as the
  // folders alone do not fill the limit.
  if (l.entries.size() > kMaxEntries) {
    l.entries.resize(kMaxEntries);
    l.truncated = true;
  }
  return l;
}

Usage Service::GetUsage() const {
  Usage u;
  u.floor = o_.Floor;
  // A std::function because the lambda calls itself. It returns false to stop the whole walk, and
  // each level still closes its own directory on the way out. An unreadable folder returns true
  // and is simply not counted.
  std::function<bool(const std::string&)> walk = [&](const std::string& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return true;
    bool go = true;
    while (go) {
      dirent* e = ::readdir(d);
      if (!e) break;
      std::string name = e->d_name;
      // Unlike a listing, this counts hidden files, since they take up space too. Partial uploads
      // are left out.
      if (name == "." || name == ".." || IsPartial(name)) continue;
      std::string path = base::join(folder, name);
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        go = walk(path);
      } else if (S_ISREG(st.st_mode)) {
        // File number 100001 is not added; it marks the total as a lower bound and ends the walk.
        if (u.files >= kMaxCounted) {
          u.bytesAtLeast = true;
          go = false;
          break;
        }
        u.bytes += st.st_size;
        u.files++;
      }
    }
    ::closedir(d);
    return go;
  };
  walk(o_.Dir);
  if (auto s = space()) {
    u.diskFree = s->free;
    u.diskTotal = s->total;
  }
  return u;
}

void Service::list(api::ResponseWriter& w, api::Request& r) {
  auto l = List(r.query.get("dir"));
  if (!l) {
    refuse(w, errStatus(l.error()), l.error().text());
  } else {
    answer(w, 200, toJSON(*l));
  }
}

void Service::serveFile(api::ResponseWriter& w, api::Request& r) {
  auto at = resolve(r.query.get("path"));
  // A folder gets the same answer as a missing file.
  if (at && at->dir) at = base::fail(base::ErrorKind::NotFound, std::string(kNoUpload));
  if (!at) return refuse(w, errStatus(at.error()), at.error().text());
  // The file may have changed since resolve looked at it. O_NOFOLLOW fails if the last name is now
  // a link, O_NONBLOCK keeps a FIFO from holding up the open, and fstat then checks the very file
  // that was opened.
  int fd = ::open(at->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  struct stat st;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) return refuse(w, 404, std::string(kNoUpload));
  // The check is optional and sees the opened file's stat. It runs before any header is set, and
  // the descriptor has to be closed by hand on this path.
  if (o_.Withheld && o_.Withheld(at->path, st)) {
    ::close(fd);
    return refuse(w, 403, std::string(kSecret));
  }
  auto& h = w.header();
  // nosniff holds the browser to the stated type, and the sandbox policy denies scripts and the
  // site's origin to an uploaded page shown inline.
  h.set("x-content-type-options", "nosniff");
  h.set("content-security-policy", "sandbox");
  h.set("cache-control", "no-store");
  std::string name = base::basename(at->path);
  std::string shown = inlineType(TypeOf(name));
  // Showing needs both the request and a type that inlineType accepts; otherwise the file goes out
  // as a download with a neutral type.
  if (r.query.get("inline") == "1" && !shown.empty()) {
    h.set("content-type", shown);
    h.set("content-disposition", disposition("inline", name));
  } else {
    h.set("content-type", "application/octet-stream");
    h.set("content-disposition", disposition("attachment", name));
  }
  api::ServeContent(w, r, fd, st.st_size, st.st_mtim.tv_sec);
}

void Service::remove(api::ResponseWriter& w, api::Request& r) {
  std::string path = r.query.get("path");
  // Must come before resolve, which maps an empty path to the root, and remove_all would then
  // delete the entire folder. A path made only of slashes is caught here as well.
  size_t b = path.find_first_not_of('/');
  if (b == std::string::npos || path.substr(b, path.find_last_not_of('/') - b + 1).empty())
    return refuse(w, 400, "the uploads folder itself is not removed");
  auto at = resolve(path);
  if (!at) return refuse(w, errStatus(at.error()), at.error().text());
  if (auto s = base::remove_all(at->path); !s) return refuse(w, 500, s.error().text());
  api::writeOk(w, {"cache-control", "no-store"});
}

// Without a body this only reports the current setting and usage; with one it saves first and then
// reports.
void Service::keep(api::ResponseWriter& w, const base::wire::UploadKeepAsk* asked) {
  if (asked) {
    int64_t days = asked->keepDays;
    // The range is checked before narrowing to int, so a huge number cannot wrap into a valid one:
    // 4000 becomes -1. SaveKeep has the last word, and its failure is answered with 400.
    int value = days < -1 || days > 3651 ? -1 : static_cast<int>(days);
    if (auto s = SaveKeep(o_.Settings, value); !s) return refuse(w, 400, s.error().text());
    // Pruning before the answer lets the reported usage reflect the new keep days.
    pruneNow(o_.Now());
  }
  answer(w, 200, base::records::write(base::wire::UploadKeep{KeepDays(), GetUsage()}));
}

}  // namespace qv::upload
