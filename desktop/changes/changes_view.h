// The Changes tab: the git state of the checkout behind one pane of a
// session window (branch, STAGED and UNSTAGED files, the selected file's
// hunks) and notes left on its lines. The notes stay in the view until they
// go, as text, to the pane's Compose draft (`NotesToCompose`, which the
// workspace appends); nothing is ever sent to the agent from here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/changes/changes_fetch.h"
#include "desktop/changes/changes_model.h"
#include "desktop/changes/tab.h"
#include "desktop/ui/app.h"
#include "desktop/ui/element.h"
#include "desktop/ui/focus.h"
#include "desktop/ui/text_input.h"

namespace desktop::changes {

class ChangesView {
 public:
  using Cx = ui::Context<ChangesView>;

  // Starts its first fetch at once.
  static ui::Entity<ChangesView> make(ui::App& app, std::string machine_label, ClientSource source,
                                      std::string session, uint64_t window);

  ui::AnyElement render(ui::Window& window, Cx& cx);

  // A new fetch; what is shown stays until its answer.
  void refresh_changes(Cx& cx);
  void apply_changes_fetch(ChangesFetch fetch, Cx& cx);
  void select_changed_file(bool staged, std::string path, Cx& cx);
  void start_note(ui::Window& window, bool staged, std::string path, records::DiffLine line,
                  Cx& cx);
  void keep_note(Cx& cx);
  void cancel_note(Cx& cx);
  void remove_note(const LineNote& note, Cx& cx);
  void send_notes_to_compose(Cx& cx);

  const ChangesModel& model() const { return model_; }
  const std::string& pane() const { return model_.pane; }
  const std::string& session() const { return session_; }
  uint64_t window() const { return window_; }
  bool editing() const { return editor_.has_value(); }
  const ui::FocusHandle& focus_handle() const { return focus_; }

 private:
  struct NoteEditor {
    NoteKey key;
    ui::Entity<ui::TextInput> input;
  };
  ui::AnyElement render_files(const Loaded& loaded, Cx& cx);
  ui::AnyElement render_diff(ui::Window& window, const records::DiffFile& file, Cx& cx);

  std::string machine_label_;
  std::string session_;
  uint64_t window_ = 0;
  ClientSource source_;
  ChangesModel model_;
  std::optional<NoteEditor> editor_;
  std::vector<ui::Subscription> editor_subscription_;
  ui::FocusHandle focus_;
  ui::ScrollHandle files_scroll_ = ui::make_scroll_handle();
  ui::ScrollHandle diff_scroll_ = ui::make_scroll_handle();
};

}  // namespace desktop::changes
