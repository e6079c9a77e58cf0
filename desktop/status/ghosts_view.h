// A machine's Ghosts tab: the shells qv started for windows that are gone,
// by folder, each row opening to its command line, start, pids and folder;
// and their clean-up in two steps: a dry run, then the user's confirmation
// of what that dry run found, then the clean-up of exactly those. One scan
// (`checking`) and one dry run or clean-up (`busy_key`) at a time. Every
// answer comes back through a weak handle and is dropped once the tab is
// closed.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "desktop/core/views/board_tasks.h"
#include "desktop/records/ptys.h"
#include "desktop/status/ghost_texts.h"
#include "desktop/status/tab.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/app.h"
#include "desktop/ui/element.h"
#include "desktop/ui/focus.h"
#include "desktop/ui/task.h"

namespace desktop::ui {
class Window;
}

namespace desktop::status {

struct Notice {
  std::string text;
  std::optional<std::string> detail;
  bool warning = false;
};

struct GhostsViewOptions {
  std::chrono::milliseconds notice_life{5000};
};

class GhostsView {
 public:
  using Cx = ui::Context<GhostsView>;

  // Reads ghostIntroSeen (the explanation opens the first three times) and
  // counts this view; the first scan starts at once.
  static ui::Entity<GhostsView> make(ui::Window& window, ui::App& app, std::string machine,
                                     core::ClientSource client, GhostsViewOptions options = {});

  ui::AnyElement render(ui::Window& window, Cx& cx);

  void scan(Cx& cx);
  void start_cleanup(CleanTarget target, std::string key, Cx& cx);
  void run_cleanup(Cx& cx);
  void cancel_confirm(Cx& cx);
  void toggle_group(const std::string& key, bool no_folder, Cx& cx);
  void toggle_row(const std::string& tty, Cx& cx);

  const std::string& machine() const { return machine_; }
  const std::optional<records::PtysAnswer>& answer() const { return answer_; }
  const std::optional<std::string>& load_error() const { return load_error_; }
  const std::optional<std::string>& busy_key() const { return busy_key_; }
  const std::optional<CleanConfirm>& confirm() const { return confirm_; }
  const std::optional<Notice>& notice() const { return notice_; }
  const std::set<std::string>& stuck_ttys() const { return stuck_ttys_; }
  const std::set<std::string>& open_rows() const { return open_rows_; }
  // The group's folding: the user's choice, else folded for no folder.
  bool group_folded(const std::string& key, bool no_folder) const;
  void open_explanation(Cx& cx);
  bool checking() const { return checking_; }
  bool stale() const { return stale_; }
  bool explain_open() const { return explain_open_; }

  // A scan's answer (or failure) on the UI thread.
  void apply_scan(base::Result<records::PtysAnswer> r, Cx& cx);

  ui::FocusHandle focus, confirm_focus;

 private:
  void apply_dry_run(CleanTarget target, std::string key, base::Result<records::CleanAnswer> r,
                     Cx& cx);
  void apply_cleanup(base::Result<records::CleanAnswer> r, Cx& cx);
  void focus_on(const ui::FocusHandle& h, Cx& cx);
  // The steps of `render`, in its order.
  ui::Div render_header(const theme::Palette& p, Cx& cx);
  ui::Div render_status_line(const records::PtysAnswer& a, const theme::Palette& p, Cx& cx);
  ui::Div render_check_line(const records::PtysAnswer& a, const theme::Palette& p, Cx& cx);
  ui::Div render_groups(const records::GhostList& ghosts, const theme::Palette& p,
                        const std::string& mono, Cx& cx);
  ui::Div render_group(const FolderGroup& g, const std::string& home, const theme::Palette& p,
                       const std::string& mono, Cx& cx);
  ui::Div render_group_head(const FolderGroup& g, const std::string& key, bool folded, bool busy,
                            const std::string& home, const theme::Palette& p, Cx& cx);

  std::string machine_;
  core::ClientSource client_;
  GhostsViewOptions options_;
  uint64_t window_handle_ = 0;
  std::optional<records::PtysAnswer> answer_;
  std::optional<std::string> load_error_;
  std::optional<std::string> busy_key_;
  std::optional<CleanConfirm> confirm_;
  std::optional<Notice> notice_;
  std::map<std::string, bool> collapsed_groups_;
  std::set<std::string> open_rows_;
  std::set<std::string> stuck_ttys_;
  bool checking_ = false;
  bool stale_ = false;
  bool explain_open_ = false;
  ui::Task notice_timer_;
  // Where the page and each group were last drawn: a group far out of
  // view is drawn as its room alone.
  ui::BoundsHandle page_bounds_ = std::make_shared<ui::BoundsRecord>();
  std::map<std::string, ui::BoundsHandle> group_bounds_;
};

// The small danger-tinted button of every clean-up control (no handler).
ui::Div danger_button(std::string id, std::string label, bool enabled, const theme::Palette& p);

}  // namespace desktop::status
