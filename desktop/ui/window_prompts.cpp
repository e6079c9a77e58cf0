/*
 * Queues modal questions in arrival order and builds the card for the one at the front. A call to
 * prompt() appends an entry and hands back the receiving end of a one-shot channel; the entry
 * keeps the sending end. Clicks go through the closure made in build_prompt(), then
 * answer_prompt() or dismiss_prompt(), and both end in finish_prompt(), which pops the front entry
 * and resolves its channel. The next entry then becomes the shown one, so changes to the queue
 * also invalidate the window.
 */
#include "desktop/ui/window_prompts.h"

#include <algorithm>
#include <string>

#include "desktop/ui/kit.h"
#include "desktop/ui/window.h"

namespace desktop::ui {

WindowPrompts::WindowPrompts(Window& window) : window_(window) {}

OneShot<size_t> WindowPrompts::prompt(PromptLevel level, std::string title, std::string detail,
                                      std::vector<std::string> answers) {
  auto [tx, rx] = oneshot<size_t>(window_.app().foreground());
  // Serials start at 1 and grow with each prompt, so two prompts with identical content can still
  // be told apart.
  prompts_.push_back(
      PendingPrompt{++prompt_serial_,
                    PromptContent{level, std::move(title), std::move(detail), std::move(answers)},
                    std::move(tx)});
  window_.invalidate();
  // A structured binding is not moved implicitly on return, hence the explicit move.
  return std::move(rx);
}

const PromptContent* WindowPrompts::shown_prompt() const {
  return prompts_.empty() ? nullptr : &prompts_.front().content;
}

void WindowPrompts::finish_prompt(std::optional<size_t> index) {
  if (prompts_.empty()) return;
  // The entry leaves the queue before its answer is sent, so code reached from the send would
  // already see the next prompt at the front. With no index, the sender is destroyed unsent when p
  // goes out of scope.
  PendingPrompt p = std::move(prompts_.front());
  prompts_.pop_front();
  window_.invalidate();
  // A sender dropped unsent delivers no answer.
  if (index) p.answer.send(*index);
}

bool WindowPrompts::answer_prompt(size_t index) {
  // The size test also rejects every index when the prompt has no answers; such a prompt can still
  // be dismissed.
  if (prompts_.empty() || index >= prompts_.front().content.answers.size()) return false;
  finish_prompt(index);
  return true;
}

void WindowPrompts::dismiss_prompt() {
  if (prompts_.empty()) return;
  const auto& answers = prompts_.front().content.answers;
  // The match is exact and case-sensitive. With answers {"Delete", "Cancel"} the iterator is one
  // past begin, so index 1 is sent just as if that button had been clicked.
  auto it = std::find(answers.begin(), answers.end(), "Cancel");
  if (it != answers.end())
    finish_prompt(static_cast<size_t>(it - answers.begin()));
  else
    finish_prompt(std::nullopt);
}

AnyElement WindowPrompts::build_prompt() {
  const kit::Theme& th = kit::theme(window_.app());
  // Reads the front unchecked, so the queue must not be empty here.
  const PendingPrompt& p = prompts_.front();
  // Copied out because the click closures can run after this entry has left the queue, when p
  // would dangle.
  uint64_t serial = p.serial;
  // A click answers the prompt it was drawn for, not a later one.
  auto choose = [this, serial](std::optional<size_t> index) {
    // With prompts 1 and 2 waiting, a second click on card 1 before the redraw finds serial 2 at
    // the front and is ignored, instead of answering a question the user has not seen.
    if (prompts_.empty() || prompts_.front().serial != serial) return;
    if (index)
      answer_prompt(*index);
    else
      dismiss_prompt();
  };
  Hsla level_color = p.content.level == PromptLevel::Critical  ? th.danger
                     : p.content.level == PromptLevel::Warning ? th.agent
                                                               : th.accent;
  const char* level_name = p.content.level == PromptLevel::Critical  ? "critical"
                           : p.content.level == PromptLevel::Warning ? "warning"
                                                                     : "information";
  Div answers = div();
  answers.id("prompt-answers").flex_row().justify(Justify::End).gap(px(8)).mt(px(16));
  for (size_t i = 0; i < p.content.answers.size(); ++i) {
    // The first answer is filled with the level colour to stand out as the default; the others get
    // the plain secondary style.
    bool first = i == 0;
    Div b = div();
    b.id("prompt-answer-" + std::to_string(i))
        .px_(px(12))
        .py(px(5))
        .rounded(4)
        .border(1)
        .border_color(first ? level_color : th.border)
        .bg(first ? level_color : th.secondary)
        .text_color(first ? th.background : th.foreground)
        .cursor(Cursor::Pointer)
        .whitespace_nowrap()
        .on_click([choose, i](const ClickEvent&, EventContext&) { choose(i); })
        .child(text(p.content.answers[i]));
    answers.child(std::move(b));
  }
  // The card is 440 wide but capped at the viewport less 32, and that cap does not drop below 200:
  // a 400 wide viewport allows 368, a 180 wide one still 200.
  Div card = div();
  card.id("prompt")
      .flex_col()
      .w(px(440))
      .max_w(px(std::max(200.f, window_.viewport().width - 32)))
      .p(px(16))
      .rounded(8)
      .border(1)
      .border_color(th.border)
      .bg(th.popover)
      .text_color(th.foreground)
      .shadow(BoxShadow{rgba(0x00000066), {0, 4}, 16, 0})
      .child(div()
                 .flex_row()
                 .items_center()
                 .gap(px(8))
                 .child(div()
                            .id(std::string("prompt-level-") + level_name)
                            .w(px(20))
                            .h(px(20))
                            .flex_shrink_0()
                            .rounded(10)
                            .bg(level_color)
                            .text_color(th.background)
                            .items_center()
                            .justify_center()
                            .font_weight(700)
                            .child(text(p.content.level == PromptLevel::Information ? "i" : "!")))
                 .child(div()
                            .id("prompt-title")
                            .flex_1()
                            .min_w(px(0))
                            .font_weight(600)
                            .child(text(p.content.title)))
                 .child(div()
                            .id("prompt-close")
                            .w(px(20))
                            .h(px(20))
                            .flex_shrink_0()
                            .items_center()
                            .justify_center()
                            .rounded(4)
                            .text_color(th.muted_foreground)
                            .cursor(Cursor::Pointer)
                            .hover(StyleRefinement{.background = th.list_hover})
                            .on_click([choose](const ClickEvent&, EventContext&) {
                              choose(std::nullopt);
                            })
                            .child(text("\u2715"))));
  if (!p.content.detail.empty())
    card.child(div()
                   .id("prompt-detail")
                   .mt(px(8))
                   .text_color(th.muted_foreground)
                   .child(text(p.content.detail)));
  // Added last so the buttons sit under the title row and the optional detail.
  card.child(std::move(answers));
  return div()
      .id("prompt-backdrop")
      .size_full()
      .flex_col()
      .items_center()
      .justify_center()
      .bg(rgba(0x00000059))
      .font_family(th.font_family)
      .text_size(px(th.font_size))
      .child(std::move(card));
}

}  // namespace desktop::ui
