// A share that answers, for the window to fill itself from: the running one
// when agent.json names a share that answers; else, while another start is
// under way (the starting marker is fresh), the one that start brings up;
// else the newest qv, started hidden without arguments, and the share it
// leaves behind.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "base/error.h"
#include "desktop/core/local/local.h"
#include "desktop/core/net/status.h"

namespace desktop::core {

struct LocalShareTimings {
  std::chrono::milliseconds marker_age{90000};  // a younger marker: a start is under way
  std::chrono::milliseconds marker_pause{500};  // between probes while it is
  std::chrono::milliseconds child_limit{120000};
  int probes_after_exit = 40;
  std::chrono::milliseconds probe_pause{250};
};

// One attempt; status lines go to `status` as it works.
boost::asio::awaitable<base::Result<LocalShare>> ensure_local_share(
    std::optional<StatusSender> status);
boost::asio::awaitable<base::Result<LocalShare>> ensure_local_share(
    std::optional<StatusSender> status, QvPlaces places, LocalShareTimings timings);

// A problem with the qv inside the app (the copy beside the program `exe`):
// its SHA-256 digest is not `recorded`, the one the build wrote down. None
// when it matches, when the app carries no qv, or when the build recorded
// no digest.
std::optional<std::string> app_qv_digest_problem(const std::string& exe,
                                                 const std::string& recorded);
// The digest the program's build recorded for the qv it carries (set once
// at start-up, before any window), and the check above for this process's
// program against it, on the network runtime.
void record_app_qv_digest(std::string digest);
boost::asio::awaitable<std::optional<std::string>> app_qv_check();

// The last `n` lines of a child's output (standard output, then standard
// error), carriage returns at line ends dropped.
std::string last_lines(const std::string& out, const std::string& err, size_t n);

}  // namespace desktop::core
