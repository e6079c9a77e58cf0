#include "desktop/terminal/vt/pty.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/testing/testing.h"
#include "desktop/terminal/vt/testing.h"

namespace desktop::terminal {
namespace {

using namespace std::chrono_literals;
using testing::line_text;
using testing::RecordingListener;

struct VtPty : ::testing::Test {
  std::shared_ptr<RecordingListener> events = std::make_shared<RecordingListener>();
  std::shared_ptr<SharedTerm> term =
      std::make_shared<SharedTerm>(TermConfig{}, 40, 5, events.get());

  std::unique_ptr<PtyLoop> start(const PtyOptions& options) {
    auto pty = Pty::spawn(options, WindowSize{40, 5, 8, 16});
    EXPECT_TRUE(pty) << (pty ? "" : pty.error().text());
    if (!pty) return nullptr;
    auto loop = std::make_unique<PtyLoop>(std::move(*pty), term, events);
    loop->start();
    return loop;
  }
  bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::string screen() {
    auto t = term->lock();
    std::string s;
    for (int l = 0; l < t->screen_lines(); ++l) s += line_text(*t, l) + "\n";
    return s;
  }
};

TEST_F(VtPty, OutputReachesTheGridAndTheExitCodeIsReported) {
  auto loop = start({.program = "/bin/sh", .args = {"-c", "printf 'one\\ntwo'; exit 3"}});
  ASSERT_TRUE(wait_for([&] { return !events->all<event::Exit>().empty(); })) << screen();
  auto exits = events->all<event::ChildExit>();
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].code, 3);
  EXPECT_EQ(screen().substr(0, 8), "one\ntwo\n");  // onlcr turned the LF into CR LF
  loop->join();
}

TEST_F(VtPty, InputAndResizeReachTheProgram) {
  base::testing::TempDir dir;
  auto loop = start({.program = "/bin/sh",
                     .working_dir = dir.path(),
                     .env = {{"PS1", "$ "}, {"QV_TEST_MARK", "marked"}}});
  ASSERT_TRUE(loop);
  // The folder is compared in the shell: a long path would wrap on the
  // 40 columns.
  loop->send(
      PtyLoop::Input{"[ \"$(pwd)\" = \"" + dir.path() + "\" ] && echo \"$QV_TEST_MARK here\"\r"});
  ASSERT_TRUE(wait_for([&] { return screen().find("marked here") != std::string::npos; }))
      << screen();
  {
    auto t = term->lock();
    t->resize(33, 7);
  }
  loop->send(PtyLoop::Resize{WindowSize{33, 7, 8, 16}});
  loop->send(PtyLoop::Input{"stty size\r"});
  ASSERT_TRUE(wait_for([&] { return screen().find("7 33") != std::string::npos; })) << screen();
  loop->send(PtyLoop::Input{"exit 0\r"});
  ASSERT_TRUE(wait_for([&] { return !events->all<event::Exit>().empty(); }));
  EXPECT_EQ(events->all<event::ChildExit>().at(0).code, 0);
}

// Keys typed while the program floods the terminal are still taken: the
// reader, woken by output turn after turn, does not miss the message.
TEST_F(VtPty, InputReachesAProgramWhileItsOutputStreams) {
  auto loop = start({.program = "/bin/sh",
                     .args = {"-c", "yes streaming & read line; kill $!; echo \"got $line\""}});
  ASSERT_TRUE(loop);
  ASSERT_TRUE(wait_for([&] { return screen().find("streaming") != std::string::npos; }))
      << screen();
  loop->send(PtyLoop::Input{"stop\r"});
  ASSERT_TRUE(wait_for([&] { return !events->all<event::Exit>().empty(); })) << screen();
  EXPECT_NE(screen().find("got stop"), std::string::npos) << screen();
}

TEST_F(VtPty, ShutdownEndsARunningShellAndItsChild) {
  auto loop = start({.program = "/bin/sh"});
  ASSERT_TRUE(loop);
  int pid = loop->child_pid();
  ASSERT_GT(pid, 1);
  loop->send(PtyLoop::Shutdown{});
  loop.reset();                  // joins and releases the pseudo terminal
  EXPECT_NE(::kill(pid, 0), 0);  // gone and reaped
}

TEST_F(VtPty, AMissingProgramOrFolderIsAnError) {
  EXPECT_FALSE(Pty::spawn({.program = "/nonexistent/prog"}, WindowSize{10, 5, 8, 16}));
  EXPECT_FALSE(Pty::spawn({.program = "/bin/sh", .working_dir = "/nonexistent/folder"},
                          WindowSize{10, 5, 8, 16}));
}

}  // namespace
}  // namespace desktop::terminal
