#include "qv/ui/screen.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace qv::ui {
namespace {

using Keys = std::vector<std::string>;

TEST(SplitKeys, NamesEveryKeyOfABlock) {
  struct {
    std::string in;
    Keys out;
  } cases[] = {
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {"up", "down", "right", "left"}},
      {"\x1bOA\x1bOB\x1bOC\x1bOD", {"up", "down", "right", "left"}},
      {"\x1b[1;5A\x1b[1;2D", {"up", "left"}},
      {"\x1b[5~\x1b[6~\x1b[5;2~", {"pgup", "pgdn", "pgup"}},
      {"\x1b[1~\x1b[7~\x1b[4~\x1b[8~\x1b[H\x1b[F", {"home", "home", "end", "end", "home", "end"}},
      {"\x1b[3~", {"delete"}},
      {"\x1b[2~", {}},
      {"\x1b[Z", {"backtab"}},
      {"\x1b", {"esc"}},
      {"\x1bx", {"esc", "x"}},
      {"\x1b[1;", {"esc"}},
      {"a\x1b[1;", {"a", "esc"}},
      {"\r\n", {"enter", "enter"}},
      {"\x7f\x08", {"backspace", "backspace"}},
      {"\t", {"tab"}},
      {"\x03\x04\x15\x17\x02\x06\x12\x0c",
       {"ctrl-c", "ctrl-d", "ctrl-u", "ctrl-w", "ctrl-b", "ctrl-f", "ctrl-r", "ctrl-l"}},
      {"\x01", {}},
      {"q?/", {"q", "?", "/"}},
      {"\u6771\u00e9", {"\u6771", "\u00e9"}},
      {std::string("\xff"), {"\ufffd"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitKeys(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(FrameBytes, HomeLinesAndResets) {
  EXPECT_EQ(frameBytes({"ab", "cd"}), "\x1b[Hab\x1b[0m\r\ncd\x1b[0m");
}

// The dashboard takes the terminal from the key reader (to attach, to run a
// verb) while the reader waits on it for keys; it must get it at once, and
// keys typed after it gives the terminal back must still arrive. Run in a
// child on a pseudo terminal, which the screen needs as its input and output.
TEST(Screen, PauseTakesTheInputFromAWaitingReader) {
  using namespace std::chrono_literals;
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> keys;
    auto opened = Screen::open({[&](std::string k) {
                                  std::lock_guard l(mu);
                                  keys.push_back(std::move(k));
                                  cv.notify_all();
                                  return true;
                                },
                                [] {}});
    if (!opened) ::_exit(3);
    Screen& s = **opened;
    for (int round = 0; round < 5; ++round) {
      std::this_thread::sleep_for(150ms);  // the reader is in its wait
      auto t0 = std::chrono::steady_clock::now();
      s.pause();
      auto took = std::chrono::steady_clock::now() - t0;
      if (took > 2s) {
        std::fprintf(stderr, "\r\nPAUSE TOOK %lld ms\r\n",
                     static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        ::_exit(4);
      }
      s.resume();
    }
    std::fprintf(stderr, "\r\nREADY\r\n");
    std::unique_lock l(mu);
    bool got = cv.wait_for(l, 5s, [&] { return !keys.empty(); });
    l.unlock();
    s.close();
    ::_exit(got && keys == std::vector<std::string>{"k"} ? 0 : 5);
  }
  // Read what the child writes; type a key once it is ready; give it 20 s.
  std::string out;
  bool typed = false;
  int status = -1;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    struct pollfd p {
      master, POLLIN, 0
    };
    if (::poll(&p, 1, 50) > 0) {
      char buf[4096];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<size_t>(n));
    }
    if (!typed && out.find("READY") != std::string::npos) {
      EXPECT_EQ(::write(master, "k", 1), 1);
      typed = true;
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    status = -1;
  }
  if (status == -1) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ::close(master);
  ASSERT_NE(status, -1) << "the screen never let go of the input: " << testing::PrintToString(out);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << testing::PrintToString(out);
}

}  // namespace
}  // namespace qv::ui
