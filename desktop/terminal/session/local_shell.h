// The I/O task of a local shell pane: it starts the shell on a pseudo
// terminal with its reader thread, forwards the pane's input and size, shows
// the shell's exit as the session's status, and starts the shell again when
// the user asks. It runs on the network runtime and ends on Close.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/terminal/session/session.h"

namespace desktop::terminal {

struct LocalShellOptions {
  std::optional<std::string> program{};  // none: the user's shell
  std::vector<std::string> args{};
  std::optional<std::string> folder{};  // none: $HOME, else $USERPROFILE
  std::vector<std::pair<std::string, std::string>> env{};
};

// The folder a shell starts in: the given one, else HOME, else USERPROFILE.
std::optional<std::string> shell_folder(const std::optional<std::string>& given);

// Starts the task, detached, on the network runtime.
void start_local_shell(std::shared_ptr<SharedTerm> term, std::shared_ptr<SessionShared> shared,
                       LocalShellOptions options);

}  // namespace desktop::terminal
