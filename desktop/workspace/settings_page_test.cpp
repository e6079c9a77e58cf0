// The Settings page in a real window beside a local shell: opened by its
// key, its controls reaching the shell's terminal, the kit and the file,
// the search, and the narrow layout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "desktop/core/settings/login_item.h"
#include "desktop/core/settings/settings_file.h"
#include "desktop/settings/apply.h"
#include "desktop/settings/settings_view.h"
#include "desktop/settings/tab.h"
#include "desktop/settings/testing_schemes.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/terminal/vt/testing.h"
#include "desktop/theme/actions.h"
#include "desktop/theme/bundled_fonts.h"
#include "desktop/theme/key_bindings.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/file_chooser.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/select.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/text_system.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_testing.h"

namespace desktop::workspace {
namespace {

using namespace std::chrono_literals;
namespace ws = theme::workspace;
using base::testing::ScopedEnv;
using base::testing::TempDir;

struct SettingsPage : ::testing::Test {
  TempDir root, shell_home;
  ScopedEnv home{"QUORVEL_HOME", root / "home"};
  ui::App app;
  ui::Window* window = nullptr;
  ui::Entity<Workspace> ws_root;
  std::unique_ptr<ui::testing::Harness> h;

  SettingsPage() { ui::override_system_appearance(ui::WindowAppearance::Dark); }
  ~SettingsPage() override { ui::override_system_appearance(std::nullopt); }

  void open_window() {
    ui::kit::init(app);
    theme::install_keymap(app);
    app.update([](ui::App& a) { settings::install_settings(a, core::load_settings()); });
    ui::WindowOptions o;
    o.bounds = {{0, 0}, {1200, 800}};
    auto w = ui::Window::open(app, o);
    ASSERT_TRUE(w.has_value()) << w.error().text();
    window = *w;
    window->resize({1200, 800});
    WorkspaceOptions opts;
    opts.find_share = false;
    opts.shell.program = "/bin/sh";
    opts.shell.env = {{"HOME", shell_home.path()}, {"PS1", "$ "}, {"ENV", ""}};
    ws_root = Workspace::open(*window, opts);
    window->set_root(ws_root);
    h = std::make_unique<ui::testing::Harness>(*window);
    h->draw();
  }
  const Workspace& w() { return ws_root.read(app); }
  bool until(const std::function<bool()>& done) {
    return h->run_until(
        [&] {
          h->draw();
          return done();
        },
        30s);
  }
  const terminal::TerminalView& shell() {
    return WorkspaceProbe::tabs(w())[0].panes[0].terminal.read(app);
  }
  std::string screen() {
    auto term = shell().session().term()->lock();
    std::string out;
    for (int l = term->topmost_line(); l <= term->bottommost_line(); ++l)
      out += terminal::testing::line_text(*term, l) + "\n";
    return out;
  }
  const settings::SettingsView& page() {
    for (auto& t : WorkspaceProbe::tabs(w()))
      if (view_of<settings::SettingsTab>(t)) return view_of<settings::SettingsTab>(t)->read(app);
    ADD_FAILURE() << "no settings tab";
    std::abort();
  }
};

TEST_F(SettingsPage, OpensByItsKeyAndItsControlsReachTheShellAndTheFile) {
  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "settings-page");
  ASSERT_TRUE(h->dispatch(ws::NewShell{}));
  ASSERT_TRUE(until([&] {
    return !WorkspaceProbe::tabs(w()).empty() && screen().find("$") != std::string::npos;
  }));

  ASSERT_TRUE(h->key("ctrl-,"));
  ASSERT_TRUE(until([&] { return h->find("settings") != nullptr; }));
  ASSERT_EQ(WorkspaceProbe::tabs(w()).size(), 2u);
  // The key again activates the same tab.
  ASSERT_TRUE(h->key("ctrl-,"));
  EXPECT_EQ(WorkspaceProbe::tabs(w()).size(), 2u);

