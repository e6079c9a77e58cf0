#include "qv/agent/session_start.h"

#include <memory>
#include <thread>

namespace qv::agent {

SessionStart startSession(std::function<base::Status()> create) {
  auto promise = std::make_shared<std::promise<base::Status>>();
  SessionStart s{promise->get_future().share(), {}};
  s.task = std::jthread([promise, create = std::move(create)] { promise->set_value(create()); });
  return s;
}

}  // namespace qv::agent
