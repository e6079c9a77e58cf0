#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/fs.h"
#include "base/log.h"
#include "base/run.h"
#include "base/testing/testing.h"
#include "base/testing/xvfb.h"
#include "desktop/app/entry.h"
#include "desktop/app/startup.h"
#include "desktop/settings/apply.h"
#include "desktop/theme/actions.h"
#include "desktop/theme/bundled_fonts.h"
#include "desktop/theme/icons.h"
#include "desktop/ui/testing/app_requests.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/testing/opened_urls.h"
#include "desktop/ui/text_system.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/main_window.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_testing.h"
#include "tests/share_fixture.h"

extern char** environ;

namespace desktop::app {
namespace {

std::string slurp(const std::string& path) {
  auto t = base::read_file(path);
  return t ? *t : "";
}

TEST(Entry, LogIsEmptiedOnlyWhenOverOneMebibyte) {
  struct Case {
    long size;
    bool kept;
  };
  for (auto c : {Case{kLogLimit, true}, Case{kLogLimit + 1, false}}) {
    base::testing::TempDir dir;
    std::string folder = dir / "desktop";
    ASSERT_TRUE(base::make_dirs(folder, 0755).has_value());
    std::string log = base::join(folder, "desktop.log");
    ASSERT_TRUE(
        base::write_file(log, std::string(static_cast<size_t>(c.size), 'x'), 0644).has_value());
    ASSERT_TRUE(prepare_log(folder));
    base::log::info(kLogTarget, "{}", kStartRecord);
    base::log::uninstall();
    std::string text = slurp(log);
    if (c.kept) {
      EXPECT_EQ(text.size(),
                static_cast<size_t>(c.size) + 8 + 1 + 6 + 1 + std::string(kStartRecord).size() + 1);
    } else {
      EXPECT_EQ(text.substr(8), " [INFO] quorvel terminal " QUORVEL_VERSION " starting\n")
          << "the start record is the first line";
    }
  }
}

TEST(Entry, FatalErrorWritesOnePanicRecordAndUnwinds) {
  base::testing::TempDir dir;
  ASSERT_TRUE(prepare_log(dir.path()));
  bool unwound = false;
  try {
    fatal("index 4 out of range");
  } catch (const FatalError&) {
    unwound = true;
  }
  base::log::uninstall();
  EXPECT_TRUE(unwound);
  std::string text = slurp(base::join(dir.path(), "desktop.log"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '['), 1);
  EXPECT_NE(text.find("[ERROR] panic: panicked at "), std::string::npos);
  EXPECT_NE(text.find("program_test.cpp:"), std::string::npos);
  EXPECT_NE(text.find(":\nindex 4 out of range\n"), std::string::npos);
}

TEST(Entry, LoginItemCommandLine) {
  struct Case {
    std::vector<std::string> args;
    bool handled;
    int code;
    const char* err;
  };
  const Case cases[] = {
      {{"quorvel-terminal"}, false, 0, ""},
      {{"quorvel-terminal", "other", "--login-item"}, false, 0, ""},
      {{"quorvel-terminal", "--login-item"},
       true,
       2,
       "usage: quorvel-terminal --login-item status|on|off\n"},
      {{"quorvel-terminal", "--login-item", "On"},
       true,
       2,
       "usage: quorvel-terminal --login-item status|on|off\n"},
      {{"quorvel-terminal", "--login-item", "status", "extra"}, true, 0, ""},
      {{"quorvel-terminal", "--login-item", "on"}, true, 1, ""},
      {{"quorvel-terminal", "--login-item", "off"}, true, 1, ""},
  };
  // A development build cannot start at login: every line says why, and
  // nothing is written to the autostart folder.
  base::testing::TempDir config;
  base::testing::ScopedEnv xdg("XDG_CONFIG_HOME", config.path());
  const std::string why =
      "This copy runs from a build folder. Only an installed Quorvel can start at login.";
  const std::string lines =
      "place: " + why + "\nstatus: Unavailable(\"" + why + "\")\nnote: " + why + "\n";
  for (const auto& c : cases) {
    std::ostringstream out, err;
    auto r = login_item_command_line(c.args, out, err);
    EXPECT_EQ(r.handled, c.handled);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(err.str(), c.err);
    if (!c.handled || c.code == 2) {
      EXPECT_EQ(out.str(), "");
    } else if (c.args[2] == "status") {
      EXPECT_EQ(out.str(), lines);
    } else {
      EXPECT_EQ(out.str(), c.args[2] + ": " + why + "\n" + lines);
    }
  }
  EXPECT_FALSE(base::exists(config / "autostart"));
}

// This machine's share, as the program finds it: `qv __agent` on a private
// tmux, named by <home>/agent.json. With it the window never looks for (or
// installs) a qv of its own.
struct RunningShare {
  static constexpr const char* kToken = "program-test-token";
  qv::testing::ShareProcess share{{"--port", "0", "--mux", "tmux", "--session", "main"},
                                  {"QUORVEL_TOKEN=" + std::string(kToken)}};
  RunningShare() {
    nlohmann::json rec = {{"pid", share.pid},
                          {"port", share.port},
                          {"token", kToken},
                          {"session", "main"},
                          {"url", "http://127.0.0.1:" + std::to_string(share.port)}};
    EXPECT_TRUE(base::write_file(share.home / "agent.json", rec.dump(), 0600));
  }
  std::string home() const { return share.home.path(); }
};

// The program on Qt's offscreen platform, or on the X display `display`.
pid_t start_program(const RunningShare& s, const std::string& display = "") {
  std::vector<std::string> env{"QUORVEL_HOME=" + s.home(), "HOME=" + s.share.user_home.path()};
  if (display.empty()) {
    env.push_back("QT_QPA_PLATFORM=offscreen");
  } else {
    env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display, "SHELL=/bin/bash",
                           "PATH=/usr/bin:/bin"});
  }
  // A sanitizer build's settings (its leak suppressions among them) go with it.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string bin = QV_TERMINAL_BIN;
  char* argv[] = {bin.data(), nullptr};
  pid_t pid = 0;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

bool wait_for(const std::function<bool()>& f,
              std::chrono::seconds limit = std::chrono::seconds(15)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(Entry, DisplayProblem) {
  struct Case {
    const char *platform, *x11, *wayland;
    bool starts;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, false},
      {"", "", "", false},
      {nullptr, ":0", nullptr, true},
      {nullptr, nullptr, "wayland-1", true},
      {"offscreen", nullptr, nullptr, true},
      {"minimal:enable_fonts", nullptr, nullptr, true},
      {"xcb", nullptr, "wayland-1", false},
      {"xcb", ":0", nullptr, true},
      {"wayland", ":0", nullptr, false},
      {"wayland-egl", nullptr, "wayland-1", true},
      {"wayland;xcb", ":0", nullptr, true},
      {"wayland;xcb", nullptr, nullptr, false},
      {"xcb;offscreen", nullptr, nullptr, true},
  };
  for (const auto& c : cases) {
    auto opt = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
    base::testing::ScopedEnv p("QT_QPA_PLATFORM", opt(c.platform));
    base::testing::ScopedEnv x("DISPLAY", opt(c.x11));
    base::testing::ScopedEnv w("WAYLAND_DISPLAY", opt(c.wayland));
    EXPECT_EQ(display_problem(), c.starts ? "" : kNoDisplay)
        << (c.platform ? c.platform : "-") << " " << (c.x11 ? c.x11 : "-") << " "
        << (c.wayland ? c.wayland : "-");
  }
}

// Without a display the program says so, logs it after its start record and
// exits 1; a display that does not answer ends the same way, never in abort().
TEST(Program, WithoutADisplayItSaysSoAndExitsOne) {
  struct Case {
    std::vector<std::string> set;
    std::string said;
  };
  const Case cases[] = {
      {{}, kNoDisplay},
      {{"QT_QPA_PLATFORM=xcb"}, kNoDisplay},
      // No X server listens on display 917 here.
      {{"DISPLAY=:917"}, "start-up: "},
  };
  for (const auto& c : cases) {
    base::testing::TempDir home;
    std::vector<std::string> env = {"QUORVEL_HOME=" + home.path(), "HOME=" + home.path()};
    env.insert(env.end(), c.set.begin(), c.set.end());
    auto r = base::run({.argv = {QV_TERMINAL_BIN},
                        .timeout = std::chrono::seconds(60),
                        .env_set = env,
                        .env_unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->term_signal, 0) << r->err;
    EXPECT_EQ(r->exit_code, 1) << r->err;
    // Said last on standard error, also after Qt's own words.
    EXPECT_TRUE(r->err.ends_with(std::string(kNoDisplay) + "\n")) << r->err;
    if (c.said == kNoDisplay) {
      EXPECT_EQ(r->err, c.said + "\n");
    }
    std::string log = slurp(home / "desktop/desktop.log");
    size_t start = log.find(kStartRecord), said = log.find(c.said);
    EXPECT_NE(start, std::string::npos) << log;
    EXPECT_NE(said, std::string::npos) << log;
    EXPECT_LT(start, said) << log;
  }
}

TEST(Program, SecondStartOpensItsOwnWindowAndAppendsToTheSameLog) {
  RunningShare s;
  ASSERT_GT(s.share.port, 0);
  std::string log = s.home() + "/desktop/desktop.log";
  std::string tabs = s.home() + "/desktop/tabs.json";
  auto count = [&](const std::string& what) {
    std::string t = slurp(log);
    size_t n = 0;
    for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
    return n;
  };
  pid_t first = start_program(s);
  ASSERT_GT(first, 1);
  // Each start builds its menus before its window knows this machine.
  const std::string before = "menus: account signed out; here: -;";
  EXPECT_TRUE(wait_for([&] { return count(before) >= 1; }));
  // The window's root is the workspace: it finds the share, opens its
  // session "main" and keeps that tab in tabs.json.
  EXPECT_TRUE(wait_for([&] { return slurp(tabs).find("\"main\"") != std::string::npos; }))
      << slurp(log) << s.share.log();
  // The menus follow: this machine is named once its share is found.
  EXPECT_TRUE(wait_for([&] { return count("menus: account signed out; here: ") > count(before); }))
      << slurp(log);
  size_t menus = count("menus: account");
  pid_t second = start_program(s);
  ASSERT_GT(second, 1);
  EXPECT_TRUE(wait_for([&] { return count(kStartRecord) == 2 && count("menus: account") > menus; }))
      << slurp(log);
  EXPECT_EQ(count(kStartRecord), 2u) << slurp(log);
  // Both keep running: nothing in a start stops another.
  EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0);
  EXPECT_EQ(waitpid(second, nullptr, WNOHANG), 0);
  for (pid_t p : {first, second}) {
    kill(p, SIGTERM);
    waitpid(p, nullptr, 0);
  }
}

// Started with its terminal tab on an X display (Mesa's software GL), the
// program maps nothing of the web engine and makes no GL context, whose
// driver would bring libLLVM: both wait for the first page.
TEST(Program, StartsOnTheRasterPathWithoutTheWebEngine) {
  base::testing::TempDir fb;
  base::testing::Xvfb x("1280x800x24", fb.path());
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start (scripts/setup installs it)";
  RunningShare s;
  ASSERT_GT(s.share.port, 0);
  pid_t pid = start_program(s, x.display());
  ASSERT_GT(pid, 1);
  EXPECT_TRUE(x.window_of(pid, 30)) << "no window shown";
  std::string tabs = s.home() + "/desktop/tabs.json";
  EXPECT_TRUE(wait_for([&] { return slurp(tabs).find("\"main\"") != std::string::npos; }))
      << slurp(s.home() + "/desktop/desktop.log");
  // The session's terminal has drawn: rows of a colour put in the session
  // (index 89 of the palette's cube, #87005f, which nothing else shows)
  // are on the screen, as the server keeps its pixels (B, G, R).
  ASSERT_FALSE(x.screen().empty()) << "no framebuffer file";
  s.share.tmux({"send-keys", "-t", "main",
                "clear; for i in $(seq 20); do printf '\\033[48;5;89m%80s\\033[0m\\n' ''; done",
                "Enter"});
  auto painted = [&] {
    const std::string screen = x.screen(), pixel("\x5f\x00\x87", 3);
    size_t n = 0;
    for (size_t at = screen.find(pixel); at != std::string::npos; at = screen.find(pixel, at + 4))
      ++n;
    return n;
  };
  EXPECT_TRUE(wait_for([&] { return painted() > 10000; })) << painted();
  std::string maps = slurp("/proc/" + std::to_string(pid) + "/maps");
  EXPECT_FALSE(maps.empty());
  for (const char* library : {"libQt6WebEngineCore", "libQt6Quick", "libLLVM"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped";
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// The processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = slurp(e.path() / "stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid) == 1 && ppid == parent)
      out.push_back(pid_t(std::stoi(name)));
  }
  return out;
}

bool process_gone(pid_t pid) {
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
}

TEST(Program, SigtermEndsTheShellsAndQuitsAsQuitDoes) {
  base::testing::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  RunningShare s;
  ASSERT_GT(s.share.port, 0);
  std::string tabs = s.home() + "/desktop/tabs.json";
  pid_t program = start_program(s, x.display());
  ASSERT_GT(program, 1);
  ASSERT_TRUE(wait_for([&] { return slurp(tabs).find("\"main\"") != std::string::npos; }))
      << slurp(s.home() + "/desktop/desktop.log");
  // A local shell: a click gives the window the keyboard, then "New Shell".
  std::vector<pid_t> shells;
  EXPECT_TRUE(wait_for([&] {
    x.xdotool({"mousemove", "900", "400", "click", "1"});
    x.xdotool({"key", "ctrl+alt+shift+n"});
    return wait_for([&] { return !(shells = children_of(program)).empty(); },
                    std::chrono::seconds(2));
  })) << "no shell started";
  base::remove_all(tabs);

  ::kill(program, SIGTERM);
  int status = 0;
  pid_t done = 0;
  wait_for([&] { return (done = ::waitpid(program, &status, WNOHANG)) == program; });
  if (done != program) {
    ::kill(program, SIGKILL);
    ::waitpid(program, &status, 0);
  }
  ASSERT_EQ(done, program) << "still running 15 s after SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_NE(slurp(tabs).find("\"main\""), std::string::npos)
      << "the tabs were written on the way out";
  for (pid_t shell : shells) EXPECT_TRUE(process_gone(shell)) << "pid " << shell << " left running";
}

