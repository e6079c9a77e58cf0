#include "desktop/ui/file_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"
#include "desktop/ui/app.h"

namespace desktop::ui {

namespace {

int64_t mtime_ns(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// The whole file, when it is a regular one of at most `limit` bytes. Opened
// without blocking, so that a pipe under a picture's name never stalls the
// UI thread.
base::Result<std::string> read_picture_file(const std::string& path, int64_t limit) {
  auto fail = [&](base::Error why) {
    return std::unexpected(base::Error("reading " + path, std::move(why)));
  };
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return fail(base::sys_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(base::sys_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(base::Error("not a file"));
  if (st.st_size > limit)
    return fail(base::Error("larger than " + std::to_string(limit >> 20) + " MiB"));
  std::string bytes;
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(base::sys_error(errno));
    if (n == 0) break;  // cut short while read: what is there
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

base::Result<std::shared_ptr<const Image>> FileImages::get(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(base::Error("reading " + path, base::sys_error(errno)));
  Stamp stamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
              static_cast<int64_t>(st.st_size), mtime_ns(st)};
  if (auto it = entries_.find(path); it != entries_.end()) {
    uses_.splice(uses_.begin(), uses_, it->second.use);
    if (it->second.stamp == stamp) return it->second.image;
    it->second.stamp = stamp;
    auto bytes = read_picture_file(path, kMaxBytes);
    it->second.image =
        bytes ? Image::decode(*bytes)
              : base::Result<std::shared_ptr<const Image>>(std::unexpected(bytes.error()));
    return it->second.image;
  }
  auto bytes = read_picture_file(path, kMaxBytes);
  base::Result<std::shared_ptr<const Image>> image =
      bytes ? Image::decode(*bytes)
            : base::Result<std::shared_ptr<const Image>>(std::unexpected(bytes.error()));
  uses_.push_front(path);
  entries_.emplace(path, Entry{stamp, image, uses_.begin()});
  while (entries_.size() > kKept) {
    entries_.erase(uses_.back());
    uses_.pop_back();
  }
  return image;
}

FileImages& file_images(App& app) {
  if (!app.has_global<FileImages>()) app.set_global(FileImages{});
  return app.global<FileImages>();
}

}  // namespace desktop::ui
