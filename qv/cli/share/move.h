// Moving a running share onto a new share process: the old one hands over
// its session, port, token and running tunnel, the successor takes them, and
// when that fails a kept copy of the old release or a fresh share on the same
// session takes its place.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/wire/handover.h"
#include "qv/cli/share/launch.h"
#include "qv/state/state.h"

namespace qv::cli {

// The old share's answer to POST /api/handover.
using HandoverInfo = base::wire::Handover;
base::Result<HandoverInfo> decodeHandover(const std::string& body);

// POST /api/handover?pid=<this process> with the share's token, 5 s:
// 404 is "it is too old to hand over", 200 the record, else "it answered N".
// With an inbox (base/fd_pass.h) the share sends its web listener there.
base::Result<HandoverInfo> askHandover(const state::Agent& share, const std::string& inbox = "");

// Whether the running share can hand over (its /api/version has `handover`).
bool adoptsHere(const state::Agent& share);

// What a pid read from a record or an answer must still be before it is
// signalled: the share process on that port, or the tunnel child that
// serves one of those ports.
bool isShareOn(int pid, int port);
bool isTunnelTo(int pid, const std::vector<int>& ports);

// True at once for a pid not above 0; else whether it is gone within the limit.
bool gone(int pid, std::chrono::milliseconds limit);

// Ends a process that `ours` still recognises: kill, 2 s, kill again, 1 s.
void stopPID(int pid, const std::function<bool(int)>& ours);

enum class MoveMode { restart, upgrade };

// The whole move of the running share R; the verb's exit status.
int moveOnto(state::Agent share, MoveMode mode);

// Stops everything and starts a fresh share on R's session, port and token.
int restart(const state::Agent& share, const std::optional<HandoverInfo>& answer,
            const std::string& mux, const std::string& reason);

// 0: nothing at stake; 1: the address survives but nothing stands behind
// it; 2: the address will change.
int restartStake(const state::Agent& share);
bool saidWhatIsAtStake(const std::vector<std::string>& args, const state::Agent& share, int stake);
bool askYes(std::FILE* in, std::FILE* out, const std::string& question);

}  // namespace qv::cli
