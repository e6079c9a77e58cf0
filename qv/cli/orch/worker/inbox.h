// `qv worker inbox`: the mail owed to the calling pane (work sent to it
// but not typed, questions put to it, answers to its questions, news of its
// workers), read from the run logs; showing mail takes it, unless --peek.
// With --wait it waits for mail and ends with 2 when none came in time.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/wire/orch_answers.h"
#include "qv/orch/inbox.h"
#include "qv/state/state.h"

namespace qv::cli {

// qv worker inbox [--peek] [--ack <id>|--ack-all] [--wait [--timeout 10m]]
int workerInbox(const std::vector<std::string>& args, bool json);

// A mail's row in the --json answer; an answer from the app has "by".
base::wire::WorkerMail mailRow(const orch::OwedMail& m);
// A mail for people, for the pane `pane`: its local time ("15:04"), who
// sent it and what it says; lines after the first are not indented.
std::string mailText(const orch::OwedMail& m, const std::string& pane);

// A Unix ms time as people read it in a mail: "15:04", local, 24-hour.
std::string hourMinute(int64_t ms);

}  // namespace qv::cli
