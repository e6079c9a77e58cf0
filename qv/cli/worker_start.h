// qv worker start: a coding agent in a new window (or a split beside the
// caller) tagged as a worker of the caller's run, recorded in the run, its
// task typed into its input box through the share, and the verb back once
// its first turn has begun.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "qv/state/state.h"

namespace qv::cli {

struct startOptions {
  std::string agent, task, name;
  std::vector<std::string> owns;
  bool split = false, worktree = false, anySize = false;
  std::string fan;
  std::string cwd;
  bool cwdSet = false;
};

// The four agents qv types tasks into.
inline constexpr const char* kWorkerAgents[] = {"claude", "codex", "opencode", "pi"};
// Whether qv types tasks into this agent.
bool isWorkerAgent(std::string_view agent);
// "claude, codex, opencode or pi".
std::string workerAgentsText();

// The handler of `worker start`.
int workerStart(const std::vector<std::string>& args, bool json);
// Starts one worker from the caller's pane and prints the answer; its pane
// id. Ends the verb through `die` on any failure.
std::string startWorker(const std::string& pane, const state::Agent& share, nlohmann::json& answer,
                        bool json, const startOptions& o);
// The text of --task (a file, or "-" for standard input), or the verb fails.
std::string readTask(const std::vector<std::string>& args, bool json, const nlohmann::json& answer);

// Why the share did not type the task: the transport's error, or the
// status with the share's error and reason ("409 refused, prompt-pending:
// it is asking something first").
std::string deliveryWhy(int status, const std::string& error, const nlohmann::ordered_json& got);

// The run's next free worker name: `name`, else "worker-<n>", with "-<n>"
// added for each earlier worker of that name (n: the number of workers + 1).
std::string freeName(std::string name, const std::vector<std::string>& taken);

}  // namespace qv::cli
