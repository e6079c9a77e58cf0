// The orchestration skills for the coding agents: a Claude Code plug-in in a
// local marketplace folder under <home>/plugins, the same two skills in
// Codex's skills folder, and the two guides qv carries, which the skills
// tell the agents to load ("qv skills get ...").
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace qv::orch {

// Runs `claude` with the words: its output and error output together, and
// the error of the run (a failed start, a non-zero exit, a timeout).
using ClaudeRunner =
    std::function<std::pair<std::string, base::Status>(const std::vector<std::string>& words)>;

// A runner for the program at that path: no terminal, standard input empty,
// at most 30 s a call (a share that stops waits for its refresh).
ClaudeRunner ClaudeAt(const std::string& program);

// "orchestrate" or "worker": the guide as qv carries it; any other name
// fails with "no guide "name" (orchestrate, worker)".
base::Result<std::string> Guide(const std::string& name);

// <home>/plugins.
std::string PluginRoot();
// Writes the marketplace record, the plug-in record (with the version less
// one leading "v") and both skills; the plug-in folder, or the first error.
base::Result<std::string> WritePlugin(const std::string& version);
// CODEX_HOME (when set and not empty) or ~/.codex, then "skills".
std::string CodexSkillsDir();
// "quorvel-orchestrate" and "quorvel-worker" in it; the folder, or the first error.
base::Result<std::string> WriteCodexSkills();
void RemoveCodexSkills();
// Whether the Codex skills were installed ("quorvel-orchestrate" is there).
bool CodexSkillsInstalled();
// The version of the written plug-in record; empty when there is none.
std::string PluginVersion();
// After an upgrade: rewrites a plug-in written before whose version is not
// the running one, the Codex skills when they were installed, and with a
// runner the plug-in Claude Code installed. Whether it rewrote, and only
// WritePlugin's error.
base::Result<bool> RefreshPlugin(const std::string& version, const ClaudeRunner& claude);
// Updates the plug-in in Claude Code when "claude plugin list" shows it.
void UpdateClaudePlugin(const ClaudeRunner& claude);

// The two skill files' texts, as written into the plug-in.
std::string orchestrateSkill();
std::string workerSkill();

}  // namespace qv::orch
