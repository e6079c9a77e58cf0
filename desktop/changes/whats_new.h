// The What's new tab: the release notes the user has not seen (newest
// first, with "You're on this one" on the running version) and the earlier
// releases folded below them. Made by the user (it reads the changelog
// itself) or by the window's check after an update (with the changelog and
// the version last seen). It never writes settings.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "desktop/records/releases.h"
#include "desktop/ui/app.h"
#include "desktop/ui/element.h"
#include "desktop/ui/focus.h"

namespace desktop::changes {

inline constexpr size_t kEarlierFirst = 5;
inline constexpr size_t kEarlierMore = 10;

// The releases after `since` up to the running version, newest first; and
// the others not newer than the running version, in file order.
std::vector<records::Release> new_releases(const std::vector<records::Release>& releases,
                                           const std::optional<std::string>& since,
                                           std::string_view running);
std::vector<records::Release> earlier_releases(const std::vector<records::Release>& releases,
                                               const std::vector<records::Release>& fresh,
                                               std::string_view running);
// "Quorvel v0.2.0", or "3 releases since v0.1.7".
std::string whats_new_subtitle(size_t fresh, const std::optional<std::string>& since,
                               std::string_view running);
// The notes' width for a page `width` px wide.
float notes_width_for(float width);
// The date's first 10 bytes when it goes on past a character boundary there.
std::string release_date_text(std::string_view date);
// The title, else the first change up to its first ":" or ";", trimmed.
std::string release_title(const records::Release& release);
// "▸ 3 changes", "▾ 1 change".
std::string changes_toggle_text(size_t count, bool open);

class WhatsNewView {
 public:
  using Cx = ui::Context<WhatsNewView>;

  // With no releases the view reads the changelog of `site` (the download
  // site) at once.
  static ui::Entity<WhatsNewView> make(ui::App& app,
                                       std::optional<std::vector<records::Release>> releases,
                                       std::optional<std::string> since, std::string running,
                                       std::string site);

  ui::AnyElement render(ui::Window& window, Cx& cx);

  void start_changelog_read(Cx& cx);
  void apply_changelog_result(base::Result<std::vector<records::Release>> result, Cx& cx);
  void toggle_release_changes(const std::string& version, Cx& cx);
  void show_more_earlier(Cx& cx);
  void open_all_releases();

  const std::vector<records::Release>& releases() const { return releases_; }
  const std::optional<std::string>& since() const { return since_; }
  const std::optional<std::string>& error() const { return error_; }
  bool loading() const { return loading_; }
  size_t shown_earlier() const { return shown_earlier_; }
  float notes_width() const { return notes_width_; }

 private:
  ui::AnyElement render_release_card(const records::Release& release, bool fresh, Cx& cx);

  std::vector<records::Release> releases_;
  std::optional<std::string> since_;
  std::optional<std::string> error_;
  ui::FocusHandle focus_handle_;
  std::set<std::string> expanded_;
  ui::ScrollHandle scroll_handle_ = ui::make_scroll_handle();
  size_t shown_earlier_ = kEarlierFirst;
  float notes_width_ = 0;
  bool loading_ = false;
  std::string running_;
  std::string site_;
};

}  // namespace desktop::changes
