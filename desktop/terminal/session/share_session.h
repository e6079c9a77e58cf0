// The I/O task of a pane that shows a qv session: it asks the pane's
// connector for the machine's share client, runs one terminal socket
// connection after another, and turns every outcome into the session's
// status: retries with a growing delay, a refreshed key after a refused one,
// gives up at the ninth failure in a row, and waits for Restart after the
// session ended or the loop gave up. It ends only when the pane goes away.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "desktop/core/share/api.h"
#include "desktop/terminal/session/session.h"

namespace desktop::terminal {

// Given whether a refreshed key is wanted, a task that yields the machine's
// share client or fails with a text the pane shows.
using Connector =
    std::function<boost::asio::awaitable<base::Result<core::ShareClient>>(bool refresh)>;

struct CloseVerdict {
  enum class Kind { Over, NoPty, Unexpected };
  Kind kind = Kind::Unexpected;
  std::string message;
  friend bool operator==(const CloseVerdict&, const CloseVerdict&) = default;
};
CloseVerdict close_reason_text(uint16_t code, std::string_view reason);

// This machine's connector: <home>/agent.json read afresh on every call,
// the loopback client with its token; "qv is not running on this machine"
// without a record. (Another machine's connector asks the control plane.)
Connector local_machine_connector();

// The wait before attempt n (1 to 8): 400, 800, 1600, 3200, 6400, 8000 ms...
std::chrono::milliseconds retry_delay(uint32_t attempt);

struct ShareLoopOptions {
  // Multiplies every wait of the loop and the socket (tests shorten them).
  double time_scale = 1.0;
};

// Starts the task, detached, on the network runtime.
void start_share_session(std::string session, std::string client_id, Connector connector,
                         std::shared_ptr<SharedTerm> term, std::shared_ptr<SessionShared> shared,
                         ShareLoopOptions options = {});

}  // namespace desktop::terminal
