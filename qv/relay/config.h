// The relay record <home>/relay.json: the relay's address as the user gave
// it and the token its operator issued for this machine, and the connect
// address derived from it.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace qv::relay {

struct Config {
  std::string server;
  std::string token;
};

// The complete record; nothing when relay.json does not exist.
base::Result<std::optional<Config>> Load(const std::string& home);
// Server and token as stored, trimmed, unchecked; empty without a file.
base::Result<Config> ReadRaw(const std::string& home);
// Writes a record that may lack one of the two; both empty removes it.
base::Status SaveRaw(const std::string& home, const std::string& server, const std::string& token);
// Writes a complete record.
base::Status Save(const std::string& home, const std::string& server, const std::string& token);
base::Status Reset(const std::string& home);

// The websocket address at the relay's connect path: wss, or ws to a
// loopback host only.
base::Result<std::string> ConnectURL(const std::string& server);

// A text in double quotes with backslash escapes.
std::string quoted(const std::string& text);

}  // namespace qv::relay
