// The share and its tmux server: every tmux command the share runs names
// that server by its socket, and a server that stops answering costs the
// share no more than its time limits (no command asked again at once).
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/http_request.h"
#include "base/run.h"
#include "base/testing/eventually.h"
#include "base/testing/stopped.h"
#include "base/testing/testing.h"
#include "share_fixture.h"

namespace {

using namespace std::chrono_literals;
using qv::testing::ShareProcess;

constexpr const char* kToken = "tmux-server-test-token";

// tmux itself, behind a script that writes down every command it is given
// (one line each: TMUX's value, then the arguments) and then runs it.
struct LoggedTmux {
  base::testing::TempDir dir;
  std::string bin = dir / "tmux";
  std::string log = dir / "calls.log";

  LoggedTmux() {
    std::string real;
    for (const char* p : {"/usr/bin/tmux", "/bin/tmux", "/usr/local/bin/tmux"})
      if (::access(p, X_OK) == 0) {
        real = p;
        break;
      }
    EXPECT_FALSE(real.empty()) << "no tmux here";
    // One write a call: the share runs several at once, and lines written
    // in pieces would interleave.
    EXPECT_TRUE(base::write_file(bin,
                                 "#!/bin/sh\nprintf 'TMUX=%s%s\\n' \"${TMUX:-}\" \"$(printf ' %s' "
                                 "\"$@\")\" >> '" +
                                     log + "'\nexec " + real + " \"$@\"\n",
                                 0755));
  }

  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

// The socket tmux takes by default under a TMUX_TMPDIR.
std::string defaultSocket(const std::string& tmpdir) {
  char real[PATH_MAX];
  EXPECT_NE(::realpath(tmpdir.c_str(), real), nullptr);
  return std::string(real) + "/tmux-" + std::to_string(::getuid()) + "/default";
}

// The process's time on the processor so far, in clock ticks.
long cpuTicks(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t end = stat.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream rest(stat.substr(end + 2));
  std::string field;
  long utime = 0, stime = 0;
  // Fields 3..13, then utime (14) and stime (15).
  for (int i = 3; i <= 13; ++i) rest >> field;
  rest >> utime >> stime;
  return utime + stime;
}

// The pid of the tmux server on a socket.
int serverPid(const std::string& socket, const std::string& tmpdir) {
  auto r = base::run({.argv = {"tmux", "-S", socket, "display-message", "-p", "#{pid}"},
                      .timeout = 10s,
                      .env_set = {"TMUX_TMPDIR=" + tmpdir},
                      .env_unset = {"TMUX", "TMUX_PANE"}});
  return r && r->exit_code == 0 ? std::atoi(r->out.c_str()) : 0;
}

class TmuxServer : public ::testing::Test {
 protected:
  LoggedTmux tmux;
  std::optional<ShareProcess> share;

  void SetUp() override {
    share.emplace(std::vector<std::string>{"--port", "0", "--mux", "tmux"},
                  std::vector<std::string>{std::string("QUORVEL_TOKEN=") + kToken,
                                           "QUORVEL_TMUX_BIN=" + tmux.bin});
    ASSERT_GT(share->port, 0) << share->log();
  }

  int get(const std::string& target, std::chrono::milliseconds limit = 20s) {
    auto r = base::http_request({.port = share->port,
                                 .target = target,
                                 .headers = {{"x-quorvel-token", kToken}},
                                 .limit = limit});
    return r ? r->status : 0;
  }
};

TEST_F(TmuxServer, EveryCommandOfTheShareNamesItsServer) {
  const std::string socket = defaultSocket(share->tmux_dir.path());
  // What asks tmux: the start (restore probe, session), the listings of the
  // routes, the watcher and its control clients (which answer the listings
  // in band once attached).
  for (const char* target :
       {"/api/sessions", "/api/windows?session=main", "/api/panes", "/api/agents", "/api/restore"})
    EXPECT_EQ(get(target), 200) << target;
  ASSERT_TRUE(base::testing::eventually(
      [&] {
        for (const auto& c : tmux.calls())
          if (c.find(" -C attach-session") != std::string::npos) return true;
        return false;
      },
      20s))
      << "the share never started its control client";
  const auto calls = tmux.calls();
  ASSERT_FALSE(calls.empty());
  for (const auto& c : calls) {
    // The version asks no server.
    if (c == "TMUX=  -V" || c == "TMUX= -V") continue;
    // A command run inside one of the server's panes names it through TMUX.
    const bool inside = c.starts_with("TMUX=" + socket + ",");
    const bool named = c.find("TMUX= -S " + socket + " ") != std::string::npos;
    EXPECT_TRUE(inside || named) << c;
  }
}

TEST_F(TmuxServer, AStoppedServerIsNotAskedAgainWithoutAPause) {
  const std::string socket = defaultSocket(share->tmux_dir.path());
  ASSERT_EQ(get("/api/sessions"), 200);
  const int server = serverPid(socket, share->tmux_dir.path());
  ASSERT_GT(server, 1);
  // The watcher is at work before tmux stops.
  ASSERT_TRUE(base::testing::eventually(
      [&] {
        for (const auto& c : tmux.calls())
          if (c.find(" -C attach-session") != std::string::npos) return true;
        return false;
      },
      20s));
  base::testing::StoppedProcess held(server);
  ASSERT_TRUE(held.stopped());
  // Whatever was under way when it stopped has met its time limit (30 s at
  // most) before the window counted here.
  std::this_thread::sleep_for(35s);
  const size_t before = tmux.calls().size();
  const long cpuBefore = cpuTicks(share->pid);
  ASSERT_GE(cpuBefore, 0);
  std::this_thread::sleep_for(10s);
  const size_t asked = tmux.calls().size() - before;
  const long used = cpuTicks(share->pid) - cpuBefore;
  // Commands time out after 1.5 s at the least and every loop of the share
  // waits between its rounds: a few dozen commands in 10 s at most, and
  // the processor mostly idle (a share that asks again at once takes a
  // core).
  EXPECT_LT(asked, 60u) << "commands asked of a stopped server in 10 s";
  EXPECT_LT(used, 2 * ::sysconf(_SC_CLK_TCK)) << "ticks of processor time in 10 s";
  // Going again, tmux answers the share as before.
  held.resume();
  EXPECT_TRUE(base::testing::eventually([&] { return get("/api/sessions", 5s) == 200; }, 60s));
}

}  // namespace
