// `qv worker send` hands a worker more work: a line typed into its agent,
// or a file or document it is told to read. A send the worker's screen
// cannot take now waits in its inbox; each send is the worker's next piece
// of work (its generation). `qv worker done` is the worker's report.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "qv/cli/verbs.h"
#include "qv/state/state.h"

namespace qv::cli {

int workerSend(const Args& args, bool json);
int workerDone(const Args& args, bool json);

struct Delivery {
  int64_t at = 0;  // Unix ms of the attempt
  int status = 0;  // 0: no answer came
  nlohmann::json reply = nlohmann::json::object();
  std::string error;  // the transport's failure
};
// Types the text into the pane's agent through the share.
Delivery deliverWork(const state::Agent& share, const std::string& pane, const std::string& text);
// POST /api/chat/send's body with the text alone: how it is sent is the
// share's default.
nlohmann::json chatSendBody(const std::string& text);

// The next generation after the pane's @qv-gen: 2 for an unset, unreadable
// or low value, else one more.
int64_t nextGen(std::string_view value);
// The generation a report belongs to: 1 for an unset, unreadable or low one.
int64_t genOf(std::string_view value);

// Marks the pane with its new work: @qv-done and @qv-outcome unset, then
// @qv-sent and @qv-gen.
void gave(const std::string& pane, int64_t gen, int64_t at);

// Whether a refusal only means "not now": the send waits in the inbox.
bool heldReason(std::string_view reason);

// The outcome of a report: --outcome when given (succeeded or failed), else
// "failed" for a summary that begins with "blocked" (longer than six).
base::Result<std::string> doneOutcome(const std::string& outcome, bool given,
                                      const std::string& summary);

}  // namespace qv::cli
