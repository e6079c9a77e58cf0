// The stay-awake hold of this system: a `systemd-inhibit --what=sleep:idle`
// child whose command runs until its standard input closes. The hold counts
// as taken only once systemd-inhibit has started that command (without a
// system bus it exits 1 at once); it ends when released, and with the share
// even when the share is killed: the child dies with the thread that holds
// it, and its command sees its input close.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "qv/awake/keeper.h"

namespace qv::awake {

// systemd-inhibit's command line (looked up on PATH).
std::vector<std::string> InhibitArgs();

// Takes the hold; fails when systemd-inhibit cannot be started, exits, or
// has not started its command within `limit`.
base::Result<Release> InhibitHold(std::chrono::milliseconds limit = std::chrono::seconds(5));

// The share's hold function: InhibitHold.
Hold DefaultHold();

}  // namespace qv::awake
