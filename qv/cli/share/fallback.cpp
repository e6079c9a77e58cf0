#include "qv/cli/share/fallback.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qv/cli/out.h"
#include "qv/cli/share/kept.h"
#include "qv/cli/verbs.h"

namespace qv::cli {

namespace {

// The makers' built-in download address (install.sh lives there).
constexpr const char* kDownloadBase = "https://get.quorvel.example";

}  // namespace

void fallBack(const base::Error& error, const std::vector<std::string>& args) {
  std::fflush(stdout);
  const Palette& c = colours(stderr);
  std::fprintf(stderr, "%s  qv %s cannot serve on this machine: %s%s\n", c.yellow,
               Version().c_str(), error.text().c_str(), c.reset);
  if (const char* from = std::getenv("QV_FALLBACK_FROM"); from && *from) {
    std::fprintf(stderr, "  (started in place of %s, which failed too)\n", from);
    throw Exit{1};
  }
  Kept kept = previousWorking(Version());
  if (kept.path.empty()) {
    std::fprintf(stderr,
                 "  no earlier version that works here is kept to fall back to. Reinstall the "
                 "last one that worked:\n    curl -fsSL %s/install.sh | sh\n",
                 kDownloadBase);
    throw Exit{1};
  }
  std::fprintf(stderr, "%s  starting qv %s, kept from before, in its place%s\n", c.dim,
               kept.version.c_str(), c.reset);
  std::fflush(nullptr);
  ::setenv("QV_FALLBACK_FROM", Version().c_str(), 1);
  std::vector<char*> argv;
  argv.push_back(kept.path.data());
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(kept.path.c_str(), argv.data());
  int err = errno;
  ::unsetenv("QV_FALLBACK_FROM");
  std::fprintf(stderr, "  could not run %s: %s\n", kept.path.c_str(), std::strerror(err));
  throw Exit{1};
}

}  // namespace qv::cli
