#include "qv/diskfree/diskfree.h"

#include <sys/statvfs.h>

#include <cerrno>

namespace qv::diskfree {

base::Result<Space> Of(const std::string& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return base::fail(base::sys_error(errno, folder));
  return Space{static_cast<uint64_t>(st.f_bavail) * st.f_frsize,
               static_cast<uint64_t>(st.f_blocks) * st.f_frsize};
}

}  // namespace qv::diskfree