struct InProcess : ::testing::Test {
  RunningShare s;
  base::testing::ScopedEnv home{"QUORVEL_HOME", s.home()};
  base::testing::ScopedEnv user{"HOME", s.share.user_home.path()};
  ui::App app;

  void start() {
    ASSERT_GT(s.share.port, 0);
    link_action_catalogue();
    app.action_registry().fill_from_static_list();
    run_app_startup(app);
    ASSERT_EQ(app.windows().size(), 1u);
  }
  // The window's workspace (the main one: the only window).
  const workspace::Workspace* root(ui::Window& w) {
    auto e = workspace::next_main_window(app, 0);
    if (!e || w.root_entity() != e->id()) return nullptr;
    return &e->read(app);
  }
  // Whether the window found this machine's share and opened its session.
  bool opens_the_session(ui::testing::Harness& h, ui::Window& w) {
    return h.run_until(
        [&] {
          h.draw();
          return !workspace::WorkspaceProbe::tabs(*root(w)).empty() &&
                 !workspace::WorkspaceProbe::tabs(*root(w))[0].panes.empty();
        },
        std::chrono::seconds(30));
  }
};

TEST_F(InProcess, FirstWindowIsTheWorkspaceWithMenusAndKeys) {
  start();
  ui::Window& w = *app.windows().front();
  ui::testing::Harness h(w);
  ui::testing::SavePngOnFailure png(h, "first-window");
  h.draw();
  EXPECT_EQ(w.title(), "Quorvel");
  ASSERT_NE(root(w), nullptr) << "the window's root is the workspace";
  ASSERT_NE(h.find("title-bar"), nullptr);
  ASSERT_NE(h.find("tab-strip"), nullptr);
  ASSERT_NE(h.find("workspace-body"), nullptr);
  EXPECT_EQ(h.bounds_of("title-bar")->size.height, 36);
  // It finds this machine's share and opens the share's session.
  ASSERT_TRUE(opens_the_session(h, w)) << s.share.log();
  EXPECT_EQ(workspace::WorkspaceProbe::tabs(*root(w))[0].panes[0].session, "main");
  EXPECT_EQ(w.menu_titles(), (std::vector<std::string>{"Quorvel", "File", "Shell", "Edit", "View",
                                                       "Window", "Account", "Help"}));
  EXPECT_GE(app.action_registry().size(), 115u);
  // The kit's rows, then the program's: the defaults, shift-enter, the
  // compose card's, the documents view's, the vault switcher's.
  EXPECT_EQ(app.keymap().size(), 20u + 78u + 1u + 3u + 4u + 4u)
      << "the kit's rows, then the program's";
  // The icons the views draw come from the program's own tables.
  EXPECT_NE(app.assets().vector_image("cmdicon/generic-shell.svg"), nullptr);
  EXPECT_NE(app.assets().vector_image("os/debian.svg"), nullptr);
  EXPECT_EQ(app.assets().load("ci/spin.svg"), std::string(theme::kSpinnerSvg));
  EXPECT_EQ(app.assets().list("cmdicon").size(), 350u);
  // The fonts the program carries are registered: the interface's, the
  // terminal's monospace and its symbols.
  auto families = ui::TextSystem::get().families();
  for (auto name : {theme::kUiFamily, theme::kCarriedMonoFamily, theme::kSymbolsFamily})
    EXPECT_NE(std::find(families.begin(), families.end(), std::string(name)), families.end())
        << name;

  // A menu item that the first window handles: Window > Minimize. Then the
  // key of Close Window: with no other window it closes the active tab and
  // the window stays.
  EXPECT_TRUE(w.trigger_menu_item({"Window", "Minimize"}));
  EXPECT_FALSE(w.trigger_menu_item({"Window", "No Such Item"}));
  EXPECT_TRUE(h.key("ctrl-shift-w"));
  EXPECT_TRUE(workspace::WorkspaceProbe::tabs(*root(w)).empty());
  ASSERT_EQ(app.windows().size(), 1u);
  EXPECT_FALSE(app.quitting());
  w.close();
  EXPECT_TRUE(app.windows().empty());
  EXPECT_TRUE(app.quitting()) << "closing the last window quits";
  QCoreApplication::processEvents();
}

