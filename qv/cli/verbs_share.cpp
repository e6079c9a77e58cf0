// Share this terminal: ls, attach, exit, restart, and the hidden verbs that
// hand over and keep a share.
#include "qv/cli/out.h"
#include "qv/cli/verbs.h"

namespace qv::cli {

int restartShare(const Args&) {
  return notBuilt("restart");
}
int restartNow(const Args&) {
  return notBuilt("__restart");
}
int handover(const Args&) {
  return notBuilt("__handover");
}
int keepalive(const Args&) {
  return notBuilt("__keepalive");
}
int serviceCommand(const Args&) {
  return notBuilt("service");
}

}  // namespace qv::cli
