#include "qv/agent/on_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/fs.h"
#include "qv/home/home.h"

namespace qv::agent {

std::string PathWith(std::string_view path, std::string_view dir) {
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find(':', at);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(at, end - at) == dir) return std::string(path);
    at = end + 1;
  }
  if (path.empty()) return std::string(dir);
  return std::string(dir) + ":" + std::string(path);
}

base::Status LinkAsQv(const std::string& folder, const std::string& exe) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (auto made = base::make_dirs(folder, 0700); !made) return made;
  } else if (!S_ISDIR(st.st_mode)) {
    return base::fail(folder + " is not a folder");
  }
  const std::string link = base::join(folder, "qv");
  char buf[PATH_MAX];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n > 0 && std::string_view(buf, static_cast<size_t>(n)) == exe) return {};
  // A new link beside the old one, renamed over it: the name never dangles.
  const std::string fresh = base::join(folder, ".qv." + std::to_string(::getpid()));
  (void)::unlink(fresh.c_str());
  if (::symlink(exe.c_str(), fresh.c_str()) != 0)
    return base::fail(base::sys_error(errno, "symlink " + fresh));
  if (::rename(fresh.c_str(), link.c_str()) != 0) {
    int err = errno;
    (void)::unlink(fresh.c_str());
    return base::fail(base::sys_error(err, "rename " + fresh));
  }
  return {};
}

std::string PutSelfOnPath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string exe(buf, static_cast<size_t>(n));
  // Rebuilt while it runs: the same path holds the new build.
  constexpr std::string_view kDeleted = " (deleted)";
  if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
  const std::string folder = base::join(home::Dir(), "path");
  if (!home::EnsurePrivate() || !LinkAsQv(folder, exe)) return {};
  const char* path = std::getenv("PATH");
  ::setenv("PATH", PathWith(path ? path : "", folder).c_str(), 1);
  return folder;
}

}  // namespace qv::agent