// The Quorvel and Help menus' application items reach the platform (kept
// by the recorders), and closing one of two windows leaves the program
// running.
TEST_F(InProcess, ApplicationItemsAndClosingOneOfTwoWindows) {
  ui::testing::AppRequests platform;
  ui::testing::OpenedUrls browser;
  start();
  ui::Window& w = *app.windows().front();
  ui::testing::Harness h(w);
  h.draw();
  EXPECT_TRUE(w.trigger_menu_item({"Quorvel", "Hide Quorvel"}));
  EXPECT_TRUE(w.trigger_menu_item({"Quorvel", "Hide Others"}));
  EXPECT_TRUE(w.trigger_menu_item({"Quorvel", "Show All"}));
  h.run_for(std::chrono::milliseconds(20));
  EXPECT_EQ(platform.requests, (std::vector<ui::AppVisibility>{ui::AppVisibility::HideThis,
                                                               ui::AppVisibility::HideOthers,
                                                               ui::AppVisibility::ShowAll}));
  EXPECT_TRUE(w.trigger_menu_item({"Help", "Quorvel Help"}));
  h.run_for(std::chrono::milliseconds(20));
  EXPECT_EQ(browser.urls, std::vector<std::string>{std::string(kHelpSite) + "/docs"});

  ASSERT_TRUE(open_window(app, default_placement(std::nullopt)));
  ASSERT_EQ(app.windows().size(), 2u);
  w.close();
  QCoreApplication::processEvents();
  EXPECT_EQ(app.windows().size(), 1u);
  EXPECT_FALSE(app.quitting()) << "one window is still open";
  app.windows().front()->close();
  EXPECT_TRUE(app.quitting());
  QCoreApplication::processEvents();
}

