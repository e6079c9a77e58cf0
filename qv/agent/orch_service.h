// The share's orchestration service: built only where the multiplexer keeps
// pane options, over the watcher's runner and its view of the panes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "qv/chat/service.h"
#include "qv/mux/mux.h"
#include "qv/orch/adopter.h"
#include "qv/watch/service.h"

namespace qv::agent {

struct OrchService {
  std::shared_ptr<orch::Adopter> adopter;  // empty: no orchestration here
  std::string off;                         // why not, for the log
  std::string noWorkers;                   // the version answer's note, when there is one
};

// How the service reaches the account's other machines: this machine's
// slug, one call to another machine's share, and a machine's display name.
struct OrchReach {
  std::function<std::string()> Self;
  std::function<std::tuple<int, std::string, base::Error>(
      const base::Context&, const std::string& machine, const std::string& method,
      const std::string& path, const std::optional<nlohmann::json>& body)>
      Remote;  // absent: no other machine is reached
  std::function<std::string(const std::string&)> MachineName;
};

// Texts typed into panes, and what an agent last asked, come from the chat
// service, which confirms that the agent took them.
OrchService buildOrch(const mux::Multiplexer& m, const std::shared_ptr<watch::Service>& watcher,
                      const std::shared_ptr<chat::Service>& chat, const OrchReach& reach = {});

}  // namespace qv::agent