  // Scrollback 10,000: the shell's terminal takes it, and the file holds it.
  h->scroll("settings", -500);
  h->draw();
  ASSERT_TRUE(h->click("scrollback-3"));
  h->draw();
  EXPECT_EQ(settings::settings(app).scrollback, 10000u);
  EXPECT_EQ(shell().session().term()->lock()->config().scrollback, 10000u);
  auto saved = base::read_file(root / "home/desktop/settings.json");
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find("\"scrollback\": 10000,"), std::string::npos);
  auto* chosen = dynamic_cast<ui::Div*>(h->find("scrollback-3"));
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->style.background, ui::kit::theme(app).accent) << "the chosen one is primary";

  // The Dracula tile: the kit's primary colour and the terminal's cells.
  ui::Hsla before = ui::kit::theme(app).accent;
  h->scroll("settings", 500);
  h->draw();
  ASSERT_TRUE(h->click("theme-2"));
  h->draw();
  EXPECT_EQ(settings::settings(app).theme, "dracula");
  auto dracula = terminal::terminal_scheme_by_name("dracula");
  ui::Hsla accent = ui::kit::theme(app).accent;
  EXPECT_NE(accent, before);
  chosen = dynamic_cast<ui::Div*>(h->find("scrollback-3"));
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->style.background, accent);
  auto swatch_bounds = h->bounds_of("theme-2");
  ASSERT_TRUE(swatch_bounds);
  // Back to the shell: its cells are painted in Dracula's background.
  ASSERT_TRUE(h->dispatch(ws::PrevTab{}));
  h->draw();
  QImage img;
  window->render_to(img);
  auto body = h->bounds_of("workspace-content");
  ASSERT_TRUE(body);
  QColor cell = img.pixelColor(int(body->origin.x + body->size.width - 40),
                               int(body->origin.y + body->size.height - 40));
  EXPECT_EQ(cell, QColor(dracula.background.r, dracula.background.g, dracula.background.b));
}

// The terminal's font list at a small and a large window, on this
// machine's own fonts and the program's: opened at its field inside the
// window, only the families that draw Latin text at a fixed pitch (not the
// symbols the program carries), one row a family, each name drawn in its
// family; the preview names the very font
// the terminal draws with, and says so when no font writes its Hangul.
TEST_F(SettingsPage, TheFontListOpensAtItsFieldWithFixedPitchFamiliesAndThePreviewIsTheTerminals) {
  theme::register_bundled_fonts();
  ASSERT_NO_FATAL_FAILURE(open_window());
  ASSERT_TRUE(h->dispatch(ws::OpenSettings{}));
  ASSERT_TRUE(until([&] { return h->find("settings") != nullptr; }));
  for (ui::Size size : {ui::Size{640, 400}, ui::Size{1440, 900}}) {
    SCOPED_TRACE(std::to_string(int(size.width)));
    window->resize(size);
    h->draw();
    const std::string name = "font-list-" + std::to_string(int(size.width));
    ui::testing::SavePngOnFailure png(*h, name);
    // The field brought into view, as a user scrolls to it, then opened.
    for (int i = 0; i < 30; ++i) {
      auto f = h->bounds_of("font-select");
      ASSERT_TRUE(f);
      if (f->top() >= 40 && f->bottom() <= size.height - 40) break;
      window->dispatch_scroll_wheel(
          {{size.width / 2, size.height / 2}, {0, f->top() < 40 ? 60.f : -60.f}, false, {}});
      h->draw();
    }
    auto& select = page().font_select();
    select.update(app, [](ui::Select& s, ui::Context<ui::Select>& c) { s.set_open(true, c); });
    h->draw();
    h->draw();
    auto field = h->bounds_of("font-select");
    auto list = h->bounds_of("font-select-list");
    ASSERT_TRUE(field && list);
    h->save_png(name);
    const ui::Bounds window_box{{0, 0}, size};
    EXPECT_EQ(list->intersect(window_box), *list) << "the list lies inside the window";
    // Under its field, or over it where the window has no room below.
    EXPECT_TRUE(std::abs(list->top() - field->bottom()) <= 4 ||
                (list->top() <= field->top() && list->bottom() >= field->bottom()))
        << "the list opens at its field";
    EXPECT_LE(list->size.height, 241.f);
    const auto& items = select.read(app).items();
    std::set<std::string> seen(items.begin(), items.end());
    EXPECT_EQ(seen.size(), items.size()) << "one row a family";
    EXPECT_TRUE(seen.contains("DejaVu Sans Mono"));
    EXPECT_FALSE(seen.contains("DejaVu Sans")) << "a proportional family";
    EXPECT_FALSE(seen.contains(std::string(theme::kSymbolsFamily))) << "symbols, no letters";
    EXPECT_FALSE(seen.contains(std::string(theme::kUiFamily))) << "the interface's font";
    // Each name is drawn in its own family.
    for (size_t i = 0; i < items.size(); ++i) {
      auto* row = dynamic_cast<ui::Div*>(h->find("font-select-item-" + std::to_string(i)));
      ASSERT_NE(row, nullptr) << i;
      EXPECT_EQ(row->style.text.font_family, items[i]);
    }
    select.update(app, [](ui::Select& s, ui::Context<ui::Select>& c) { s.set_open(false, c); });
  }
  auto* preview = dynamic_cast<ui::Div*>(h->find("preview"));
  ASSERT_NE(preview, nullptr);
  ui::Font terminal = theme::terminal_font(settings::settings(app).font_family, false, false);
  EXPECT_EQ(preview->style.text.font_family, terminal.family);
  EXPECT_EQ(preview->style.text.font_fallbacks, terminal.fallbacks);
  EXPECT_EQ(h->find("preview-hangul-note") != nullptr, !ui::TextSystem::get().has_hangul_font());
}

