// What the start verb asks of work that lives elsewhere or is not here yet.
// Each gives the least it must, and never claims what did not happen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace qv::cli {

// The account's join link for a tunnel address (the control plane's answer to
// the announce), or "" when none can be made (not signed in, no answer).
std::string announce(const std::string& tunnelURL);

// Notices printed around the join screen; "" when there is nothing to say.
// The one-time notice of a restore the share made by itself (restore.cpp);
// with `since` (Unix ms) only of one made then or later.
std::string restoreNotice(int64_t since = 0);
// The offer of a snapshot that waits to be restored by hand.
std::string restoreOffer();

// What leaves this machine and the setting that stops each, with telemetry
// off or on.
std::string telemetryNotice(bool off);
// That notice once, on standard error, marked by <home>/telemetry-notice.
void sayTelemetryOnce(bool noTelemetry);

}  // namespace qv::cli
