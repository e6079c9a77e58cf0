// Trying the installed Codex hook command the way Codex runs it: through
// the user's shell, with QV_HOOK_PROBE set so that the hook verb answers at
// once, and telling what the shell said when it does not.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/hooks/hooks.h"

namespace qv::hooks {

struct CodexProbe {
  std::vector<std::string> Shell;  // the program and the arguments before the command
  std::string Command;
  bool OK = false;
  int Exit = -1;  // -1 when the process reported no exit code
  std::string Saying;
};

// The probe and whether it ran: it runs only with a hook entry of ours in
// Codex's hooks.json and a shell.
std::pair<CodexProbe, bool> ProbeCodex(const Env& env);
// SHELL when it is sh, bash or zsh, else /bin/sh; then "-c".
std::vector<std::string> CodexShell();
// The first command of ours in Codex's hooks.json; empty when none.
std::string codexCommand(const Env& env);
CodexProbe runProbe(const std::vector<std::string>& shell, const std::string& command);
// The line of the output that says most about a failure.
std::string firstSaying(std::string_view output);

}  // namespace qv::hooks
