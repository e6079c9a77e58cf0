#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <chrono>
#include <fstream>
#include <thread>

#include "base/fs.h"
#include "base/log.h"
#include "base/run.h"
#include "base/testing/testing.h"
#include "desktop/app/entry.h"
#include "desktop/app/startup.h"
#include "desktop/theme/actions.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"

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
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    auto r = login_item_command_line(c.args, out, err);
    EXPECT_EQ(r.handled, c.handled);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(err.str(), c.err);
    if (!c.handled) {
      EXPECT_EQ(out.str(), "");
    }
  }
}

pid_t start_program(const std::string& home) {
  std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen", "QUORVEL_HOME=" + home, "HOME=" + home};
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
  base::testing::TempDir home;
  std::string log = home / "desktop/desktop.log";
  auto count = [&](const std::string& what) {
    std::string t = slurp(log);
    size_t n = 0;
    for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
    return n;
  };
  pid_t first = start_program(home.path());
  ASSERT_GT(first, 1);
  EXPECT_TRUE(wait_for([&] { return count("menus: account signed out") == 1; }));
  pid_t second = start_program(home.path());
  ASSERT_GT(second, 1);
  EXPECT_TRUE(wait_for([&] { return count("menus: account signed out") == 2; }));
  EXPECT_EQ(count(kStartRecord), 2u) << slurp(log);
  // Both keep running: nothing in a start stops another.
  EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0);
  EXPECT_EQ(waitpid(second, nullptr, WNOHANG), 0);
  for (pid_t p : {first, second}) {
    kill(p, SIGTERM);
    waitpid(p, nullptr, 0);
  }
}

TEST(Program, FirstWindowMenuActionAndKeyBinding) {
  base::testing::TempDir home;
  base::testing::ScopedEnv env("QUORVEL_HOME", home.path());
  link_action_catalogue();
  ui::App app;
  app.action_registry().fill_from_static_list();
  run_app_startup(app);
  ASSERT_EQ(app.windows().size(), 1u);
  ui::Window& w = *app.windows().front();
  ui::testing::Harness h(w);
  ui::testing::SavePngOnFailure png(h, "first-window");
  h.draw();
  EXPECT_EQ(w.title(), "Quorvel");
  ASSERT_NE(h.find("title-bar"), nullptr);
  ASSERT_NE(h.find("workspace-body"), nullptr);
  EXPECT_EQ(h.bounds_of("title-bar")->size.height, 36);
  EXPECT_EQ(w.menu_titles(), (std::vector<std::string>{"Quorvel", "File", "Shell", "Edit", "View",
                                                       "Window", "Account", "Help"}));
  EXPECT_GE(app.action_registry().size(), 115u);
  EXPECT_EQ(app.keymap().size(), 17u + 78u + 1u + 3u + 4u) << "the kit's rows, then the program's";

  // A menu item that the first window handles: Window > Minimize, then a
  // key binding that closes the window, after which the program quits.
  EXPECT_TRUE(w.trigger_menu_item({"Window", "Minimize"}));
  EXPECT_FALSE(w.trigger_menu_item({"Window", "No Such Item"}));
  EXPECT_FALSE(app.quitting());
  EXPECT_TRUE(h.key("ctrl-shift-w"));
  EXPECT_TRUE(app.windows().empty());
  EXPECT_TRUE(app.quitting()) << "closing the last window quits";
}

TEST(Program, QuitFromTheMenu) {
  link_action_catalogue();
  ui::App app;
  app.action_registry().fill_from_static_list();
  run_app_startup(app);
  ASSERT_EQ(app.windows().size(), 1u);
  ui::Window& w = *app.windows().front();
  ui::testing::Harness h(w);
  ui::testing::SavePngOnFailure png(h, "quit-menu");
  h.draw();
  bool observed = false;
  app.on_quit([&](ui::App&) { observed = true; }).detach();
  EXPECT_TRUE(w.trigger_menu_item({"Quorvel", "Quit Quorvel"}));
  EXPECT_TRUE(app.quitting());
  app.run_quit_observers();
  EXPECT_TRUE(observed);
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace desktop::app
