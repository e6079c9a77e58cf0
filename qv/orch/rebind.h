// Binding a run's members to the panes that hold them now.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "qv/orch/adopter.h"

namespace qv::orch {

using Runner =
    std::function<base::Result<std::string>(const base::Context&, const std::vector<std::string>&)>;

// One pane of the running multiplexer as rebinding sees it.
struct LivePane {
  std::string ID, Key, Run, Role, Parent, InRun, Place;
};

// "<server pid>:<its start time>".
std::string ServerID(int64_t pid, int64_t start);
std::map<std::string, LivePane> parseLive(std::string_view listing);

// Finds the panes of the run's coordinator and local workers by key, old
// id (same server) or a place only one pane has; rewrites the record's pane
// fields and puts the run's options back on panes that lost them.
base::Status RebindRun(const base::Context& ctx, const Runner& tmux, const std::string& server,
                       const std::string& id);

// The id of the multiplexer server the runner reaches, "" when it cannot
// be read.
std::string CurrentServer(const base::Context& ctx, const Runner& tmux);

// Every run with a member still taken to be live, newest first, rebound
// to the server running now: after its panes were set up again (a new
// server) or lost their options. A newer run tags a pane first, so that an
// older run that named the same key finds it taken. The runs rebound.
std::vector<std::string> RebindAll(const base::Context& ctx, const Runner& tmux);

}  // namespace qv::orch
