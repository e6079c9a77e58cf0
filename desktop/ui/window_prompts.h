// The questions a window asks over its content: each waits its turn, and
// while one shows it takes every key and press of the window. A part of
// `Window` (its base, so a view calls `window.prompt(...)`); it owns the
// queue, and the window draws the shown one's card over its tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "desktop/ui/element.h"
#include "desktop/ui/task.h"

namespace desktop::ui {

class Window;

// A question the window asks over its content: answers in order, the first
// the default (Enter), "Cancel" the one Escape and the close box choose.
enum class PromptLevel { Information, Warning, Critical };
struct PromptContent {
  PromptLevel level = PromptLevel::Information;
  std::string title;
  std::string detail;
  std::vector<std::string> answers;
};

class WindowPrompts {
 public:
  WindowPrompts(const WindowPrompts&) = delete;
  WindowPrompts& operator=(const WindowPrompts&) = delete;

  // Opens one over the content (after those already waiting); the
  // receiver gets the chosen answer's index, or none when the window
  // closes first or the prompt is dismissed without a "Cancel" answer.
  OneShot<size_t> prompt(PromptLevel level, std::string title, std::string detail,
                         std::vector<std::string> answers);
  // The prompt shown, when there is one.
  const PromptContent* shown_prompt() const;
  // Chooses answer `index` of the shown prompt; false when none shows or
  // it has no such answer.
  bool answer_prompt(size_t index);
  // Escape and the close box: "Cancel" when it is an answer, else none.
  void dismiss_prompt();

 protected:
  explicit WindowPrompts(Window& window);
  // The shown prompt's card on its backdrop, for the frame being drawn
  // (only while one shows).
  AnyElement build_prompt();
  // The window closes: the prompts still open answer nothing.
  void drop_prompts() { prompts_.clear(); }

 private:
  struct PendingPrompt {
    uint64_t serial = 0;
    PromptContent content;
    Sender<size_t> answer;
  };
  void finish_prompt(std::optional<size_t> index);

  Window& window_;
  std::deque<PendingPrompt> prompts_;
  uint64_t prompt_serial_ = 0;
};

}  // namespace desktop::ui
