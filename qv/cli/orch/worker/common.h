// What the worker verbs share, each piece defined in the file of its verb:
// a worker started (start.cpp, start_remote.cpp and the fan's N at once,
// fan.cpp), and a read or a send printed and hinted the same way here and
// for a worker on another machine (read.cpp, send.cpp, remote.cpp).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/wire/orch_answers.h"
#include "qv/cli/orch/ops.h"
#include "qv/cli/verbs.h"
#include "qv/state/state.h"

namespace qv::cli {

// ---- Starting workers ----

struct StartOptions {
  std::string agent, task, name;
  std::vector<std::string> owns;
  bool split = false, worktree = false, anySize = false;
  std::string fan;
  std::string cwd;
  bool cwdSet = false;
};

// Whether qv types tasks into this agent (the worker kinds, base/agents).
bool isWorkerAgent(std::string_view agent);
// "claude, codex, opencode or pi".
std::string workerAgentsText();

// Starts one worker from the caller's pane and prints the answer; its pane
// id. Ends the verb through `die` on any failure.
std::string startWorker(const std::string& pane, const state::Agent& share,
                        base::wire::WorkerStarted& answer, bool json, const StartOptions& o);
// worker start --machine: the worker started by the other machine's share,
// recorded in this machine's run, and the verb back once it has started
// there; its id "<slug>/%N". Ends the verb through `die` on any failure.
std::string workerStartRemote(const std::string& pane, const std::string& machine,
                              base::wire::WorkerStarted& answer, bool json, const StartOptions& o);
// The text of --task (a file, or "-" for standard input), or the verb fails.
std::string readTask(const std::vector<std::string>& args, bool json, const nlohmann::json& answer);

// From worker start when "--fan" has a value: starts the N workers.
int workerFanStart(const Args& args, const Here& h, const std::string& agents, bool json,
                   const std::string& fan);

// ---- Reads and sends ----

// What a read shows of the worker beside its conversation.
struct ReadAnswer {
  std::string id, summary, brief;
  bool showBrief = false;
};
// Prints a read (here, and for a worker on another machine) from the worker
// and the /api/chat snapshot of its pane.
void printAnswer(const ReadAnswer& a, const nlohmann::json& chat, bool json);

// The run's "send" event of a text from the caller's pane to a worker (here
// or "<slug>/%N"), before its file or document is named.
orch::Event sendEvent(const std::string& run, const std::string& from, const std::string& to,
                      const std::string& text);

// The hint behind a failed send of a file: where its copy or document is.
std::string resendHint(const std::string& id, const std::string& file, const std::string& doc);

}  // namespace qv::cli
