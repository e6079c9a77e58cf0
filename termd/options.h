// The command line of the terminal server.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace termd {

struct Options {
  std::string interface = "127.0.0.1";  // always a loopback address
  int port = 7681;                      // 0: the system picks one
  int listen_fd = -1;                   // an inherited listener to serve on, in place of port
  bool writable = false;                // -W: clients may type
  bool check_origin = false;            // -O: refuse foreign Origin headers
  int ping_interval = 10;               // -P: seconds between pings, 0 for none
  bool url_arg = false;                 // -a: append the `arg` query values
  std::vector<std::string> command;     // the program and its own arguments
  bool help = false;                    // -h: print the usage and stop
};

// Reads the arguments after the program name. Options end at the first word
// that is not one (or after "--"); that word and the rest are the command.
base::Result<Options> parse_options(const std::vector<std::string>& args);

std::string usage();

// The loopback address named by an -i value ("127.0.0.1", "::1", "localhost",
// "lo", any 127.0.0.0/8 address), in numeric form. Anything else would serve
// a shell beyond this machine and is refused.
base::Result<std::string> loopback_address(const std::string& value);

}  // namespace termd
