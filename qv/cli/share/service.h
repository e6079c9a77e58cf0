// qv as a systemd user service: the unit that runs the keep-alive
// (`qv __keepalive`), which starts a share whenever none runs, none is
// starting and the user did not stop it, and falls back to a kept release
// when starts keep failing.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qv::cli {

// The start arguments kept from a command line: the first --session,
// --mux and --command that have a value after them (taken as it is), then
// --no-tunnel and --no-telemetry when they occur anywhere.
std::vector<std::string> startArgsFrom(const std::vector<std::string>& args);

enum class KeepaliveStep { nothing = 0, start = 1, startKept = 2 };

// Nothing while a share runs, one is starting or the user stopped it; else
// a start, or a kept release's start after 3 failures within 10 minutes
// when a kept release exists.
KeepaliveStep decideKeepalive(bool running, bool starting, bool stopped,
                              const std::vector<std::chrono::steady_clock::time_point>& failures,
                              std::chrono::steady_clock::time_point now, bool kept);

// The executable a service runs: this one, or Homebrew's stable link to it.
base::Result<std::string> serviceBinary();

// One word of a unit's command line, quoted for systemd so that it stays
// itself: in double quotes, with \ " escaped, % as %%, control characters as
// \xNN, and $ as $$ where `dollars` (ExecStart expands $NAME; Environment
// does not).
std::string systemdWord(std::string_view word, bool dollars = true);

// ~/.config/systemd/user/quorvel.service ($XDG_CONFIG_HOME when set).
std::string unitPath();
inline constexpr const char* kUnitName = "quorvel.service";

// The unit: `<binary> __keepalive <start args>`, with the environment the
// keep-alive needs to find this home and the user's programs.
std::string unitText(const std::string& binary, const std::vector<std::string>& startArgs,
                     const std::vector<std::string>& environment);

}  // namespace qv::cli