TEST_F(SettingsPage, SearchAndNarrowLayout) {
  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "settings-search");
  ASSERT_TRUE(h->dispatch(ws::OpenSettings{}));
  ASSERT_TRUE(until([&] { return h->find("settings") != nullptr; }));
  EXPECT_FALSE(page().narrow());
  EXPECT_TRUE(h->find("heading-terminal-font"));
  EXPECT_TRUE(h->find("preview"));
  // No share has shown a CI board: no GitHub CI row.
  EXPECT_TRUE(h->find("agent-chart-corner-0"));
  EXPECT_FALSE(h->find("ci-board"));
  EXPECT_EQ(h->text_of("settings").find("GitHub CI"), std::string::npos);

  // "size" finds Size and Sidebar text size and hides every heading.
  auto& input = page().search_input();
  input.update(app,
               [](ui::TextInput& t, ui::Context<ui::TextInput>& c) { t.set_text("  SiZe ", c); });
  h->draw();
  EXPECT_EQ(page().query(), "size");
  EXPECT_TRUE(h->find("size-0"));
  EXPECT_TRUE(h->find("sidebar-size-0"));
  for (auto id : {"line-0", "appearance-0", "scrollback-0", "cursor-blink", "themes", "preview",
                  "heading-terminal-font", "heading-look", "heading-behavior", "heading-about"})
    EXPECT_FALSE(h->find(id)) << id;
  EXPECT_TRUE(h->find("about")) << "the About block stays";
  // "glyphs" finds the Font row through its note.
  input.update(app,
               [](ui::TextInput& t, ui::Context<ui::TextInput>& c) { t.set_text("glyphs", c); });
  h->draw();
  EXPECT_TRUE(h->find("font-select"));
  EXPECT_FALSE(h->find("size-0"));
  input.update(app, [](ui::TextInput& t, ui::Context<ui::TextInput>& c) { t.set_text("   ", c); });
  h->draw();
  EXPECT_TRUE(h->find("heading-look"));

  // Steppers: line height 1.45 + gives 1.5, shown as 1.50.
  ASSERT_TRUE(h->click("line-1"));
  h->draw();
  EXPECT_EQ(settings::settings(app).line_height, 1.5f);

  // 560 px: the page lays out narrow, stored once. The sidebar closed,
  // the page has the window's width.
  ASSERT_TRUE(h->dispatch(ws::ToggleSidebar{}));
  window->resize({560, 800});
  h->draw();
  h->draw();
  EXPECT_TRUE(page().narrow());
  EXPECT_EQ(page().font_select().read(app).width, 0) << "the picker takes the full width";
  auto font = h->bounds_of("font-select");
  ASSERT_TRUE(font);
  EXPECT_GT(font->size.width, 400);
}

