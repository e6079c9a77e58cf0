// Where test programs and what they start run: never in the checkout, never
// with the machine user's HOME or start-up files.
//
// Every test program enters the sandbox before its first test (the test
// main, test_main.cpp): a fresh working folder outside the source tree, and
// a HOME whose start-up files are empty. Fixtures that start shells or
// multiplexers (a private tmux server, a share) give them a ShellHome of
// their own through shell_env(), so that a test that points HOME elsewhere
// does not leak it into the shells either.
#pragma once

#include <string>
#include <vector>

#include "base/testing/testing.h"

namespace base::testing {

// A temporary HOME with every start-up file a login or interactive shell
// reads (.profile, .bashrc, .bash_profile, .zshrc, ...) present and empty.
class ShellHome : public TempDir {
 public:
  ShellHome();
};

// The "NAME=value" settings for a shell or multiplexer a test starts: HOME
// the given folder and SHELL /bin/sh.
std::vector<std::string> shell_env(const std::string& home);
// The names to remove from its environment: the files a shell sources on
// start besides HOME's (ENV, BASH_ENV, ZDOTDIR), the folders of the user's
// programs (XDG, the coding agents'), and the TMUX of a multiplexer the
// tests may have been started from.
const std::vector<std::string>& shell_env_unset();

// Moves this process into a sandbox made for it: the working folder and
// HOME become fresh temporary folders, SHELL /bin/sh, the names above
// removed. Removed again when the process exits, and once more when the
// children it left running have ended (30 s at most): what such a child
// still writes into a folder of the sandbox is not left behind.
void enter_sandbox();

// Where temporary folders (TempDir) are made: inside the sandbox once this
// process entered it, else TMPDIR (or /tmp).
std::string temp_root();

}  // namespace base::testing
