// The relay client: a websocket out to the relay, the public address it
// answers with, and a yamux server session over that websocket whose every
// stream is one incoming connection, piped to the share's port.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"
#include "qv/relay/config.h"

namespace qv::relay {

// Connects once and gives the public address.
base::Result<std::string> Check(const std::string& server, const std::string& token);

// What a Run may be told besides its arguments: the session's timings
// (tests shorten them).
struct RunOptions {
  std::chrono::milliseconds handshake{20000};
  std::chrono::milliseconds keepAliveInterval{15000};
  std::chrono::milliseconds writeTimeout{10000};
  std::chrono::milliseconds dialLocal{5000};
};

// Serves until the link ends, then gives why; it never ends without one.
// `out` gets the "relay url: " line.
base::Error Run(const std::string& server, const std::string& token, const std::string& to,
                const std::function<void(const std::string&)>& out, const RunOptions& how = {});

}  // namespace qv::relay