TEST_F(SettingsPage, FontListOpensOverTheRowsAndWritesTheChoice) {
  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "settings-font");
  ASSERT_TRUE(h->dispatch(ws::OpenSettings{}));
  ASSERT_TRUE(until([&] { return h->find("font-select") != nullptr; }));
  const auto& items = page().font_select().read(app).items();
  auto at = std::find(items.begin(), items.end(), "DejaVu Sans Mono");
  ASSERT_NE(at, items.end()) << "Debian's default monospace family is offered";
  size_t dejavu = static_cast<size_t>(at - items.begin());
  auto saved_family = [&]() -> std::string {
    auto saved = base::read_file(root / "home/desktop/settings.json");
    if (!saved) return "";
    auto j = nlohmann::json::parse(*saved, nullptr, false);
    return j.is_object() && j.contains("fontFamily") && j["fontFamily"].is_string()
               ? j["fontFamily"].get<std::string>()
               : "";
  };

  // Opened, the list lies over the Size and Line height rows and takes the
  // click meant for its item.
  ASSERT_TRUE(h->click("font-select"));
  h->draw();
  std::string item_id = "font-select-item-" + std::to_string(dejavu);
  // Keyboard to the item: it scrolls into the list's view.
  for (size_t i = page().font_select().read(app).highlighted().value_or(0); i < dejavu; ++i)
    ASSERT_TRUE(h->key("down"));
  h->draw();
  auto item = h->bounds_of(item_id);
  auto size_row = h->bounds_of("size-0");
  ASSERT_TRUE(item && size_row);
  float before = settings::settings(app).font_size;
  ASSERT_TRUE(h->click(item_id));
  h->draw();
  EXPECT_FALSE(page().font_select().read(app).is_open());
  EXPECT_EQ(settings::settings(app).font_family, "DejaVu Sans Mono");
  EXPECT_EQ(saved_family(), "DejaVu Sans Mono");
  EXPECT_EQ(settings::settings(app).font_size, before) << "a stepper under the list took it";

  // Keys alone: Down opens, Up moves, Enter writes the family before (the
  // default is first; a machine may have no other fixed-pitch family).
  ASSERT_TRUE(h->key("down"));
  h->draw();
  ASSERT_TRUE(page().font_select().read(app).is_open());
  ASSERT_TRUE(h->key("up"));
  ASSERT_TRUE(h->key("enter"));
  h->draw();
  ASSERT_GT(dejavu, 0u);
  EXPECT_EQ(saved_family(), items[dejavu - 1]);
  // Escape closes it and writes nothing; so does a press elsewhere.
  ASSERT_TRUE(h->key("down"));
  ASSERT_TRUE(h->key("down"));
  ASSERT_TRUE(h->key("escape"));
  h->draw();
  EXPECT_FALSE(page().font_select().read(app).is_open());
  ASSERT_TRUE(h->click("font-select"));
  h->draw();
  ASSERT_TRUE(h->click("heading-look"));
  h->draw();
  EXPECT_FALSE(page().font_select().read(app).is_open());
  EXPECT_EQ(saved_family(), items[dejavu - 1]);
  EXPECT_TRUE(h->find("settings")) << "Escape left the page where it was";
}