TEST_F(InProcess, QuitFromTheMenuWritesTheTabs) {
  start();
  ui::Window& w = *app.windows().front();
  ui::testing::Harness h(w);
  ui::testing::SavePngOnFailure png(h, "quit-menu");
  h.draw();
  ASSERT_TRUE(h.run_until(
      [&] {
        h.draw();
        return !workspace::WorkspaceProbe::tabs(*root(w)).empty();
      },
      std::chrono::seconds(30)));
  std::string tabs = s.home() + "/desktop/tabs.json";
  ASSERT_TRUE(base::exists(tabs));
  ASSERT_EQ(::unlink(tabs.c_str()), 0);
  bool observed = false;
  app.on_quit([&](ui::App&) { observed = true; }).detach();
  EXPECT_TRUE(w.trigger_menu_item({"Quorvel", "Quit Quorvel"}));
  EXPECT_TRUE(app.quitting());
  app.run_quit_observers();
  EXPECT_TRUE(observed);
  EXPECT_NE(slurp(tabs).find("\"main\""), std::string::npos)
      << "the window writes its tabs on quit";
  QCoreApplication::processEvents();
}

// Ctrl+Shift+- is Ctrl+_ on a US keyboard, the undo of readline, emacs and
// nano: it reaches the program in the pane and leaves the text as it is;
// the text gets smaller by Ctrl+- and by View > Make Text Smaller.
TEST_F(InProcess, CtrlUnderscoreGoesToTheProgramAndCtrlMinusMakesTheTextSmaller) {
  start();
  ui::Window& w = *app.windows().front();
  ui::testing::Harness h(w);
  ui::testing::SavePngOnFailure png(h, "ctrl-underscore");
  ASSERT_TRUE(opens_the_session(h, w)) << s.share.log();
  auto pane_text = [&] { return s.share.tmux({"capture-pane", "-p", "-t", "main"}); };
  // The pane's program shows each control byte it reads.
  ASSERT_TRUE(h.run_until(
      [&] {
        h.draw();
        return pane_text().find_first_of("$#") != std::string::npos;
      },
      std::chrono::seconds(30)))
      << pane_text();
  h.type("cat -v\r");
  h.run_for(std::chrono::milliseconds(500));
  const float size = settings::settings(app).font_size;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.key("ctrl-shift--"));
  h.type("|\r");
  EXPECT_TRUE(h.run_until(
      [&] {
        h.draw();
        return pane_text().find("^_^_^_|") != std::string::npos;
      },
      std::chrono::seconds(15)))
      << pane_text();
  EXPECT_EQ(settings::settings(app).font_size, size) << "the text kept its size";
  // Text smaller: its key and its menu item.
  ASSERT_TRUE(h.key("ctrl--"));
  EXPECT_EQ(settings::settings(app).font_size, size - 1);
  EXPECT_TRUE(w.trigger_menu_item({"View", "Make Text Smaller"}));
  EXPECT_EQ(settings::settings(app).font_size, size - 2);
  EXPECT_EQ(pane_text().find("^_^_^_|^_"), std::string::npos) << "Ctrl+- sends nothing";
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace desktop::app
