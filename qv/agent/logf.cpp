#include "qv/agent/logf.h"

#include <cstdio>
#include <ctime>

namespace qv::agent {

void logf(const std::string& line) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::fprintf(stderr, "%s%s\n", stamp, line.c_str());
}

}  // namespace qv::agent
