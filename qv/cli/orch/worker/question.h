// `qv worker question` and `qv worker reply`: a pane asks another pane of
// its run (its coordinator unless it names one) and waits for the answer
// without ending its turn; the asked pane, or another pane of that run,
// answers. Both only append "ask", "reply" and "acked" events to the run's
// log; the app answers through the share's reply route instead.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qv::cli {

// qv worker question [<id>] "<question>" [--timeout 10m]
// qv worker question --resume <question id> [--timeout 10m]
// Exit 0 with the answer, 2 when none came in time (a checkpoint).
int workerQuestion(const std::vector<std::string>& args, bool json);
// qv worker reply <question id> "<answer>"
int workerReply(const std::vector<std::string>& args, bool json);

// The time limit of a question's wait: --timeout, at most 30 minutes, or
// 10 minutes; a bad value ends the verb.
std::chrono::nanoseconds waitFor(const std::vector<std::string>& args, bool json);

}  // namespace qv::cli
