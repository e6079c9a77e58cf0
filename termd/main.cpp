// ttyd: our web terminal server. The share starts it on a loopback port and
// relays its websockets; see server.h.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/run.h"
#include "termd/options.h"
#include "termd/protocol.h"
#include "termd/server.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto options = termd::parse_options(args);
  if (!options) {
    std::fprintf(stderr, "ttyd: %s\n\n%s", options.error().text().c_str(), termd::usage().c_str());
    return 1;
  }
  if (options->help) {
    std::fputs(termd::usage().c_str(), stdout);
    return 0;
  }
  // The secret comes through the environment (never the argument vector,
  // which every local user can read); it is taken out of it at once, so that
  // no terminal inherits it and /proc/<pid>/environ no longer shows it.
  std::string secret = base::take_env(termd::protocol::kSecretVariable);
  if (secret.empty()) {
    std::fprintf(stderr, "ttyd: %s is not set; refusing to serve a shell without it\n",
                 termd::protocol::kSecretVariable);
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);
  return termd::serve(*options, std::move(secret));
}
