/*
 * Brings the program up and supplies the handlers that serve the whole application.
 * run_app_startup works inside one app.update: toolkit, settings and keymap come first, then the
 * action handlers and menu sources, and a window last. That window's placement starts in
 * default_placement, may be replaced in load_window_placement, and ends in open_window. Later
 * events come back through callbacks stored on the app: actions, the opener for torn-off tabs, and
 * subscriptions kept as globals. The menus draw on the shared MenuSources global, which must be
 * updated before refresh_app_menus is called.
 */
#include "desktop/app/startup.h"

#include "base/log.h"
#include "desktop/app/entry.h"
#include "desktop/app/menus.h"
#include "desktop/app/vaults.h"
#include "desktop/core/settings/settings_file.h"
#include "desktop/settings/account_sync.h"
#include "desktop/settings/apply.h"
#include "desktop/theme/actions.h"
#include "desktop/theme/bundled_fonts.h"
#include "desktop/theme/icons.h"
#include "desktop/theme/key_bindings.h"
#include "desktop/ui/app.h"
#include "desktop/ui/app_visibility.h"
#include "desktop/ui/clipboard.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/window.h"
#include "desktop/vault/vault_web.h"
#include "desktop/workspace/main_window.h"
#include "desktop/workspace/placement.h"
#include "desktop/workspace/projects.h"
#include "desktop/workspace/workspace.h"

