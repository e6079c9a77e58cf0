#include "qv/cli/share/launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <thread>

#include "base/fs.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "qv/cli/share/agent_log.h"
#include "qv/startup/startup.h"

namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using qv::cli::LaunchSpec;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

LaunchSpec fresh() {
  LaunchSpec s;
  s.session = "work";
  s.port = 4242;
  s.token = "00112233445566778899aabbccddeeff";
  return s;
}

TEST(LaunchSpec, ArgumentsInOrderWithoutTheToken) {
  const Strings head = {"__agent", "--session", "work", "--port", "4242"};
  auto with = [&](Strings tail) {
    Strings a = head;
    a.insert(a.end(), tail.begin(), tail.end());
    return a;
  };
  struct Case {
    const char* name;
    void (*set)(LaunchSpec&);
    Strings want;
  } cases[] = {
      {"bare", [](LaunchSpec&) {}, with({})},
      {"tunnel", [](LaunchSpec& s) { s.tunnel = true; }, with({"--tunnel"})},
      {"adopted tunnel beats a new one",
       [](LaunchSpec& s) {
         s.tunnel = true;
         s.adoptPID = 77;
       },
       with({"--adopt-tunnel", "77"})},
      {"takeover keeping the tunnel",
       [](LaunchSpec& s) {
         s.adoptPID = 77;
         s.tunnelURL = "https://x.trycloudflare.com";
         s.tunnelJob = 18446744073709551615ull;
         s.takeover = true;
         s.mux = "tmux";
       },
       with({"--adopt-tunnel", "77", "--tunnel-url", "https://x.trycloudflare.com", "--tunnel-job",
             "18446744073709551615", "--takeover", "--mux", "tmux"})},
      {"address and job need an adopted pid",
       [](LaunchSpec& s) {
         s.tunnelURL = "https://x.trycloudflare.com";
         s.tunnelJob = 5;
       },
       with({})},
      {"mux and command",
       [](LaunchSpec& s) {
         s.mux = "none";
         s.command = "htop -d 5";
       },
       with({"--mux", "none", "--command", "htop -d 5"})},
  };
  for (auto& c : cases) {
    LaunchSpec s = fresh();
    c.set(s);
    EXPECT_EQ(s.args(), c.want) << c.name;
    for (auto& a : s.args()) EXPECT_EQ(a.find(s.token), std::string::npos) << c.name;
  }
  // A listener handed on is named right after the port it listens on.
  LaunchSpec s = fresh();
  s.tunnel = true;
  EXPECT_EQ(s.args(true), with({"--listen-fd", "3", "--tunnel"}));
}

TEST(LaunchSpec, Environment) {
  TempDir dir;
  LaunchSpec s = fresh();
  {
    ScopedEnv dist("QUORVEL_DIST", std::nullopt);
    s.startDir = "/srv/work";
    auto e = s.env();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0], "QUORVEL_START_DIR=/srv/work");
    EXPECT_TRUE(e[1].starts_with("QUORVEL_DIST=") && e[1].ends_with("/web/dist")) << e[1];
    EXPECT_EQ(e[2], "QUORVEL_TOKEN=" + s.token);
  }
  {
    // Set here, it is inherited as it is and not added again.
    ScopedEnv dist("QUORVEL_DIST", "/opt/dist");
    s.noTelemetry = true;
    EXPECT_EQ(s.env(), (Strings{"QUORVEL_START_DIR=/srv/work", "QUORVEL_TELEMETRY=off",
                                "QUORVEL_TOKEN=" + s.token}));
  }
  {
    // No start folder and the current one gone: the user's home.
    ScopedEnv home("HOME", dir.path());
    ScopedEnv dist("QUORVEL_DIST", "/opt/dist");
    std::string gone = dir / "gone";
    ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);
    char* was = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(gone.c_str()), 0);
    ASSERT_EQ(::rmdir(gone.c_str()), 0);
    s.startDir.clear();
    auto e = s.env();
    EXPECT_EQ(::chdir(was), 0);
    std::free(was);
    EXPECT_EQ(e[0], "QUORVEL_START_DIR=" + dir.path());
  }
}

