#include "qv/mux/none.h"

#include "qv/mux/exec.h"
#include "qv/mux/tmux.h"

namespace qv::mux {

bool None::Available() const {
  return installed(command_);
}

std::vector<SessionInfo> None::ListSessions(const Context&) const {
  SessionInfo s;
  s.name = session_.empty() ? "default" : session_;
  s.windows = 1;
  s.currentWindow = command_;
  std::tie(s.icon, s.command) = resolve(command_, "");
  return {s};
}

}  // namespace qv::mux
