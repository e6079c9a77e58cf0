// Starting a coding agent in a pane: the agents that can be started, which of
// them are installed here, the cleaning of a first prompt, and the start
// itself (type the command line, then the prompt once the agent runs).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/mux/context.h"

namespace qv::mux {
class Tmux;
}

namespace qv::agent {

// One row of the launch table.
struct AgentRow {
  std::string id;
  std::string name;     // for people
  std::string command;  // the command line typed into the pane
};

// claude, codex and gemini.
const std::vector<AgentRow>& LaunchTable();
const AgentRow* FindAgent(std::string_view id);

// CRLF and CR become LF, control characters other than newline and tab are
// dropped, the text is trimmed and cut to 4000 characters.
std::string CleanPrompt(std::string_view text);

// Which coding-agent programs are installed on this machine.
class Finder {
 public:
  virtual ~Finder() = default;
  virtual std::vector<std::string> Installed() = 0;
};

// The launch table's programs found on PATH, looked up again at most every
// `every`.
class PathFinder : public Finder {
 public:
  explicit PathFinder(std::chrono::seconds every = std::chrono::minutes(5)) : every_(every) {}
  std::vector<std::string> Installed() override;

 private:
  std::chrono::seconds every_;
  std::mutex mu_;
  std::optional<std::chrono::steady_clock::time_point> at_;
  std::vector<std::string> found_;
};

// What the start of an agent came to: whether its first prompt was typed and,
// when not, why ("gone", "no shell", "not running", ...).
struct Started {
  bool typed = false;
  std::string reason;
};

struct StartTiming {
  std::chrono::milliseconds poll{200};
  // How long the agent's program may take to appear in the pane, and how
  // long its screen must stay still before the prompt is pasted.
  std::chrono::milliseconds settle{1500};
};

// Types the agent's command line into the pane once its shell is in front;
// with a prompt, waits until the agent's program runs in the pane and its
// screen has settled, pastes the prompt and presses Enter. Runs until done or
// the context ends.
Started Start(const mux::Context& ctx, const mux::Tmux& tmux, const std::string& pane,
              const std::string& prompt, const AgentRow& agent, const StartTiming& timing = {});

}  // namespace qv::agent
