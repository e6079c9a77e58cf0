#include "base/error.h"

#include <cstring>

namespace base {

std::string errno_text(int err) {
  char buf[256];
  // GNU strerror_r returns the message, which may not live in buf.
  return ::strerror_r(err, buf, sizeof buf);
}

Error sys_error(int err, std::string_view context) {
  if (context.empty()) return Error(errno_text(err));
  return Error(std::string(context) + ": " + errno_text(err));
}

}  // namespace base