// settings.json edited by hand while the program runs, as an editor saves
// it: the page shows what the file says within the look's second, and the
// next change made in the window is made on top of the edit instead of
// over it, even when it comes before that look. A file that does not read
// keeps what is in force and is not written over until it reads again.
TEST_F(SettingsPage, AnEditOfTheFileFromOutsideIsTakenAndNeverWrittenOver) {
  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "settings-edited-outside");
  ASSERT_TRUE(h->dispatch(ws::OpenSettings{}));
  ASSERT_TRUE(until([&] { return h->find("settings") != nullptr; }));
  const std::string file = root / "home/desktop/settings.json";
  auto json_of_file = [&] {
    auto text = base::read_file(file);
    return text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
  };
  // A first change in the window makes the file.
  ASSERT_TRUE(h->click("size-1"));
  h->draw();
  ASSERT_EQ(json_of_file().value("fontSize", 0.0), 14.0);

  // The edit: a family, a size, a line height and a theme.
  ASSERT_TRUE(base::write_file(
      file,
      R"({"fontFamily": "DejaVu Sans Mono", "fontSize": 17, "lineHeight": 1.9, "theme": "dracula"})",
      0600));
  ASSERT_TRUE(until([&] { return settings::settings(app).font_size == 17; }))
      << settings::settings(app).font_size;
  EXPECT_EQ(settings::settings(app).line_height, 1.9f);
  EXPECT_EQ(settings::settings(app).theme, "dracula");
  h->draw();
  EXPECT_NE(h->text_of("settings").find("17 px"), std::string::npos) << "the page shows it";
  EXPECT_NE(h->text_of("settings").find("1.90"), std::string::npos);
  EXPECT_EQ(h->text_of("font-select").find("DejaVu Sans Mono"), 0u) << h->text_of("font-select");
  // The window's next change keeps the edit.
  ASSERT_TRUE(h->click("size-1"));
  h->draw();
  auto after = json_of_file();
  EXPECT_EQ(after.value("fontSize", 0.0), 18.0);
  EXPECT_NEAR(after.value("lineHeight", 0.0), 1.9, 1e-6);
  EXPECT_EQ(after.value("theme", ""), "dracula");
  EXPECT_EQ(after.value("fontFamily", ""), "DejaVu Sans Mono");

  // An edit the program has not looked at yet, then a change at once.
  ASSERT_TRUE(base::write_file(file, R"({"fontSize": 12, "lineHeight": 1.25})", 0600));
  ASSERT_TRUE(h->click("size-1"));
  h->draw();
  after = json_of_file();
  EXPECT_EQ(after.value("fontSize", 0.0), 13.0) << "the edit's 12, one bigger";
  EXPECT_NEAR(after.value("lineHeight", 0.0), 1.25, 1e-6);
  EXPECT_EQ(settings::settings(app).font_size, 13);

  // Half an edit: what is in force stays and the file is left as it is.
  const std::string broken = R"({"fontSize": 20, "lineHeight": )";
  ASSERT_TRUE(base::write_file(file, broken, 0600));
  h->run_for(1500ms);
  EXPECT_EQ(settings::settings(app).font_size, 13);
  ASSERT_TRUE(h->click("size-1"));
  h->draw();
  EXPECT_EQ(settings::settings(app).font_size, 14);
  EXPECT_EQ(base::read_file(file).value_or(""), broken) << "not written over";
  // Finished, it is taken.
  ASSERT_TRUE(base::write_file(file, R"({"fontSize": 20, "lineHeight": 1.5})", 0600));
  ASSERT_TRUE(until([&] { return settings::settings(app).font_size == 20; }));
  ASSERT_TRUE(h->click("size-1"));
  h->draw();
  after = json_of_file();
  EXPECT_EQ(after.value("fontSize", 0.0), 21.0);
  EXPECT_NEAR(after.value("lineHeight", 0.0), 1.5, 1e-6);
}

// The line height's stepper covers the range the file takes, 1 to 2, and
// its value and the file follow it to both ends.
TEST_F(SettingsPage, TheLineHeightStepsOverTheWholeRangeTheFileTakes) {
  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "settings-line-height");
  ASSERT_TRUE(h->dispatch(ws::OpenSettings{}));
  ASSERT_TRUE(until([&] { return h->find("settings") != nullptr; }));
  auto value_shown = [&] { return h->text_of("settings"); };
  for (int i = 0; i < 30; ++i) {
    h->click("line-1");
    h->draw();
  }
  EXPECT_EQ(settings::settings(app).line_height, core::kLineHeightRange.high);
  EXPECT_NE(value_shown().find("2.00"), std::string::npos);
  auto text = base::read_file(root / "home/desktop/settings.json");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"lineHeight\": 2"), std::string::npos) << *text;
  for (int i = 0; i < 30; ++i) {
    h->click("line-0");
    h->draw();
  }
  EXPECT_EQ(settings::settings(app).line_height, core::kLineHeightRange.low);
  EXPECT_NE(value_shown().find("1.00"), std::string::npos);
}

