// The share's orchestration service: built only where the multiplexer keeps
// pane options, over the watcher's runner and its view of the panes.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "qv/mux/mux.h"
#include "qv/orch/adopter.h"
#include "qv/watch/service.h"

namespace qv::agent {

struct OrchService {
  std::shared_ptr<orch::Adopter> adopter;  // empty: no orchestration here
  std::string off;                         // why not, for the log
  std::string noWorkers;                   // the version answer's note, when there is one
};

OrchService buildOrch(const mux::Multiplexer& m, const std::shared_ptr<watch::Service>& watcher);

// Types a line into a pane's coding agent and presses Enter: 200 once typed,
// with "delivered" "unknown" (nothing here watches the agent take it), 409
// {"error": "refused", "reason"} when nothing was typed ("no-agent",
// "gone", "sending": another text is being typed into it), 400 for a bad
// pane or an empty text.
class PaneTyping {
 public:
  explicit PaneTyping(std::shared_ptr<watch::Service> watcher) : watcher_(std::move(watcher)) {}
  std::pair<int, nlohmann::json> Deliver(const base::Context& ctx, const std::string& pane,
                                         const std::string& text);

 private:
  std::shared_ptr<watch::Service> watcher_;
  std::mutex mu_;
  std::set<std::string> typing_;
};

}  // namespace qv::agent