// A stand-in for qv: says what it was given, then ends.
std::string talker(const TempDir& dir, const std::string& body) {
  std::string path = dir / "talker";
  EXPECT_TRUE(base::write_file(path, "#!/bin/sh\n" + body, 0755));
  return path;
}

TEST(Launch, DetachedWithItsOutputInTheLogAndTheTokenInItsEnvironment) {
  TempDir dir, userHome;
  ScopedEnv home("QUORVEL_HOME", dir / "home");
  ScopedEnv user("HOME", userHome.path());
  LaunchSpec s = fresh();
  s.startDir = "/somewhere";
  s.exePath = talker(
      dir,
      "echo \"args: $*\"\necho \"token: $QUORVEL_TOKEN\"\necho \"start: $QUORVEL_START_DIR\"\n"
      "echo \"cwd: $(pwd)\"\necho \"sid: $(ps -o sid= -p $$ | tr -d ' ') pid: $$\"\n");
  // An earlier log is emptied.
  ASSERT_TRUE(base::make_dirs(dir / "home", 0700));
  ASSERT_TRUE(base::write_file(qv::cli::logFile(), "old words\n", 0644));
  auto l = qv::cli::launch(s);
  ASSERT_TRUE(l) << l.error().text();
  ASSERT_TRUE(l->exited.waitFor(60s));
  std::string log = base::read_file(qv::cli::logFile()).value_or("");
  EXPECT_EQ(log.find("old words"), std::string::npos) << log;
  EXPECT_NE(log.find("args: __agent --session work --port 4242\n"), std::string::npos) << log;
  EXPECT_NE(log.find("token: " + s.token + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("start: /somewhere\n"), std::string::npos) << log;
  EXPECT_NE(log.find("cwd: " + userHome.path() + "\n"), std::string::npos) << log;
  // Its own session: it leads it.
  EXPECT_NE(log.find("sid: " + std::to_string(l->pid) + " pid: " + std::to_string(l->pid)),
            std::string::npos)
      << log;

  // Appending keeps what is there.
  s.appendLog = true;
  auto again = qv::cli::launch(s);
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->exited.waitFor(60s));
  log = base::read_file(qv::cli::logFile()).value_or("");
  EXPECT_NE(log.find("pid: " + std::to_string(l->pid)), std::string::npos);
  EXPECT_NE(log.find("pid: " + std::to_string(again->pid)), std::string::npos);
}

TEST(Launch, TheListenerHandedOnIsTheSharesAloneFromItsStart) {
  TempDir dir;
  ScopedEnv home("QUORVEL_HOME", dir / "home");
  qv::startup::Port port = qv::cli::freePort();
  ASSERT_TRUE(port.listener);
  LaunchSpec s = fresh();
  s.port = port.number;
  // A share slow to start: it does nothing for a while with what it was given.
  s.exePath = talker(dir, "echo \"args: $*\"\nexec sleep 30\n");
  auto l = qv::cli::launch(s, std::move(port.listener));
  ASSERT_TRUE(l) << l.error().text();
  struct Ender {
    int pid;
    ~Ender() { ::kill(pid, SIGKILL); }
  } ender{l->pid};
  // Held by the share from before its first step, not by us, and another
  // program cannot take it meanwhile.
  EXPECT_EQ(qv::startup::listeningPorts(l->pid), std::set<int>{s.port});
  EXPECT_FALSE(qv::startup::listensOn(::getpid(), s.port)) << "our copy is still open";
  auto racer = qv::startup::listen("127.0.0.1:" + std::to_string(s.port), 0ms);
  EXPECT_FALSE(racer) << "another program took the share's port";
  if (racer) ::close(*racer);
  ASSERT_TRUE(base::testing::eventually(
      [] {
        return base::read_file(qv::cli::logFile()).value_or("").find('\n') != std::string::npos;
      },
      60s));
  EXPECT_EQ(base::read_file(qv::cli::logFile()).value_or(""),
            "args: __agent --session work --port " + std::to_string(s.port) + " --listen-fd 3\n");
}