TEST_F(SettingsPage, StartAtLoginFollowsTheSystem) {
  TempDir config;
  ScopedEnv xdg("XDG_CONFIG_HOME", config.path());
  const std::string app_path = "/opt/Quorvel \"$HOME\"/quorvel-terminal";
  core::override_login_item_app(app_path);
  struct Reset {
    ~Reset() { core::override_login_item_app(std::nullopt); }
  } reset;
  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "settings-login");
  ASSERT_TRUE(h->dispatch(ws::OpenSettings{}));
  ASSERT_TRUE(until([&] { return h->find("settings") != nullptr; }));
  EXPECT_EQ(page().login_state().kind, core::LoginItemState::Kind::Off);
  h->scroll("settings", -2000);
  h->draw();

  // The switch writes the entry; the settings follow.
  ASSERT_TRUE(h->click("start-at-login"));
  h->draw();
  EXPECT_EQ(page().login_state().kind, core::LoginItemState::Kind::On);
  EXPECT_FALSE(page().login_message());
  EXPECT_TRUE(settings::settings(app).start_at_login);
  std::string entry = config / "autostart/quorvel.desktop";
  auto text = base::read_file(entry);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Exec=" + core::exec_value_of(app_path) + "\n"), std::string::npos);

  // Turned off outside while the window was in the background: seen when
  // it is active again, with the note under the row.
  { std::ofstream(entry, std::ios::app) << "Hidden=true\n"; }
  window->activate();
  ASSERT_TRUE(until([&] { return window->is_active(); }));
  window->platform_activation_changed();
  h->draw();
  EXPECT_EQ(page().login_state().kind, core::LoginItemState::Kind::TurnedOffIn);
  EXPECT_FALSE(settings::settings(app).start_at_login);
  EXPECT_TRUE(h->find("login-status"));

  // Another copy in the entry counts as on.
  ASSERT_TRUE(base::write_file(entry, core::autostart_entry_text("/usr/bin/other"), 0644));
  window->platform_activation_changed();
  h->draw();
  EXPECT_EQ(page().login_state(),
            (core::LoginItemState{core::LoginItemState::Kind::Elsewhere, "/usr/bin/other"}));
  EXPECT_TRUE(settings::settings(app).start_at_login);

  // Off from the switch removes it.
  ASSERT_TRUE(h->click("start-at-login"));
  h->draw();
  EXPECT_FALSE(base::exists(entry));
  EXPECT_EQ(page().login_state().kind, core::LoginItemState::Kind::Off);
  EXPECT_FALSE(settings::settings(app).start_at_login);
  auto saved = base::read_file(root / "home/desktop/settings.json");
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find("\"startAtLogin\": false"), std::string::npos);
}

TEST_F(SettingsPage, ADevelopmentBuildCannotStartAtLogin) {
  TempDir config;
  ScopedEnv xdg("XDG_CONFIG_HOME", config.path());
  ASSERT_NO_FATAL_FAILURE(open_window());
  ASSERT_TRUE(h->dispatch(ws::OpenSettings{}));
  ASSERT_TRUE(until([&] { return h->find("settings") != nullptr; }));
  EXPECT_EQ(page().login_state().kind, core::LoginItemState::Kind::Unavailable);
  h->scroll("settings", -2000);
  h->draw();
  EXPECT_FALSE(h->click("start-at-login") && base::exists(config / "autostart"))
      << "the switch is disabled";
  EXPECT_FALSE(base::exists(config / "autostart"));
  EXPECT_TRUE(h->find("login-status"));
}

using desktop::settings::testing::itermcolors;

