// The Settings page: a tab's view that shows every user-facing setting as a
// row (label, note, control) under section headings, with a search box that
// filters the rows. It holds no settings: each render reads the settings in
// force, and every control hands its change to `update_settings`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/core/settings/login_item.h"
#include "desktop/ui/app.h"
#include "desktop/ui/element.h"
#include "desktop/ui/select.h"
#include "desktop/ui/text_input.h"

namespace desktop::settings {

class SettingsView {
 public:
  using Cx = ui::Context<SettingsView>;

  // Builds the view for a tab of `window`: the font picker over the font
  // choices (the font in use preselected when listed), the search box.
  static ui::Entity<SettingsView> make(ui::Window& window, ui::App& app);

  ui::AnyElement render(ui::Window& window, Cx& cx);

  // Imports colour-scheme files as custom themes; the failures of this
  // import replace those of the last one.
  void import_color_scheme(const std::vector<std::string>& paths, Cx& cx);
  // Asks for files (several, files only) and imports what was chosen; a
  // cancelled choice changes nothing.
  void on_import_clicked(Cx& cx);

  // Reads the start-at-login state again; the settings follow the system.
  void refresh_login_item(Cx& cx);
  // Turns starting at login on or off and notes an outcome that differs.
  void set_start_at_login(bool on, Cx& cx);

  const std::string& query() const { return query_; }
  const core::LoginItemState& login_state() const { return login_state_; }
  const std::optional<std::string>& login_message() const { return login_message_; }
  const std::optional<std::string>& import_error() const { return import_error_; }
  bool narrow() const { return narrow_; }
  const ui::Entity<ui::Select>& font_select() const { return font_select_; }
  const ui::Entity<ui::TextInput>& search_input() const { return search_input_; }

 private:
  core::LoginItemState login_state_;
  std::optional<std::string> login_message_;
  std::optional<std::string> import_error_;
  std::string query_;  // trimmed and lower-cased
  ui::Entity<ui::Select> font_select_;
  ui::Entity<ui::TextInput> search_input_;
  ui::FocusHandle focus_handle_;
  ui::ScrollHandle scroll_handle_ = ui::make_scroll_handle();
  bool narrow_ = false;
  float last_window_width_ = 0;
  std::vector<ui::Subscription> subscriptions_;
  ui::Task import_task_;
};

// The row filter: an empty search keeps every row; else the label, then the
// note, lower-cased, must contain it.
bool matches_search(std::string_view query, std::string_view label,
                    std::optional<std::string_view> note);
// The Updates row's note: where and when it looks, and what this system
// checks before a new version replaces this one.
std::string updates_note(std::string_view host);
// The page's narrow rule from the scroll area's width (the window's when
// the area is under 100 px, not laid out yet).
bool narrow_layout(float area_width, float window_width);

}  // namespace desktop::settings