TEST(Launch, TheLogIsTheOwnersOnly) {
  struct Case {
    const char* name;
    int before;  // the mode of a log already there, or 0 for none
    bool append;
  } cases[] = {
      {"a new log", 0, false},
      {"an open log emptied", 0644, false},
      {"an open log appended to", 0644, true},
      {"a log anyone may write", 0666, true},
  };
  for (auto& c : cases) {
    TempDir dir;
    ScopedEnv home("QUORVEL_HOME", dir / "home");
    ASSERT_TRUE(base::make_dirs(dir / "home", 0700));
    if (c.before) {
      ASSERT_TRUE(base::write_file(qv::cli::logFile(), "old words\n", 0600));
      ASSERT_EQ(::chmod(qv::cli::logFile().c_str(), static_cast<mode_t>(c.before)), 0);
    }
    LaunchSpec s = fresh();
    s.appendLog = c.append;
    s.exePath = talker(dir, "echo said\n");
    auto l = qv::cli::launch(s);
    ASSERT_TRUE(l) << c.name << ": " << l.error().text();
    ASSERT_TRUE(l->exited.waitFor(60s));
    struct stat st {};
    ASSERT_EQ(::stat(qv::cli::logFile().c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << c.name;
    EXPECT_NE(base::read_file(qv::cli::logFile()).value_or("").find("said"), std::string::npos)
        << c.name;
  }
}

TEST(Launch, FailsWhenNothingCanStart) {
  TempDir dir;
  ScopedEnv home("QUORVEL_HOME", dir.path());
  LaunchSpec s = fresh();
  s.exePath = dir / "no-such-qv";
  auto l = qv::cli::launch(s);
  ASSERT_FALSE(l);
  EXPECT_TRUE(l.error().text().starts_with("could not start the agent: ")) << l.error().text();
}

TEST(Wait, AShareThatEndsEndsTheWaitsEarly) {
  TempDir dir;
  ScopedEnv home("QUORVEL_HOME", dir.path());
  LaunchSpec s = fresh();
  s.port = qv::cli::freePort().number;  // closed at once: nothing listens there
  s.exePath = talker(dir, "sleep 1\n");
  auto l = qv::cli::launch(s);
  ASSERT_TRUE(l);
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(qv::cli::waitForURL(120s, &l->exited), "");
  EXPECT_FALSE(qv::cli::waitForAgent(s.port, s.token, l->exited, 120s));
  // Well before either limit.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 60s);
  EXPECT_TRUE(l->exited.fired());
}

TEST(Wait, TheTunnelAddressFromTheLog) {
  TempDir dir;
  ScopedEnv home("QUORVEL_HOME", dir.path());
  auto write = [](const std::string& text) {
    ASSERT_TRUE(base::write_file(qv::cli::logFile(), text, 0644));
  };

  write(
      "  starting cloudflared\n https://api.trycloudflare.com\n | "
      "https://my-quick-one.trycloudflare.com |\n");
  EXPECT_EQ(qv::cli::waitForURL(10s), "https://my-quick-one.trycloudflare.com");

  // Nothing within the limit.
  write("  starting cloudflared\n");
  EXPECT_EQ(qv::cli::waitForURL(300ms), "");

  // Fetching the tunnel program moves the deadline out: an address after the
  // first limit is still found.
  write("  fetching cloudflared 2026.9.1 (once)...\n");
  std::thread late([&] {
    std::this_thread::sleep_for(1500ms);
    write("  fetching cloudflared 2026.9.1 (once)...\nhttps://late.trycloudflare.com\n");
  });
  EXPECT_EQ(qv::cli::waitForURL(300ms), "https://late.trycloudflare.com");
  late.join();
}

TEST(Tail, LastLinesTrimmed) {
  TempDir dir;
  struct Case {
    const char* text;
    int n;
    const char* want;
  } cases[] = {
      {"a\nb\nc\n\n \t\r\n", 2, "b\nc"},
      {"a\nb\n", 15, "a\nb"},
      {"  one line  \n", 1, "one line"},
      {"a\n\n\nb\n", 3, "b"},  // the kept lines are trimmed too
      {"x\r\ny\r\n", 1, "y"},
      {"", 5, ""},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(base::write_file(dir / "log", c.text, 0644));
    EXPECT_EQ(qv::cli::tail(dir / "log", c.n), c.want) << c.text;
  }
  EXPECT_EQ(qv::cli::tail(dir / "missing", 3), "");
}

}  // namespace
