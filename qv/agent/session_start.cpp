#include "qv/agent/session_start.h"

#include <memory>
#include <thread>

#include "base/fs.h"
#include "qv/home/home.h"

namespace qv::agent {

std::string SnapshotDir() { return base::join(home::Dir(), "snapshots"); }

std::shared_future<base::Status> startSession(std::function<base::Status()> create) {
  auto promise = std::make_shared<std::promise<base::Status>>();
  std::shared_future<base::Status> result = promise->get_future().share();
  // Detached: a creation that outlasts the caller's wait dies with the process.
  std::thread([promise, create = std::move(create)] { promise->set_value(create()); }).detach();
  return result;
}

}  // namespace qv::agent
