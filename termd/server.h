// The terminal server: GET /token and the "tty" websocket /ws, one program
// in its own pseudo terminal per socket.
#pragma once

#include <string>

#include "termd/options.h"

namespace termd {

// Listens and serves until SIGTERM, SIGINT or SIGHUP; then ends every
// terminal's process group and answers the exit status. Prints
// "ttyd: listening on <address>:<port>" on standard error once it listens.
int serve(const Options& options, std::string secret);

}  // namespace termd
