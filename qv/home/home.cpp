#include "qv/home/home.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/fs.h"

namespace qv::home {

namespace {

std::string profile() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return pw->pw_dir;
  return {};
}

#ifdef QV_CONFINE_HOME
// A test build keeps a process that was not given a home away from the user's.
std::string confined(const std::string& seen_profile) {
  static const std::string start_profile = seen_profile;
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string base_dir = tmp && *tmp ? tmp : "/tmp";
    std::string tmpl = base_dir + "/qv-test-home-XXXXXX";
    if (::mkdtemp(tmpl.data())) return tmpl;
    return base_dir + "/qv-test-home";
  }();
  return seen_profile == start_profile ? dir : std::string();
}
#endif

}  // namespace

std::string Dir() {
  if (const char* v = std::getenv("QUORVEL_HOME"); v && *v) return v;
  std::string p = profile();
#ifdef QV_CONFINE_HOME
  if (std::string c = confined(p); !c.empty()) return c;
#endif
  if (p.empty()) return ".quorvel";
  return base::join(p, ".quorvel");
}

base::Status EnsurePrivate() {
  std::string dir = Dir();
  if (auto r = base::make_dirs(dir, 0700); !r) return r;
  if (::chmod(dir.c_str(), 0700) != 0) return base::fail(base::sys_error(errno, "chmod " + dir));
  return {};
}

}  // namespace qv::home
