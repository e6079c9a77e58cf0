// Starting a coding agent in a pane: the agents that can be started, which
// of them are installed here, the cleaning of a first prompt, and the start
// itself (the command line typed once the shell is ready, the prompt pasted
// once the agent's screen has settled).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "qv/restore/runner.h"

namespace qv::launch {

using Context = restore::Context;
using restore::Background;

// One launchable coding agent.
struct Agent {
  std::string ID;       // "id"
  std::string Name;     // "name"
  std::string Command;  // typed into the pane; not serialised
};

// claude, codex and gemini, in that order.
const std::vector<Agent>& Agents();
const Agent* Find(std::string_view id);

// CR LF and lone CR become LF; control characters other than LF and TAB go;
// invalid UTF-8 reads as U+FFFD; trimmed; at most 4000 characters.
std::string CleanPrompt(std::string_view text);

// Which launchable agents are installed; one per share, shared by every
// request. Searches at most every 5 minutes.
class Finder {
 public:
  Finder() = default;
  Finder(const Finder&) = delete;
  Finder& operator=(const Finder&) = delete;

  std::string Home;   // the user's home folder at creation
  std::string Shell;  // SHELL at creation
  // Whether a command is installed; default onDisk.
  std::function<bool(const std::string& command)> look;
  // Searched after the home folders; default /opt/homebrew/bin,
  // /usr/local/bin, /usr/bin.
  std::vector<std::string> system;
  // The clock of the cache (tests).
  std::function<std::chrono::steady_clock::time_point()> clock;

  // The installed agents' ids in table order (cached for 5 minutes).
  std::vector<std::string> Installed();
  bool Has(std::string_view id);

  std::vector<std::string> find() const;
  std::vector<std::string> installDirs() const;
  bool onDisk(const std::string& command) const;

 private:
  std::mutex mu_;
  std::optional<std::vector<std::string>> found_;
  std::chrono::steady_clock::time_point at_;
};

std::shared_ptr<Finder> NewFinder();

// The launcher's shell names: sh, bash, zsh, fish, dash, ksh, tcsh, csh,
// nu, elvish, xonsh, env, login, pwsh, powershell, cmd (base name, lower
// case, ".exe" and a login "-" dropped; blank is no shell).
bool isShell(std::string_view command);

// Types the text into the pane as one paste.
using Paste = std::function<base::Status(const Context& ctx, const std::string& pane,
                                         const std::string& text)>;

struct Timing {
  std::chrono::milliseconds deadline{60000};  // for the agent's screen to settle
  std::chrono::milliseconds still{1200};      // a settled screen stays unchanged this long
  std::chrono::milliseconds poll{200};
  std::chrono::milliseconds beforeEnter{500};
};

struct Started {
  bool typed = false;
  std::string reason;  // "timeout", "gone", "asking" or empty
};

// Types the agent's command line (once the shell is ready); with a prompt,
// waits for the agent's screen to settle and pastes the prompt, then Enter,
// unless the screen asks a question.
Started Start(const Context& ctx, const restore::Tmux& tmux, const Paste& paste,
              const std::string& pane, const std::string& prompt, const Agent& agent,
              const Timing& timing = {});

// The settled screen of the agent in the pane, or why there is none.
std::pair<std::string, std::string> waitReady(const Context& ctx, const restore::Tmux& tmux,
                                              const std::string& pane, const std::string& agentID,
                                              const Timing& timing = {});

// Waits the duration or until the context ends.
void sleep(const Context& ctx, std::chrono::milliseconds d);

}  // namespace qv::launch
