#include "qv/cli/ago.h"

#include "base/clock.h"

namespace qv::cli {

namespace {
int64_t rounded(int64_t n, int64_t unit) {
  return (n + unit / 2) / unit;
}
}  // namespace

std::string ago(int64_t unix_ms, int64_t now_ms) {
  int64_t secs = rounded(now_ms - unix_ms < 0 ? 0 : now_ms - unix_ms, 1000);
  if (secs < 60) return std::to_string(secs) + "s ago";
  if (secs < 3600) return std::to_string(rounded(secs, 60)) + "m ago";
  if (secs >= 86400) return std::to_string(rounded(secs, 86400)) + "d ago";
  return std::to_string(rounded(secs, 3600)) + "h ago";
}

std::string ago(int64_t unix_ms) {
  return ago(unix_ms, base::now_ms());
}

}  // namespace qv::cli
