#include "qv/agent/share.h"

#include <cstdio>

namespace qv::agent {

namespace {
std::string g_version = "dev";
}

void SetVersion(const std::string& version) { g_version = version; }
const std::string& Version() { return g_version; }

int Run(const std::vector<std::string>&) {
  std::fputs("the share process is not built yet\n", stderr);
  return 1;
}

}  // namespace qv::agent
