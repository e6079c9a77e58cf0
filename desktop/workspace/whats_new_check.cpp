// The What's new tab and the check after an update: once per window, 2 s
// after it is built, the release notes since the version last seen open as
// a tab when there are any; the running version is then the one seen.
#include "desktop/changes/tab.h"
#include "desktop/core/update/changelog.h"
#include "desktop/core/update/release_notes.h"
#include "desktop/settings/apply.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/tab_host.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/view_tabs_host.h"
#include "desktop/workspace/workspace.h"
#include "quorvel/version.h"

namespace desktop::workspace {

void ViewTabs::open_whats_new(ViewTabsHost& host) {
  auto tabs = host.tabs();
  for (size_t i = 0; i < tabs.size(); ++i)
    if (content_as<changes::WhatsNewTab>(tabs[i])) return host.activate_tab(i);
  if (host.show_in_other_window(kinds::WhatsNew{})) return;
  Tab tab;
  tab.key = kinds::WhatsNew{};
  tab.content = changes::WhatsNewTab::make(host.app(), std::nullopt, std::nullopt, QUORVEL_VERSION,
                                           host.update_site());
  host.add_tab(std::move(tab));
}

void ViewTabs::check_whats_new(ViewTabsHost& host, bool had_earlier_install) {
  ui::App& app = host.app();
  std::string last_seen = settings::settings(app).last_seen_version;
  auto running = core::parse_version(QUORVEL_VERSION);
  if (last_seen.empty()) {
    if (!had_earlier_install) {
      settings::update_settings(app,
                                [](core::Settings& s) { s.last_seen_version = QUORVEL_VERSION; });
      return;
    }
  } else {
    auto seen = core::parse_version(last_seen);
    if (!seen || !running || !(*running > *seen)) return;
  }
  bool rc = (running && running->rc) || settings::settings(app).rc_updates;
  std::string site = host.update_site();
  run_view_task(
      host, [rc, site] { return core::fetch_release_notes(rc, site); },
      [last_seen, site](ViewTabs& part,
                        std::optional<base::Result<std::vector<records::Release>>> r,
                        ViewTabsHost& h) {
        // A failed read leaves everything for the next start.
        if (r && *r) part.open_changelog(h, std::move(**r), last_seen, site);
      });
  host.notify();
}

void ViewTabs::open_changelog(ViewTabsHost& host, std::vector<records::Release> changelog,
                              std::string last_seen, const std::string& site) {
  settings::update_settings(host.app(),
                            [](core::Settings& s) { s.last_seen_version = QUORVEL_VERSION; });
  if (core::releases_after(changelog, last_seen, QUORVEL_VERSION).empty()) return;
  Tab tab;
  tab.key = kinds::WhatsNew{};
  tab.content = changes::WhatsNewTab::make(
      host.app(), std::move(changelog),
      last_seen.empty() ? std::nullopt : std::optional<std::string>(last_seen), QUORVEL_VERSION,
      site);
  host.add_tab(std::move(tab));
}

}  // namespace desktop::workspace
