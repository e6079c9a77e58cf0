// One run of this machine's qv for a verb the desktop asks of it: hidden,
// without the multiplexer's variables (qv would take itself for a pane's
// program), ended with its process group at its time limit.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "desktop/core/local/orch_history.h"

namespace desktop::core {

struct QvOutput {
  std::string out;
  std::string err;
  std::optional<int> exit_code;  // none when a signal ended it
};

// qv with `args`, under the PATH read with it. A non-zero exit is no failure
// here; fails with "could not run qv: {}" when it does not start and "qv did
// not finish in {} s" at the limit.
boost::asio::awaitable<base::Result<QvOutput>> run_qv_command(QvProgram qv,
                                                              std::vector<std::string> args,
                                                              std::chrono::seconds limit);

}  // namespace desktop::core
