// The outbox: texts that local programs drop into <home>/outbox (with an
// optional "<name>.json" sidecar) become documents while the share runs;
// files that can never be kept go to rejected/ with their sidecars.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "base/clock.h"
#include "base/dir_watch.h"
#include "base/fs.h"
#include "base/record.h"
#include "base/wire/docs.h"
#include "qv/docs/service.h"
#include "qv/files/files.h"

namespace qv::docs {

namespace {

constexpr size_t kSidecar = 16'384;
// The outbox's pass while nothing waits in a watched folder, and how long a
// notice's burst settles before the pass it asks for.
constexpr auto kOutboxRest = std::chrono::minutes(1);
constexpr auto kOutboxSettle = std::chrono::milliseconds(100);

using Sidecar = base::wire::DocSidecar;

Sidecar readSidecar(const std::string& path) {
  auto bytes = readRegular(path, kSidecar);
  if (!bytes) return {};
  return base::records::read<Sidecar>(nlohmann::json::parse(*bytes, nullptr, false))
      .value_or(Sidecar{});
}

int64_t mtimeMs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// Renames without replacing what is there; false when the target exists.
bool renameFresh(const std::string& from, const std::string& to, int& err) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  err = errno;
  return false;
}

}  // namespace

bool Service::reject(const std::string& path, const std::string& reason) {
  std::string dir = base::join(o_.Outbox, "rejected");
  (void)base::make_dirs(dir, 0700);
  std::string name = base::basename(path);
  std::string_view ext = extensionOf(name);
  std::string stem = name.substr(0, name.size() - ext.size());
  // A free name: an earlier rejected file of the same name stays as it was.
  std::string target;
  for (int n = 1;; ++n) {
    std::string candidate =
        n == 1 ? name : stem + " (" + std::to_string(n) + ")" + std::string(ext);
    target = base::join(dir, candidate);
    int err = 0;
    if (renameFresh(path, target, err)) break;
    if (err != EEXIST || n >= 1000) return false;  // stays; the same rule next pass
  }
  ::rename((path + ".json").c_str(), (target + ".json").c_str());
  logf("  qv doc: " + name + " moved to " + dir + ": " + reason);
  return true;
}

namespace {

std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<std::string> OutboxWaiting(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& name : entriesOf(dir)) {
    if (name.starts_with('.') || name.ends_with(".json") || !TextName(name)) continue;
    std::string path = base::join(dir, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    Sidecar side = readSidecar(path + ".json");
    out.push_back(!side.title.empty() ? side.title : !side.name.empty() ? side.name : name);
  }
  return out;
}

int Service::TakeOutbox(const base::Context& ctx) {
  return takeOutbox(ctx, nullptr);
}

int Service::takeOutbox(const base::Context& ctx, bool* waits) {
  std::vector<std::string> names = entriesOf(o_.Outbox);
  int taken = 0;
  auto later = [&] {
    if (waits) *waits = true;
  };
  for (auto& name : names) {
    if (name.starts_with('.') || name.ends_with(".json")) continue;
    std::string path = base::join(o_.Outbox, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    std::string identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
                           std::to_string(mtimeMs(st)) + ":" + std::to_string(st.st_size);
    if (stuck_.contains(identity)) continue;
    if (!S_ISREG(st.st_mode) || !TextName(name)) {
      reject(path, "not a .md or .txt file");
      continue;
    }
    if (base::now_ms() - mtimeMs(st) < 1000) {  // may still be written
      later();
      continue;
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxText) {
      reject(path, std::string(kTooLarge));
      continue;
    }
    struct stat held {};
    auto text = readRegular(path, kMaxText, "", &held);
    // What no route would hand out does not become a document either.
    if (text && withheldFile(o_, path, name, held)) {
      reject(path, std::string(files::kSecret));
      continue;
    }
    if (!text) {
      later();
      continue;
    }
    Sidecar side = readSidecar(path + ".json");
    NewDoc d;
    d.title = side.title;
    d.content = std::move(*text);
    // The name the document keeps (and its note is called by): the one the
    // writer says it had, else the entry's unless that is only a stamp.
    std::string given(lastElement(side.name));
    d.name = TextName(given) ? given : OutboxNamed(name) ? "" : name;
    d.source = "outbox";
    d.paneId = side.paneId;
    d.session = side.session;
    d.agent = cleanWord(side.agent);
    if (CleanFolder(side.folder) && !hasBidiControl(side.folder)) d.folder = side.folder;
    auto added = add(ctx, false, std::move(d));
    if (!added) {
      const base::Error& e = added.error();
      if (e.is(base::ErrorKind::Empty) || e.is(base::ErrorKind::NotText) ||
          e.is(base::ErrorKind::TooLarge)) {
        reject(path, e.text());
      } else {
        logf("  qv doc: could not keep " + name + ": " + e.text());
        later();
      }
      continue;
    }
    ++taken;
    int err = o_.RemoveFile ? o_.RemoveFile(path) : (::unlink(path.c_str()) == 0 ? 0 : errno);
    if (err != 0 && err != ENOENT) {
      // Left in place it would be kept again at every pass.
      if (!reject(path, "kept, but could not be removed")) {
        stuck_.insert(identity);
        logf("  qv doc: kept " + name + " but could not remove it: " + base::errno_text(err));
      }
    }
    ::unlink((path + ".json").c_str());
  }
  return taken;
}

void Service::RunOutbox(std::stop_token stop, std::chrono::milliseconds interval) {
  if (o_.Outbox.empty()) return;
  (void)base::make_dirs(o_.Outbox, 0700);
  // A text dropped in the folder tells of itself: a pass comes at a notice,
  // every `interval` while a text waits (still being written, or not kept
  // yet) or while the folder cannot be watched, and a minute after the last
  // all the same. A burst of notices (a text written in pieces) settles
  // first.
  base::DirWatch watch;
  std::stop_callback onStop(stop, [&watch] { watch.Interrupt(); });
  std::mutex mu;
  std::condition_variable_any cv;
  while (!stop.stop_requested()) {
    watch.Watch({o_.Outbox});
    (void)watch.Poll();  // what came before this pass, the pass sees
    bool waits = false;
    takeOutbox(base::Background(), &waits);
    const bool rest = watch.Watching(o_.Outbox) && !waits;
    if (watch.Wait(rest ? std::max<std::chrono::milliseconds>(interval, kOutboxRest) : interval)) {
      std::unique_lock lock(mu);
      cv.wait_for(lock, stop, kOutboxSettle, [] { return false; });
    }
  }
}

}  // namespace qv::docs
