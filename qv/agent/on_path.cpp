#include "qv/agent/on_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/fs.h"
#include "qv/home/home.h"
#include "qv/proc/proc.h"

namespace qv::agent {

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
  // Rebuilt while it runs, the same path holds the new build.
  const std::string exe = proc::Exe(::getpid());
  if (exe.empty()) return {};
  const std::string folder = base::join(home::Dir(), "path");
  if (!home::EnsurePrivate() || !LinkAsQv(folder, exe)) return {};
  const char* path = std::getenv("PATH");
  ::setenv("PATH", base::path_with(path ? path : "", folder).c_str(), 1);
  return folder;
}

}  // namespace qv::agent
