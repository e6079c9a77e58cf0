// The What's new tab and the check after an update: once per window, 2 s
// after it is built, the release notes since the version last seen open as
// a tab when there are any; the running version is then the one seen.
#include "desktop/changes/tab.h"
#include "desktop/core/update/changelog.h"
#include "desktop/core/update/release_notes.h"
#include "desktop/settings/apply.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/workspace.h"
#include "quorvel/version.h"

namespace desktop::workspace {

void Workspace::open_whats_new(Cx& cx) {
  for (size_t i = 0; i < tabs.size(); ++i)
    if (content_as<changes::WhatsNewTab>(tabs[i])) return activate_tab(i, cx);
  if (show_in_other_window(kinds::WhatsNew{}, cx)) return;
  Tab tab;
  tab.key = kinds::WhatsNew{};
  tab.content = changes::WhatsNewTab::make(cx.app(), std::nullopt, std::nullopt, QUORVEL_VERSION,
                                           options.update_source.site);
  tabs.push_back(std::move(tab));
  activate_tab(tabs.size() - 1, cx);
}

void Workspace::on_whats_new_due(bool had_earlier_install, Cx& cx) {
  if (secondary) return;
  std::string last_seen = settings::settings(cx.app()).last_seen_version;
  auto running = core::parse_version(QUORVEL_VERSION);
  if (last_seen.empty()) {
    if (!had_earlier_install) {
      settings::update_settings(cx.app(),
                                [](core::Settings& s) { s.last_seen_version = QUORVEL_VERSION; });
      return;
    }
  } else {
    auto seen = core::parse_version(last_seen);
    if (!seen || !running || !(*running > *seen)) return;
  }
  bool rc = (running && running->rc) || settings::settings(cx.app()).rc_updates;
  std::string site = options.update_source.site;
  run_net_task(
      cx, [rc, site] { return core::fetch_release_notes(rc, site); },
      [last_seen](Workspace& w, std::optional<base::Result<std::vector<records::Release>>> r,
                  Cx& c) {
        // A failed read leaves everything for the next start.
        if (r && *r) w.on_changelog_fetched(std::move(**r), last_seen, c);
      });
  cx.notify();
}

void Workspace::on_changelog_fetched(std::vector<records::Release> changelog, std::string last_seen,
                                     Cx& cx) {
  settings::update_settings(cx.app(),
                            [](core::Settings& s) { s.last_seen_version = QUORVEL_VERSION; });
  if (core::releases_after(changelog, last_seen, QUORVEL_VERSION).empty()) return;
  Tab tab;
  tab.key = kinds::WhatsNew{};
  tab.content = changes::WhatsNewTab::make(
      cx.app(), std::move(changelog),
      last_seen.empty() ? std::nullopt : std::optional<std::string>(last_seen), QUORVEL_VERSION,
      options.update_source.site);
  tabs.push_back(std::move(tab));
  activate_tab(tabs.size() - 1, cx);
}

}  // namespace desktop::workspace
