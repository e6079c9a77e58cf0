// Share this terminal: start, url, ls, attach, exit, restart, and the hidden
// verbs that launch, hand over and keep a share.
#include "qv/cli/out.h"
#include "qv/cli/verbs.h"

namespace qv::cli {

int start(const Args&) {
  std::fputs("  starting a share from the command line is not built yet\n", stderr);
  return 1;
}

int printURL(const Args&) { return notBuilt("url"); }
int restartShare(const Args&) { return notBuilt("restart"); }
int restartNow(const Args&) { return notBuilt("__restart"); }
int handover(const Args&) { return notBuilt("__handover"); }
int keepalive(const Args&) { return notBuilt("__keepalive"); }
int preflightCommand(const Args&) { return notBuilt("__preflight"); }
int serviceCommand(const Args&) { return notBuilt("service"); }
int restoreCommand(const Args&) { return notBuilt("restore"); }

}  // namespace qv::cli
