#include "qv/agent/session_start.h"

#include <memory>
#include <thread>

#include "base/fs.h"
#include "qv/home/home.h"

namespace qv::agent {

std::string SnapshotDir() {
  return base::join(home::Dir(), "snapshots");
}

SessionStart startSession(std::function<base::Status()> create) {
  auto promise = std::make_shared<std::promise<base::Status>>();
  SessionStart s{promise->get_future().share(), {}};
  s.task = std::jthread([promise, create = std::move(create)] { promise->set_value(create()); });
  return s;
}

}  // namespace qv::agent
