// The share process started as `qv __agent`, with real tmux on a private
// server and our real terminal server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "base/fs.h"
#include "base/http_probe.h"
#include "base/http_request.h"
#include "base/regex_instances.h"
#include "base/run.h"
#include "base/spawn.h"
#include "base/testing/eventually.h"
#include "base/testing/marked.h"
#include "base/testing/testing.h"
#include "qv/proc/proc.h"
#include "qv/startup/startup.h"

namespace {

using base::testing::eventually;
using base::testing::program;
using base::testing::TempDir;
using namespace std::chrono_literals;

class Share : public ::testing::Test {
 protected:
  TempDir home, tmux_dir, logs;

  std::vector<std::string> env(std::vector<std::string> more = {}) {
    std::vector<std::string> e = {
        "QUORVEL_HOME=" + home.path(),
        "TMUX_TMPDIR=" + tmux_dir.path(),
        "QUORVEL_TTYD_BIN=" + program("ttyd"),
        "QUORVEL_DIST=" + base::testing::source_dir() + "/tests/fixtures/pack/dist",
        "QUORVEL_SHELL=/bin/sh",
        "SHELL=/bin/sh",
    };
    e.insert(e.end(), more.begin(), more.end());
    return e;
  }

  // Starts the share (a development build: the environment names its files).
  base::Child start(std::vector<std::string> args, std::vector<std::string> more_env = {},
                    std::vector<int> handed = {}) {
    std::vector<std::string> argv = {program("qv-dev"), "__agent"};
    argv.insert(argv.end(), args.begin(), args.end());
    int out = ::open((logs / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = ::open((logs / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    auto c = base::spawn({.argv = argv,
                          .env_set = env(more_env),
                          .env_unset = {"TMUX", "TMUX_PANE", "QUORVEL_TRACE", "QUORVEL_TOKEN"},
                          .stdout_fd = out,
                          .stderr_fd = err,
                          .pass_fds = handed});
    ::close(out);
    ::close(err);
    EXPECT_TRUE(c) << c.error().text();
    if (c) started_.push_back(c->pid);
    return c.value_or(base::Child{});
  }

  std::string out() { return base::read_file(logs / "out").value_or(""); }
  std::string err() { return base::read_file(logs / "err").value_or(""); }

  bool wait_for_banner(int pid) {
    for (int i = 0; i < 300; ++i) {
      if (out().find("  auth ") != std::string::npos) return true;
      int status;
      if (base::try_wait_child(pid, &status)) return false;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  nlohmann::json record() {
    for (auto& e : std::filesystem::directory_iterator(home / "agents"))
      return nlohmann::json::parse(base::read_file(e.path()).value());
    return {};
  }

  bool tmux_has(const std::string& session) {
    auto r = base::run({.argv = {"tmux", "has-session", "-t", "=" + session},
                        .timeout = 5s,
                        .env_set = {"TMUX_TMPDIR=" + tmux_dir.path()},
                        .env_unset = {"TMUX"}});
    return r && r->ok();
  }

  // A test that stops early (a failed ASSERT) leaves its share running: end
  // every share this test started that still runs, then reap it.
  void TearDown() override {
    for (int pid : started_) {
      base::testing::end_marked(pid, "QUORVEL_HOME=" + home.path(), 5s);
      int status;
      base::try_wait_child(pid, &status);
    }
    base::run({.argv = {"tmux", "kill-server"},
               .timeout = 5s,
               .env_set = {"TMUX_TMPDIR=" + tmux_dir.path()},
               .env_unset = {"TMUX"}});
  }

 private:
  std::vector<int> started_;
};

bool gone_soon(int pid) {
  for (int i = 0; i < 100; ++i) {
    if (qv::proc::Probe(pid) != qv::proc::State::Running) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST_F(Share, StartsSessionTerminalServerAndListener) {
  auto share = start({"--session", "work", "--port", "0", "--mux", "tmux"}, {"QUORVEL_TRACE=1"});
  ASSERT_TRUE(wait_for_banner(share.pid)) << err();

  auto rec = record();
  int port = rec["port"], ttyd_pid = rec["ttydPid"], ttyd_port = rec["ttydPort"];
  EXPECT_EQ(rec["pid"], share.pid);
  EXPECT_EQ(rec["session"], "work");
  EXPECT_GT(port, 0);
  EXPECT_TRUE(tmux_has("work"));
  EXPECT_TRUE(qv::proc::Alive(ttyd_pid));
  EXPECT_EQ(::getpgid(ttyd_pid), ttyd_pid) << "the terminal server leads its own group";
  // The terminal server refuses anyone without the share's secret.
  EXPECT_EQ(base::http_get_status("127.0.0.1", ttyd_port, "/token", {}, 2s), 403);

  std::string banner = out();
  EXPECT_NE(banner.find("\n  multiplexer tmux"), std::string::npos) << banner;
  EXPECT_NE(banner.find("\n  session     work\n"), std::string::npos) << banner;
  EXPECT_NE(banner.find("  ttyd        127.0.0.1:" + std::to_string(ttyd_port) + "   (bundled)\n"),
            std::string::npos);
  EXPECT_NE(banner.find("  web         http://127.0.0.1:" + std::to_string(port) + "\n"),
            std::string::npos);
  EXPECT_NE(banner.find("  auth        NONE -- anything that reaches this port gets a shell\n"),
            std::string::npos);
  // The start-up steps, in order.
  std::string steps = err();
  size_t at = 0;
  for (std::string step : {"  - picking a port for ttyd\n", "  - ttyd will use ",
                           "  - making sure the session work is there\n", "  - session ready\n",
                           "  - starting ttyd (", "  - ttyd is listening\n"}) {
    size_t found = steps.find(step, at);
    ASSERT_NE(found, std::string::npos) << step << " in " << steps;
    at = found + step.size();
  }

  // An interrupt ends the share: its record and its terminal server go with it;
  // the multiplexer session stays.
  ::kill(share.pid, SIGTERM);
  EXPECT_EQ(base::wait_child(share.pid), 0);
  EXPECT_TRUE(gone_soon(ttyd_pid));
  EXPECT_FALSE(base::exists(home / ("agents/" + std::to_string(port) + ".json")));
  EXPECT_TRUE(tmux_has("work"));
}

TEST_F(Share, ServesItsApiBehindTheToken) {
  auto share = start({"--port", "0", "--mux", "tmux"}, {"QUORVEL_TOKEN=secret-token"});
  ASSERT_TRUE(wait_for_banner(share.pid)) << err();
  int port = record()["port"];
  EXPECT_NE(out().find("  auth        shared token\n"), std::string::npos);
  auto status = [&](const std::string& path, bool token) {
    std::vector<std::pair<std::string, std::string>> h;
    if (token) h.push_back({"x-quorvel-token", "secret-token"});
    return base::http_get_status("127.0.0.1", port, path, h, 5s);
  };
  EXPECT_EQ(status("/healthz", false), 200);
  EXPECT_EQ(status("/api/version", true), 200);
  EXPECT_NE(status("/api/version", false), 200);
  // On tmux the keeper of its server answers the restore route.
  EXPECT_EQ(status("/api/restore", true), 200);
  EXPECT_NE(status("/api/restore", false), 200);
  ::kill(share.pid, SIGTERM);
  EXPECT_EQ(base::wait_child(share.pid), 0);
}

TEST_F(Share, StrangersAttemptsNeverLockTheOwnerOut) {
  auto share = start({"--port", "0", "--mux", "tmux"}, {"QUORVEL_TOKEN=secret-token"});
  ASSERT_TRUE(wait_for_banner(share.pid)) << err();
  int port = record()["port"];
  auto status = [&](const std::string& target, std::vector<std::pair<std::string, std::string>> h,
                    const std::string& body = "") {
    base::HttpRequest r;
    r.method = body.empty() ? "GET" : "POST";
    r.port = port;
    r.target = target;
    r.headers = std::move(h);
    r.body = body;
    auto a = base::http_request(r);
    return a ? a->status : 0;
  };
  // Anyone on this machine (a page on another local port, a script): wrong
  // keys, wrong form posts, wrong headers, forged cookies, many of each.
  for (int i = 0; i < 12; ++i) {
    std::string n = std::to_string(i);
    status("/?k=wrong" + n, {});
    status("/login", {{"content-type", "application/x-www-form-urlencoded"}}, "token=wrong" + n);
    status("/api/version", {{"x-quorvel-token", "wrong" + n}});
    status("/api/version", {{"cookie", "quorvel_auth=4102444800000.forged" + n + ".x"}});
  }
  EXPECT_EQ(status("/?k=wrong", {}), 429) << "the strangers' keys did lock keys out";
  // The owner's programs go on as before.
  for (const char* path : {"/api/version", "/api/agents", "/api/restore"})
    EXPECT_EQ(status(path, {{"x-quorvel-token", "secret-token"}}), 200) << path;
  // And so does the owner's browser on the same address: the form and the
  // link with the right token sign in through the lock-out.
  EXPECT_EQ(status("/login", {{"content-type", "application/x-www-form-urlencoded"}},
                   "token=secret-token&next=%2F"),
            303);
  for (int i = 0; i < 12; ++i) status("/?k=wrong" + std::to_string(i), {});
  EXPECT_EQ(status("/?k=secret-token", {}), 303);
  ::kill(share.pid, SIGTERM);
  EXPECT_EQ(base::wait_child(share.pid), 0);
}

TEST_F(Share, KilledShareLeavesNoTerminalServer) {
  auto share = start({"--port", "0", "--mux", "tmux"});
  ASSERT_TRUE(wait_for_banner(share.pid)) << err();
  int ttyd_pid = record()["ttydPid"];
  ASSERT_TRUE(qv::proc::Alive(ttyd_pid));
  ::kill(share.pid, SIGKILL);
  base::wait_child(share.pid);
  EXPECT_TRUE(gone_soon(ttyd_pid));
}

TEST_F(Share, TerminalServerExitEndsTheShare) {
  auto share = start({"--port", "0", "--mux", "tmux"});
  ASSERT_TRUE(wait_for_banner(share.pid)) << err();
  int ttyd_pid = record()["ttydPid"];
  ::kill(ttyd_pid, SIGKILL);
  EXPECT_EQ(base::wait_child(share.pid), 0);
  EXPECT_NE(err().find("ttyd exited (-1)\n"), std::string::npos) << err();
}

TEST_F(Share, StartUpFailures) {
  struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string message;
  } cases[] = {
      {{"--port", "0", "--tunnel"}, {}, "needs a token"},
      {{"--port", "0", "--bind", "0.0.0.0"}, {}, "needs a token"},
      {{"--port", "0"},
       {"QUORVEL_DIST=" + home.path()},
       "dist/ missing -- run scripts/sync-web.sh first.\n"},
      {{"--port", "0", "--mux", "screen"}, {}, "unknown multiplexer: screen\n"},
      {{"--port", "0", "--mux", "tmux", "--session", "bad name"},
       {},
       "invalid session name: bad name\n"},
      {{"--port", "0", "--adopt-tunnel", "999999", "--token", "t"},
       {},
       "the tunnel to take over (pid 999999) is not running\n"},
  };
  for (auto& c : cases) {
    auto share = start(c.args, c.env);
    EXPECT_EQ(base::wait_child(share.pid), 1) << c.message;
    EXPECT_NE(err().find(c.message), std::string::npos) << err();
  }
}

TEST_F(Share, TakenWebPortFailsAndStopsTheTerminalServer) {
  auto first = start({"--port", "0", "--mux", "tmux"});
  ASSERT_TRUE(wait_for_banner(first.pid)) << err();
  int port = record()["port"];
  auto second = start({"--port", std::to_string(port), "--mux", "tmux", "--session", "other"});
  EXPECT_EQ(base::wait_child(second.pid), 1);
  EXPECT_NE(err().find("Address already in use"), std::string::npos) << err();
  ::kill(first.pid, SIGTERM);
  base::wait_child(first.pid);
}

TEST_F(Share, IsOnRecordFromItsFirstAnswer) {
  int port = base::testing::unused_port();
  ASSERT_GT(port, 0);
  auto share = start({"--port", std::to_string(port), "--mux", "tmux"});
  // Asked as often as a client waiting for it would.
  ASSERT_TRUE(eventually(
      [&] { return base::http_get_status("127.0.0.1", port, "/healthz", {}, 1s) == 200; }, 60s,
      5ms))
      << err();
  std::string path = home / ("agents/" + std::to_string(port) + ".json");
  ASSERT_TRUE(base::exists(path)) << "answering, yet not on record";
  EXPECT_EQ(record()["pid"], share.pid);

  // So the stop verb, which finds shares by their records when no start
  // recorded one, stops it.
  TempDir user;
  auto stop = base::run({.argv = {program("qv-dev"), "exit"},
                         .timeout = 30s,
                         .env_set = env({"HOME=" + user.path()}),
                         .env_unset = {"TMUX", "TMUX_PANE", "QUORVEL_TOKEN"}});
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->exit_code, 0) << stop->out << stop->err;
  EXPECT_EQ(base::wait_child(share.pid), 0);
  EXPECT_FALSE(base::exists(path));
}

// Whether another program could take the loopback port now; what it took is
// let go at once.
bool can_take(int port) {
  auto fd = qv::startup::listen("127.0.0.1:" + std::to_string(port), 0ms);
  if (fd) ::close(*fd);
  return fd.has_value();
}

TEST_F(Share, ServesOnTheHandedListenerAndHandsTtydItsOwnAlone) {
  qv::startup::Port port = qv::startup::freePort(0);
  ASSERT_TRUE(port.listener);
  auto share = start({"--listen-fd", "3", "--mux", "tmux"}, {}, {port.listener.get()});
  port.listener = {};
  // Ours is closed, the share's copy holds the port before it has even begun.
  EXPECT_FALSE(can_take(port.number));
  ASSERT_TRUE(wait_for_banner(share.pid)) << err();
  auto rec = record();
  EXPECT_EQ(rec["port"], port.number);
  EXPECT_EQ(base::http_get_status("127.0.0.1", port.number, "/healthz", {}, 2s), 200);
  EXPECT_NE(out().find("  web         http://127.0.0.1:" + std::to_string(port.number) + "\n"),
            std::string::npos)
      << out();

  // ttyd serves on the listener the share bound for it, and holds no other:
  // neither the share's web listener nor anything else of the share's.
  int ttyd_pid = rec["ttydPid"], ttyd_port = rec["ttydPort"];
  std::string cmdline =
      base::read_file("/proc/" + std::to_string(ttyd_pid) + "/cmdline").value_or("");
  std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
  EXPECT_NE(cmdline.find(" --listen-fd 3 "), std::string::npos) << cmdline;
  EXPECT_EQ(qv::startup::listeningPorts(ttyd_pid), std::set<int>{ttyd_port});
  EXPECT_EQ(base::http_get_status("127.0.0.1", ttyd_port, "/token", {}, 2s), 403);
  // The share keeps no copy of ttyd's: it ends with ttyd.
  EXPECT_EQ(qv::startup::listeningPorts(share.pid), std::set<int>{port.number});

  ::kill(share.pid, SIGTERM);
  EXPECT_EQ(base::wait_child(share.pid), 0);
  EXPECT_TRUE(gone_soon(ttyd_pid));
  EXPECT_TRUE(can_take(port.number));
}

TEST_F(Share, NoOtherProgramTakesTtydsPortBeforeTtydServes) {
  // A terminal server slow to start: the port is chosen a second before it runs.
  std::string slow = logs / "slow-ttyd";
  ASSERT_TRUE(
      base::write_file(slow, "#!/bin/sh\nsleep 1\nexec '" + program("ttyd") + "' \"$@\"\n", 0755));
  auto share =
      start({"--port", "0", "--mux", "tmux"}, {"QUORVEL_TRACE=1", "QUORVEL_TTYD_BIN=" + slow});
  static const std::regex chosen("ttyd will use ([0-9]+)\n");
  int ttyd_port = 0;
  ASSERT_TRUE(eventually(
      [&] {
        std::string text = err();
        std::smatch m;
        if (std::regex_search(text, m, chosen)) ttyd_port = std::stoi(m[1]);
        return ttyd_port > 0;
      },
      60s, 5ms))
      << err();
  EXPECT_FALSE(can_take(ttyd_port)) << "another program took ttyd's port before ttyd had it";
  ASSERT_TRUE(wait_for_banner(share.pid)) << err();
  EXPECT_EQ(record()["ttydPort"], ttyd_port);
  EXPECT_EQ(err().find("trying"), std::string::npos) << err();
  ::kill(share.pid, SIGTERM);
  EXPECT_EQ(base::wait_child(share.pid), 0);
}

TEST_F(Share, ATerminalServerThatDoesNotListenIsStartedAgainOnAFreshListener) {
  // It gives up at its first start, and serves at its second.
  std::string once = logs / "failed-once", flaky = logs / "flaky-ttyd";
  ASSERT_TRUE(base::write_file(flaky,
                               "#!/bin/sh\nif [ ! -e '" + once + "' ]; then : >'" + once +
                                   "'; exit 3; fi\nexec '" + program("ttyd") + "' \"$@\"\n",
                               0755));
  auto share =
      start({"--port", "0", "--mux", "tmux"}, {"QUORVEL_TRACE=1", "QUORVEL_TTYD_BIN=" + flaky});
  ASSERT_TRUE(wait_for_banner(share.pid)) << err();
  std::smatch first, second;
  std::string said = err();
  ASSERT_TRUE(std::regex_search(said, first, std::regex("ttyd will use ([0-9]+)\n"))) << said;
  ASSERT_TRUE(std::regex_search(said, second,
                                std::regex("ttyd could not take that port; trying ([0-9]+)\n")))
      << said;
  const int was = std::stoi(first[1]), now = std::stoi(second[1]);
  auto rec = record();
  EXPECT_EQ(rec["ttydPort"], now);
  int ttyd_pid = rec["ttydPid"];
  EXPECT_EQ(qv::startup::listeningPorts(ttyd_pid), std::set<int>{now});
  EXPECT_EQ(base::http_get_status("127.0.0.1", now, "/token", {}, 2s), 403);
  // Neither listener stays with the share; the first port is let go.
  EXPECT_EQ(qv::startup::listeningPorts(share.pid), std::set<int>{rec["port"].get<int>()});
  // (once the terminal server that gave up has gone with its copy)
  EXPECT_TRUE(eventually([&] { return can_take(was); }, 10s));
  ::kill(share.pid, SIGTERM);
  EXPECT_EQ(base::wait_child(share.pid), 0);
}

TEST_F(Share, ATerminalServerOfTheSystemBindsItsPortItself) {
  // A ttyd found on PATH is not ours and may not know a handed socket.
  std::string bin = logs / "bin";
  ASSERT_TRUE(base::make_dirs(bin, 0755));
  ASSERT_TRUE(base::write_file(bin + "/ttyd",
                               "#!/bin/sh\nfor a; do [ \"$a\" = --listen-fd ] && exit 2; done\n"
                               "exec '" +
                                   program("ttyd") + "' \"$@\"\n",
                               0755));
  auto share = start({"--port", "0", "--mux", "tmux"},
                     {"QUORVEL_TTYD_BIN=", "PATH=" + bin + ":/usr/bin:/bin"});
  ASSERT_TRUE(wait_for_banner(share.pid)) << err();
  EXPECT_EQ(out().find("(bundled)"), std::string::npos) << out();
  int ttyd_port = record()["ttydPort"];
  EXPECT_EQ(base::http_get_status("127.0.0.1", ttyd_port, "/token", {}, 2s), 403);
  ::kill(share.pid, SIGTERM);
  EXPECT_EQ(base::wait_child(share.pid), 0);
}

TEST_F(Share, AHandedDescriptorThatIsNoListenerIsRefused) {
  int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  auto share = start({"--listen-fd", "3", "--mux", "tmux"}, {}, {file});
  ::close(file);
  EXPECT_EQ(base::wait_child(share.pid), 1);
  EXPECT_NE(err().find("--listen-fd: descriptor 3 is not a listening TCP socket\n"),
            std::string::npos)
      << err();
}

TEST_F(Share, ATerminalServerThatHoldsItsSocketButNeverAnswersIsNoTerminalServer) {
  // It has the socket the share made, so connections queue on it, yet it
  // never accepts one and ends a while later.
  std::string mute = logs / "mute-ttyd";
  ASSERT_TRUE(base::write_file(mute, "#!/bin/sh\nsleep 2\nexit 1\n", 0755));
  auto share =
      start({"--port", "0", "--mux", "tmux", "--ttyd-port", "1"}, {"QUORVEL_TTYD_BIN=" + mute});
  EXPECT_EQ(base::wait_child(share.pid), 1);
  EXPECT_NE(err().find("ttyd did not start listening on 1\n"), std::string::npos) << err();
  EXPECT_EQ(out().find("  auth "), std::string::npos) << "the share served without a terminal";
}

TEST_F(Share, GivenTerminalServerPortIsTriedOnce) {
  // A "terminal server" that never listens.
  auto share =
      start({"--port", "0", "--mux", "tmux", "--ttyd-port", "1"}, {"QUORVEL_TTYD_BIN=/bin/false"});
  EXPECT_EQ(base::wait_child(share.pid), 1);
  EXPECT_NE(err().find("ttyd did not start listening on 1\n"), std::string::npos) << err();
  EXPECT_EQ(err().find("trying"), std::string::npos);
}

}  // namespace