TEST_F(SettingsPage, FilesDroppedOnTheThemesBecomeTilesAndFailureLines) {
  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "settings-drop");
  ASSERT_TRUE(h->dispatch(ws::OpenSettings{}));
  ASSERT_TRUE(until([&] { return h->find("themes") != nullptr; }));
  TempDir files;
  auto put = [&](const std::string& name, const std::string& bytes) {
    std::string p = files / name;
    EXPECT_TRUE(base::write_file(p, bytes, 0600));
    return p;
  };
  std::string fifo = files / "pipe.itermcolors";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> paths = {put("good.itermcolors", itermcolors()),
                                    put("big.json", std::string(262145, ' ')), fifo,
                                    put("latin1.json", "{\"name\": \"caf\xe9\"}")};
  auto at = h->bounds_of("themes");
  ASSERT_TRUE(at);
  // Dragged over, the row is tinted; dropped, the files are imported.
  window->dispatch_file_drag(at->center());
  auto* row = dynamic_cast<ui::Div*>(h->find("themes"));
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->files_dragged_over);
  window->dispatch_drop_paths(at->center(), paths);
  h->draw();
  EXPECT_EQ(page().import_error(),
            "big.json: larger than 256 KB\npipe.itermcolors: not a regular file\n"
            "latin1.json: not a text file");
  EXPECT_TRUE(h->find("import-error"));
  EXPECT_EQ(settings::settings(app).theme, "custom-good");
  EXPECT_TRUE(h->find("theme-4")) << "the imported tile after the four built-in ones";
  EXPECT_TRUE(h->find("theme-x-4"));
  EXPECT_FALSE(h->find("theme-5"));

  // Twenty good files keep the newest 16, the twentieth in use; the lines go.
  std::vector<std::string> twenty;
  for (int i = 1; i <= 20; ++i)
    twenty.push_back(put("s" + std::to_string(i) + ".itermcolors", itermcolors()));
  window->dispatch_drop_paths(h->bounds_of("themes")->center(), twenty);
  h->draw();
  EXPECT_FALSE(page().import_error());
  EXPECT_FALSE(h->find("import-error"));
  EXPECT_EQ(settings::settings(app).theme, "custom-s20");
  EXPECT_EQ(core::custom_themes_of(settings::settings(app).themes).size(), 16u);
  EXPECT_TRUE(h->find("theme-19"));
  EXPECT_FALSE(h->find("theme-20"));

  // "Import…" asks for files: a cancelled choice changes nothing, a chosen
  // file is imported and its failure lines replace the last ones.
  std::vector<ui::FileChoice> asked;
  std::optional<ui::ChosenFiles> answer;
  ui::answer_file_choices_with([&](const ui::FileChoice& c) {
    asked.push_back(c);
    return answer;
  });
  struct Restore {
    ~Restore() { ui::answer_file_choices_with({}); }
  } restore;
  h->scroll("settings", 300);
  h->draw();
  EXPECT_EQ(h->tooltip_of("theme-import"),
            "A theme file: quorvel theme JSON, an iTerm2 .itermcolors, or Windows Terminal JSON. "
            "Drop files here too.");
  ASSERT_TRUE(h->click("theme-import"));
  h->run_for(100ms);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].confirm_label, "Import");
  EXPECT_TRUE(asked[0].multiple);
  EXPECT_EQ(settings::settings(app).theme, "custom-s20");
  answer = ui::ChosenFiles{put("picked.itermcolors", itermcolors()), files / "gone.json"};
  ASSERT_TRUE(h->click("theme-import"));
  ASSERT_TRUE(until([&] { return settings::settings(app).theme == "custom-picked"; }));
  EXPECT_EQ(page().import_error(), "gone.json: No such file or directory (os error 2)");

  // The remove button of a tile: only while its tile is hovered; it removes
  // without selecting, and the theme in use falls back to quorvel.
  h->scroll("settings", -400);
  h->draw();
  auto tile = h->bounds_of("theme-19");
  ASSERT_TRUE(tile);
  h->move_to(tile->center());
  h->draw();
  ASSERT_TRUE(h->click("theme-x-19"));
  h->draw();
  EXPECT_EQ(settings::settings(app).theme, "quorvel");
  EXPECT_EQ(core::custom_themes_of(settings::settings(app).themes).size(), 15u);
  EXPECT_FALSE(h->find("theme-x-0")) << "built-in schemes have no remove button";
}

