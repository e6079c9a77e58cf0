// Checks and parsing of what a client sends before and at the start of a
// terminal connection. No network code here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace termd {

// The percent-decoded values of every `arg` key of a request target's query,
// in order. Fails on a malformed escape.
base::Result<std::vector<std::string>> url_args(std::string_view target);

// The path of a request target (without the query).
std::string_view target_path(std::string_view target);

// The origins that count as this server's own, for a listening address and port.
std::vector<std::string> own_origins(const std::string& address, int port);

// True when the Origin header names one of the own origins (scheme and host
// compared without regard to case).
bool origin_allowed(std::string_view origin, const std::vector<std::string>& own);

// True when a Sec-WebSocket-Protocol header offers the given subprotocol.
bool offers_subprotocol(std::string_view header, std::string_view protocol);

struct Size {
  int columns = 80;
  int rows = 24;
};

// A terminal size from a JSON object with "columns" and "rows"; nothing when
// either is missing or not a whole number from 1 to 10000.
std::optional<Size> parse_size(std::string_view json);

struct Hello {
  std::string token;
  Size size;
};

// The client's first message. The token is required; a missing or bad size
// falls back to 80 by 24.
base::Result<Hello> parse_hello(std::string_view json);

}  // namespace termd
