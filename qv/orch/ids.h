// The forms of the ids that orchestration passes around, and its clocks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::orch {

// A local pane id: "%" and 1 to 9 digits.
bool IsPane(std::string_view s);
// A run id: "r-" and 8 lower-case hexadecimal digits.
bool IsRun(std::string_view s);
// A pane key: "k-" and 12 lower-case hexadecimal digits.
bool IsKey(std::string_view s);
// A pane on another machine: a slug of 1 to 64 of a-z, 0-9 and "-", "/", a pane id.
bool IsRemoteWorker(std::string_view s);

struct RemoteID {
  std::string machine, pane;
  bool ok = false;
};
// Splits a remote worker id at its first "/"; not ok for any other text.
RemoteID remoteChild(std::string_view s);

// Both ids hold a "/" and agree before the first one.
bool sameMachine(std::string_view a, std::string_view b);

// Unix milliseconds and seconds.
int64_t Now();
int64_t NowSeconds();

}  // namespace qv::orch
