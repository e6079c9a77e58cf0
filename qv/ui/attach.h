// Handing the terminal to `qv attach` (or any verb) and taking it back, inside
// tmux through a popup, and the texts these need.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::ui {

// Whether a tmux version has a working display-popup (3.3 and later).
bool popupWorks(const std::string& version);
// tmux's version, or empty.
std::string tmuxVersion();
// A text between single quotes for the shell.
std::string shellQuote(const std::string& s);
// The popup's command line: banner, then `exe` with the words.
std::string popupCommand(const std::string& exe, const std::string& banner,
                         const std::vector<std::string>& words);

struct AttachPlan {
  std::string target;
  std::vector<std::string> extra;
};
AttachPlan attachPlan(const std::string& ownSlug, const std::string& slug,
                      const std::string& session, int64_t window);

}  // namespace qv::ui