namespace desktop::app {

// Takes half of the window's size from the middle of the display. A 1920 x 1080 display at (0, 0)
// gives x = 960 - 640 = 320 and y = 540 - 400 = 140. The display's own origin is added, so one
// that does not start at (0, 0) still gets the window in its middle.
WindowPlacement default_placement(const std::optional<ui::DisplayInfo>& primary) {
  WindowPlacement p;
  p.bounds.size = {1280, 800};
  if (primary) {
    const auto& b = primary->bounds;
    p.bounds.origin = {b.origin.x + b.size.width / 2 - 640, b.origin.y + b.size.height / 2 - 400};
  }
  return p;
}

// Passes on only the fallback's bounds; maximized and display come from what the workspace call
// returns, never from the fallback.
WindowPlacement load_window_placement(const WindowPlacement& fallback) {
  auto opening = workspace::load_window_placement(fallback.bounds, kMinWindowSize);
  return {opening.bounds, opening.maximized, opening.display};
}

bool open_window(ui::App& app, const WindowPlacement& placement) {
  ui::WindowOptions o;
  o.bounds = placement.bounds;
  o.maximized = placement.maximized;
  o.display = placement.display;
  o.title = kWindowTitle;
  o.app_id = kAppId;
  o.min_size = kMinWindowSize;
  o.transparent_titlebar = true;
  o.window_controls_offset = {9, 9};
  auto w = ui::Window::open(app, o);
  if (!w) {
    base::log::error(kLogTarget, "could not open a window: {}", w.error().text());
    return false;
  }
  // The result holds a window pointer, so *w is the pointer and **w the window. Both are used only
  // after the error check above.
  settings::apply_theme(app, *w);
  (*w)->set_root(workspace::Workspace::open(**w));
  return true;
}

void quit_after_vault_flush(ui::App& app) {
  // The first vault page with a web view saves, then the program quits;
  // with none, it quits now.
  if (!vault::flush_vault_webs_before_quit(app)) app.quit();
}

// The opener takes its options by value and overwrites only the shared look, so the caller's
// bounds and other choices stay. Unlike open_window it sets no root: the caller gets the bare
// window, or nullptr on failure. Keep the shared fields equal in both places.
void install_app_handlers(ui::App& app) {
  // A tab torn off a window opens a window like the first one.
  workspace::set_window_opener(app, [](ui::App& a, ui::WindowOptions o) -> ui::Window* {
    o.title = kWindowTitle;
    o.app_id = kAppId;
    o.min_size = kMinWindowSize;
    o.transparent_titlebar = true;
    o.window_controls_offset = {9, 9};
    auto w = ui::Window::open(a, o);
    if (!w) {
      base::log::error(kLogTarget, "could not open a window: {}", w.error().text());
      return nullptr;
    }
    settings::apply_theme(a, *w);
    return *w;
  });
  app.on_action<theme::workspace::FontBigger>([](const theme::workspace::FontBigger&, ui::App& a) {
    settings::update_settings(a, core::font_bigger);
  });
  app.on_action<theme::workspace::FontSmaller>(
      [](const theme::workspace::FontSmaller&, ui::App& a) {
        settings::update_settings(a, core::font_smaller);
      });
  app.on_action<theme::workspace::FontReset>([](const theme::workspace::FontReset&, ui::App& a) {
    settings::update_settings(a, core::font_reset);
  });
  app.on_action<theme::app::Quit>(
      [](const theme::app::Quit&, ui::App& a) { quit_after_vault_flush(a); });
  app.on_action<theme::app::Hide>([](const theme::app::Hide&, ui::App& a) {
    ui::request_app_visibility(a, ui::AppVisibility::HideThis);
  });
  app.on_action<theme::app::HideOthers>([](const theme::app::HideOthers&, ui::App& a) {
    ui::request_app_visibility(a, ui::AppVisibility::HideOthers);
  });
  app.on_action<theme::app::ShowAll>([](const theme::app::ShowAll&, ui::App& a) {
    ui::request_app_visibility(a, ui::AppVisibility::ShowAll);
  });
  app.on_action<theme::app::OpenHelp>([](const theme::app::OpenHelp&, ui::App&) {
    ui::open_url(std::string(kHelpSite) + "/docs");
  });
}

void start_project_support(ui::App& app) {
  workspace::init_projects(app);
  // The File menu says why project files are not available.
  app.global<workspace::Projects>().on_change = [](ui::App& a) {
    // Create the record only when it is missing: a fresh MenuSources over an existing one would
    // wipe the recent vaults kept in the same global.
    if (!a.has_global<MenuSources>()) a.set_global(MenuSources{});
    a.global<MenuSources>().projects_reason = workspace::projects_unavailable_reason(a);
    refresh_app_menus(a);
  };
}

// Queues the rebuild, so a caller such as the account observer returns before the menus are read
// again.
void rebuild_menus_later(ui::App& app) {
  app.defer([](ui::App& a) { refresh_app_menus(a); });
}

namespace {

// Globals are found by type, so each stored subscription needs a struct of its own; with a shared
// type the second set_global would replace the first.
struct QuitWhenLastWindowCloses {
  ui::Subscription subscription;
};

struct AccountMenuFollower {
  ui::Subscription subscription;
};

}  // namespace

void run_app_startup(ui::App& app) {
  app.update([](ui::App& app) {
    ui::kit::init(app);
    theme::install_icon_assets(app);
    // The settings are read before the first window, and again whenever
    // the file changes from outside.
    settings::install_settings(app, core::load_settings_stamped());
    settings::start_account_sync(app);
    theme::register_bundled_fonts();
    theme::install_keymap(app);
    install_app_handlers(app);
    // Fills the recent vaults before the refresh below, so the first menus built already list
    // them.
    start_recent_vaults(app);
    refresh_app_menus(app);
    start_project_support(app);
    // The Account menu follows what the windows publish of the account.
    app.set_global(AccountMenuFollower{app.observe_global<workspace::AccountMenuState>(
        [](ui::App& a) { rebuild_menus_later(a); })});
    WindowPlacement placement = load_window_placement(default_placement(ui::primary_display()));
    // Returning here also skips the close handler and the activation, which reads the front of a
    // window list that must not be empty.
    if (!open_window(app, placement)) {
      app.quit();
      return;
    }
    // The app owns the subscription: it ends with the app's globals.
    app.set_global(QuitWhenLastWindowCloses{app.on_window_closed([](ui::App& a) {
      if (a.windows().empty()) a.quit();
    })});
    if (auto* w = app.windows().front()) w->activate();
  });
}

}  // namespace desktop::app
