// The one-line notices the mail loop types for mail: a question, an
// answer, a worker that is done, and a worker that stopped without saying
// so (its usage limit with when it resets, an error, an interruption or a
// plain end of turn).
#pragma once

#include <string>

#include "qv/orch/events.h"
#include "qv/orch/stops.h"

namespace qv::orch {

// The line typed into the recipient's pane for the event, at `now`.
std::string mailLine(const std::string& recipient, const NowIn& now, const Event& e);
// The same at the current time in this machine's zone.
std::string MailLine(const std::string& recipient, const Event& e);

}  // namespace qv::orch
