#include "qv/cli/cli.h"

#include <algorithm>
#include <cstdio>

namespace qv::cli {

int Run(const std::string& version, const std::vector<std::string>& args) {
  auto has = [&](const char* flag) { return std::find(args.begin(), args.end(), flag) != args.end(); };
  if (has("--version") || has("-v")) {
    std::printf("%s\n", version.c_str());
    return 0;
  }
  std::string verb;
  for (auto& a : args) {
    if (!a.empty() && a[0] == '-') continue;
    verb = a;
    break;
  }
  if (verb == "version") {
    std::printf("%s\n", version.c_str());
    return 0;
  }
  if (verb.empty()) {
    std::fputs("  starting a share from the command line is not built yet\n", stderr);
  } else {
    std::fprintf(stderr, "  qv %s is not built yet\n", verb.c_str());
  }
  return 1;
}

}  // namespace qv::cli
