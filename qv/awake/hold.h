// The share's stay-awake hold: base's systemd-inhibit hold (base/inhibit.h),
// taken in qv's name. It ends when released, and with the share even when
// the share is killed.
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