TEST_F(SettingsPage, TheTabIsSavedAndComesBackOnce) {
  ASSERT_NO_FATAL_FAILURE(open_window());
  ASSERT_TRUE(h->dispatch(ws::OpenSettings{}));
  ASSERT_TRUE(until([&] { return h->find("settings") != nullptr; }));
  SavedTabs saved = WorkspaceProbe::tab_list(w()).to_saved();
  ASSERT_EQ(saved.tabs.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<SavedSettingsTab>(saved.tabs[0]));
  EXPECT_EQ(saved.active, 0u);

  // Closed and put back: one Settings tab with its own view, however many
  // saved ones come.
  h->draw();
  ASSERT_TRUE(h->click("close-tab-0"));
  h->draw();
  EXPECT_TRUE(WorkspaceProbe::tabs(w()).empty());
  saved.tabs.push_back(SavedSettingsTab{});
  ws_root.update(app, [&](Workspace& x, Workspace::Cx& cx) {
    WorkspaceProbe::tab_part(x).open_saved(WorkspaceProbe::tabs_window(x), saved, cx);
  });
  h->draw();
  ASSERT_EQ(WorkspaceProbe::tabs(w()).size(), 1u);
  EXPECT_TRUE(view_of<settings::SettingsTab>(WorkspaceProbe::tabs(w())[0]));
  EXPECT_TRUE(h->find("settings"));
}

TEST_F(SettingsPage, TheSavedActiveTabIsActiveWhateverWasSkippedBeforeIt) {
  ASSERT_NO_FATAL_FAILURE(open_window());
  // A record this window cannot open (a vault tab without a folder) comes
  // first: it makes no tab, and the active record is still the Settings
  // tab, not the next one.
  SavedTabs saved;
  saved.tabs = {SavedVaultTab{}, SavedSettingsTab{},
                SavedTermTab{SavedNode{SavedLeaf{LocalTarget{}, "later", true}}}};
  saved.active = 1;
  ws_root.update(app, [&](Workspace& x, Workspace::Cx& cx) {
    WorkspaceProbe::tab_part(x).open_saved(WorkspaceProbe::tabs_window(x), saved, cx);
  });
  h->draw();
  ASSERT_EQ(WorkspaceProbe::tabs(w()).size(), 2u);
  EXPECT_EQ(WorkspaceProbe::active(w()), 0u);
  EXPECT_TRUE(view_of<settings::SettingsTab>(WorkspaceProbe::tabs(w())[0]));

  // The active record skipped (Settings is shown already): the first new tab.
  saved.tabs = {SavedSettingsTab{}, SavedTermTab{SavedNode{SavedLeaf{LocalTarget{}, "x", true}}}};
  saved.active = 0;
  ws_root.update(app, [&](Workspace& x, Workspace::Cx& cx) {
    WorkspaceProbe::tab_part(x).open_saved(WorkspaceProbe::tabs_window(x), saved, cx);
  });
  h->draw();
  ASSERT_EQ(WorkspaceProbe::tabs(w()).size(), 3u);
  EXPECT_EQ(WorkspaceProbe::active(w()), 2u);
}

TEST(SettingsPageRules, NarrowAndSearch) {
  EXPECT_FALSE(settings::narrow_layout(90, 1200)) << "not laid out: the window's width";
  EXPECT_TRUE(settings::narrow_layout(560, 1200));
  EXPECT_FALSE(settings::narrow_layout(584, 1200));
  EXPECT_TRUE(settings::matches_search("", "x", std::nullopt));
  EXPECT_TRUE(settings::matches_search("font", "Font", std::nullopt));
  EXPECT_TRUE(settings::matches_search("glyphs", "Font", "has the glyphs"));
  EXPECT_FALSE(settings::matches_search("glyphs", "Font", std::nullopt));
}

// The Updates note names what this system checks, not other systems'
// signatures.
TEST(SettingsPageRules, TheUpdatesNoteNamesThisSystemsChecks) {
  std::string note = settings::updates_note("downloads.example");
  EXPECT_NE(note.find("downloads.example"), std::string::npos) << note;
  EXPECT_NE(note.find("checksum"), std::string::npos) << note;
  EXPECT_NE(note.find("release key"), std::string::npos) << note;
  for (const char* other : {"Developer ID", "Authenticode"})
    EXPECT_EQ(note.find(other), std::string::npos) << other;
}

}  // namespace
}  // namespace desktop::workspace
