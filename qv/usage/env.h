// The folders and the clock that every usage reader is given.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qv::usage {

struct Env {
  std::string Home;      // the user's home folder; empty when it cannot be found
  std::string StateDir;  // qv's home: every usage record lives in <StateDir>/usage
  std::string ClaudeDir;
  std::string CodexDir;
  std::function<bool()> ClaudeFeed;  // whether our status line feeds Claude; absent: unknown
  std::function<int64_t()> Now;      // Unix milliseconds; absent: the system clock
};

// The environment for the given state folder: the user's home, Claude's and
// Codex's folders from their variables or their defaults, the system clock.
Env DefaultEnv(const std::string& stateDir);

// The current time of the environment, in Unix milliseconds.
int64_t now(const Env& env);

}  // namespace qv::usage
