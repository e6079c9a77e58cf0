/*
 * Turns the answer to a prompt into a call on the workspace. The callback holds the workspace only
 * through a weak handle, so an open prompt does not by itself keep it alive.
 */
#include "desktop/workspace/window_question.h"

#include "desktop/ui/window.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

void ask_user(ui::Window* window, PromptText prompt,
              std::function<void(Workspace&, WorkspaceCx&)> on_first, WorkspaceCx& cx) {
  if (!window) return;
  auto weak = cx.weak_entity();
  ui::App* app = &cx.app();
  // The app is captured as a raw pointer, so this token is tested before the pointer is used.
  std::weak_ptr<bool> app_alive = app->alive_token();
  window
      ->prompt(prompt.level, std::move(prompt.title), std::move(prompt.detail),
               std::move(prompt.answers))
      .then([weak, app, app_alive, on_first](std::optional<size_t> answer) {
        // Only the first answer goes on; "Cancel", none, or a closed window end it.
        if (!answer || *answer != 0 || app_alive.expired()) return;
        app->update([&](ui::App& a) {
          weak.update(a, [&](Workspace& w, WorkspaceCx& c) { on_first(w, c); });
        });
      });
}

}  // namespace desktop::workspace
