/*
 * Ties the marker's removal to the object's lifetime and, through a path kept in static storage,
 * to the signals that would skip its destructor.
 */
#include "qv/cli/orch/worker/waiting_mark.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "qv/orch/inbox.h"

namespace qv::cli {

namespace {

// The marker's path for the signal handler, which may only unlink.
char gMarker[4096];

void dropMarkerAndDie(int sig) {
  // The default action is then restored and the signal raised again, so the process still ends by
  // that signal.
  if (gMarker[0]) ::unlink(gMarker);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

WaitingMark::WaitingMark(const std::string& pane) : release_(orch::Waiting(pane)) {
  const std::string file = orch::waitFile(pane);
  // A longer path gets no handlers; only the destructor then removes the marker.
  if (file.size() < sizeof gMarker) {
    std::memcpy(gMarker, file.c_str(), file.size() + 1);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, dropMarkerAndDie);
  }
}

WaitingMark::~WaitingMark() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
  gMarker[0] = '\0';
  if (release_) release_();
}

}  // namespace qv::cli
