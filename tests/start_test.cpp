// The start verb end to end: the real packed qv starts a detached share on a
// private home and tmux server, shows its join screen, and shows it again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "base/fs.h"
#include "base/http_request.h"
#include "base/lock_file.h"
#include "base/run.h"
#include "base/spawn.h"
#include "base/testing/marked.h"
#include "base/testing/qr_reading.h"
#include "base/testing/stopped.h"
#include "base/testing/testing.h"
#include "kept_copy.h"
#include "qv/proc/proc.h"
#include "qv/startup/startup.h"
#include "share_fixture.h"

namespace {

using base::testing::program;
using base::testing::TempDir;
using namespace std::chrono_literals;

struct Ran {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// A private home and tmux server; every share started here is ended after.
class Machine {
 public:
  ~Machine() {
    stopShare();
    base::run({.argv = {"tmux", "kill-server"},
               .timeout = 10s,
               .env_set = {"TMUX_TMPDIR=" + tmux.path()},
               .env_unset = {"TMUX"}});
  }

  std::vector<std::string> env(std::vector<std::string> more = {}) const {
    // HOME too: the coding agents' settings are found there, and starts
    // offer and update hooks in them.
    std::vector<std::string> e = {"QUORVEL_HOME=" + home.path(), "TMUX_TMPDIR=" + tmux.path(),
                                  "SHELL=/bin/sh", "QUORVEL_SHELL=/bin/sh", "HOME=" + user.path()};
    e.insert(e.end(), more.begin(), more.end());
    return e;
  }
  std::vector<std::string> unset() const {
    return {"TMUX",
            "TMUX_PANE",
            "QUORVEL_TOKEN",
            "QUORVEL_TRACE",
            "QUORVEL_DIST",
            "QUORVEL_TTYD_BIN",
            "QUORVEL_TMUX_BIN",
            "QV_FALLBACK_FROM",
            "QUORVEL_QR_DIRECT",
            "QUORVEL_CONTROL",
            "QUORVEL_TELEMETRY",
            "NO_COLOR",
            "CLAUDE_CONFIG_DIR",
            "CODEX_HOME",
            "XDG_CONFIG_HOME",
            "PI_CODING_AGENT_DIR",
            "KIMI_CODE_HOME",
            "QWEN_HOME"};
  }

  // Runs a program with standard output a pipe.
  Ran run(std::vector<std::string> argv, std::vector<std::string> more = {}) const {
    auto r = base::run({.argv = argv, .timeout = 120s, .env_set = env(more), .env_unset = unset()});
    EXPECT_TRUE(r) << r.error().text();
    if (!r) return {};
    return {r->exit_code >= 0 ? r->exit_code : 128 + r->term_signal, r->out, r->err};
  }
  Ran qv(std::vector<std::string> args) const {
    args.insert(args.begin(), program("qv"));
    return run(args);
  }

  // Runs qv on a pseudo terminal of 100 columns; standard error is the terminal too.
  // Each time qv shows its input prompt ("\u25b8"), the next of `typed` is
  // typed with a line end.
  Ran qvOnTerminal(std::vector<std::string> args, std::vector<std::string> more = {},
                   std::vector<std::string> typed = {}) const {
    winsize ws{};
    ws.ws_col = 100;
    ws.ws_row = 40;
    int master = -1;
    std::vector<std::string> argv = {program("qv")};
    argv.insert(argv.end(), args.begin(), args.end());
    auto e = env(more);
    auto gone = unset();
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
      for (auto& n : gone) ::unsetenv(n.c_str());
      for (auto& kv : e) ::putenv(const_cast<char*>(kv.c_str()));
      std::vector<char*> a;
      for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      ::execv(a[0], a.data());
      ::_exit(127);
    }
    EXPECT_GT(pid, 0);
    Ran r;
    size_t typedSoFar = 0;
    auto deadline = std::chrono::steady_clock::now() + 120s;
    char buf[4096];
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 200) > 0) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) {
          r.out.append(buf, static_cast<size_t>(n));
          size_t prompts = 0;
          for (size_t at = r.out.find("\u25b8"); at != std::string::npos;
               at = r.out.find("\u25b8", at + 1))
            ++prompts;
          for (; typedSoFar < prompts && typedSoFar < typed.size(); ++typedSoFar) {
            std::string line = typed[typedSoFar] + "\n";
            (void)!::write(master, line.data(), line.size());
          }
          continue;
        }
        break;  // EIO: the terminal's last holder is gone
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ADD_FAILURE() << "qv on a terminal did not end: " << r.out;
        break;
      }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
  }

  std::optional<nlohmann::json> agent() const {
    auto text = base::read_file(home / "agent.json");
    if (!text) return std::nullopt;
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
  }

  std::vector<std::string> records() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& f : std::filesystem::directory_iterator(home / "agents", ec))
      if (f.path().extension() == ".json") names.push_back(f.path().filename());
    return names;
  }

  // Ends the recorded share and waits for it to go.
  void stopShare() {
    auto a = agent();
    if (!a) return;
    base::testing::end_marked(a->value("pid", 0), "QUORVEL_HOME=" + home.path());
  }

  bool starting() const { return base::exists(home / "starting"); }

  TempDir home, tmux, user;
};

int versionStatus(int port, const std::string& token) {
  base::HttpRequest r;
  r.port = port;
  r.target = "/api/version";
  if (!token.empty()) r.headers = {{"x-quorvel-token", token}};
  auto a = base::http_request(r);
  return a ? a->status : 0;
}

// The screen from its first line on: a start prints "starting…" and a
// carriage return, over which the screen comes (after an erase of the line on
// a terminal).
std::string screen(const std::string& out) {
  if (auto at = out.rfind("\033[2K"); at != std::string::npos) return out.substr(at + 4);
  auto starting = out.find("starting\u2026");
  if (starting == std::string::npos) return out;
  return out.substr(out.find('\r', starting) + 1);
}

TEST(Start, NoTunnelIntoAPipeThenAgain) {
  Machine m;
  Ran first = m.qv({"--no-tunnel"});
  ASSERT_EQ(first.status, 0) << first.out << first.err
                             << base::read_file(m.home / "agent.log").value_or("");
  EXPECT_FALSE(m.starting());

  auto a = m.agent();
  ASSERT_TRUE(a);
  int port = (*a)["port"], pid = (*a)["pid"];
  std::string token = (*a)["token"];
  EXPECT_TRUE(qv::proc::Alive(pid));
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  EXPECT_EQ((*a)["session"], "default");
  EXPECT_FALSE(a->contains("url"));
  EXPECT_FALSE(a->contains("link"));
  EXPECT_FALSE(a->value("runtime", "").empty()) << *a;
  std::string version = m.qv({"version"}).out;
  ASSERT_FALSE(version.empty());
  EXPECT_EQ((*a)["version"], version.substr(0, version.size() - 1));
  EXPECT_GT(a->value("startedAt", 0LL), 1700000000000LL);
  // The token is nowhere in the share's arguments.
  std::string cmdline = base::read_file("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
  EXPECT_NE(cmdline.find("__agent"), std::string::npos);
  EXPECT_EQ(cmdline.find(token), std::string::npos);
  EXPECT_EQ(cmdline.find("--tunnel"), std::string::npos);
  // Detached: a session of its own.
  EXPECT_EQ(::getsid(pid), pid);

  EXPECT_EQ(versionStatus(port, token), 200);
  EXPECT_NE(versionStatus(port, ""), 200);

  std::string shown = screen(first.out);
  // Progress that a terminal would overwrite is not written into a pipe.
  EXPECT_EQ(first.out.find("starting\u2026"), std::string::npos) << first.out;
  EXPECT_EQ(first.out.find('\r'), std::string::npos) << first.out;
  // Into a pipe: the text without colour or other escapes.
  EXPECT_EQ(first.out.find('\033'), std::string::npos) << first.out;
  EXPECT_EQ(first.err.find('\033'), std::string::npos) << first.err;
  EXPECT_NE(shown.find("\n  quorvel \u00b7 session default\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("no tunnel"), std::string::npos);
  EXPECT_NE(shown.find("  local  http://127.0.0.1:" + std::to_string(port) + "\n"),
            std::string::npos);
  // The login form asks for the token: the screen gives it without a tunnel too.
  EXPECT_NE(shown.find("  token  " + token + "\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("stop sharing"), std::string::npos);
  EXPECT_TRUE(shown.ends_with("stop sharing\n")) << shown;
  // The one-time notice, off or on, then never again.
  // It says what leaves the machine, where to, and how each is stopped.
  for (const char* said : {"What leaves this machine",
                           "every 5 minutes the share asks api.anthropic.com and chatgpt.com",
                           "Off: qv usage poll off", "through Cloudflare", "Off: qv --no-tunnel",
                           "Off: qv logout", "QUORVEL_TELEMETRY=off"})
    EXPECT_NE(first.err.find(said), std::string::npos) << said << "\n" << first.err;
  EXPECT_EQ(first.err.find("/docs/"), std::string::npos) << "no page that does not exist";
  EXPECT_TRUE(base::exists(m.home / "telemetry-notice"));
  ASSERT_EQ(m.records().size(), 1u);

  // Again: the same screen, nothing new started.
  Ran second = m.qv({"--no-tunnel"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, shown);
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(m.records().size(), 1u);
  EXPECT_EQ((*m.agent())["pid"], pid);
  EXPECT_FALSE(m.starting());

  // Without a tunnel, qv url says so, and gives a script the local address
  // on standard output.
  Ran url = m.qv({"url"});
  EXPECT_EQ(url.status, 1);
  EXPECT_EQ(url.out, "http://127.0.0.1:" + std::to_string(port) + "\n");
  EXPECT_EQ(url.err, "not sharing publicly -- started with --no-tunnel\n");
  EXPECT_EQ(versionStatus(port, (*m.agent())["token"]), 200);
}

// A share that runs but does not answer (stopped here) is said in one
// sentence by every verb that finds it, and qv exit ends it as the share on
// record that it is.
TEST(Start, AShareThatDoesNotAnswerIsOneSentence) {
  Machine m;
  Ran first = m.qv({"--no-tunnel"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  auto a = m.agent();
  ASSERT_TRUE(a);
  const int pid = (*a)["pid"];
  ASSERT_GT(pid, 1);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  const std::string said = "qv is running (pid " + std::to_string(pid) + ") but not answering";
  const std::string row = "running (pid " + std::to_string(pid) + ") but not answering on port " +
                          std::to_string((*a)["port"].get<int>());
  // A pane of the share's tmux server, for the verbs that run only in one.
  const std::vector<std::string> inPane = {
      "TMUX=" + m.tmux.path() + "/tmux-" + std::to_string(::getuid()) + "/default,1,0",
      "TMUX_PANE=%0"};
  struct Case {
    std::vector<std::string> args;
    int status = 1;
    // Said once, and nothing else of the share's state beside it.
    std::string once;
    std::vector<std::string> env = {};
  };
  // Every verb that talks to the share; what a verb keeps for the next
  // start is not kept for one that runs (it would keep its own).
  const std::vector<Case> cases = {
      {{"doc", "ls"}, 1, said},
      {{"doc", "ls", "--json"}, 1, said},
      {{"doc", "cat", "x"}, 1, said},
      {{"doc", "here"}, 1, said, inPane},
      {{"ls"}, 1, said},
      {{"url"}, 1, said},
      {{"attach"}, 1, said},
      {{"restart"}, 1, said},
      {{"ui"}, 1, said},
      {{"relay"}, 1, said},
      {{"relay", "set", "relay.example", "--token", "t"}, 1, said},
      {{"relay", "reset"}, 1, said},
      {{"route"}, 1, said},
      {{"route", "cloudflare"}, 1, said},
      {{"awake"}, 1, said},
      {{"awake", "working"}, 1, said},
      {{"set"}, 1, said},
      {{"set", "relay-url", "relay.example"}, 1, said},
      {{"orch", "status"}, 1, said, inPane},
      {{"orch", "status", "--json"}, 1, said, inPane},
      {{"worker", "list"}, 1, said, inPane},
      {{"task", "list"}, 1, said, inPane},
      {{"gate", "list"}, 1, said, inPane},
      {{"orch", "accept-remote", "status"}, 0, said},
      // The status verbs give it a row of their own.
      {{"status"}, 0, "  share        " + row + "\n"},
      {{"service", "status"}, 0, "  share: " + row + "\n"},
  };
  ASSERT_EQ(m.qv({"orch", "accept-remote", "on"}).status, 0);
  auto files = [&] {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(m.home.path()))
      if (e.is_regular_file())
        names.insert(e.path().string() + " " + std::to_string(e.file_size()) + " " +
                     std::to_string(e.last_write_time().time_since_epoch().count()));
    return names;
  };
  const auto before = files();
  for (const Case& c : cases) {
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), program("qv"));
    Ran r = m.run(argv, c.env);
    const std::string both = r.out + r.err;
    const std::string label = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "") + ": " + both;
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_NE(both.find(c.once), std::string::npos) << label;
    EXPECT_EQ(both.find(c.once, both.find(c.once) + 1), std::string::npos) << "once: " << label;
    if (c.once != said) {
      EXPECT_EQ(both.find(said), std::string::npos) << label;
    }
    for (const char* never : {"not sharing", "qv is not running", "not running", "starting",
                              "next start", "when qv starts", "saved"})
      EXPECT_EQ(both.find(never), std::string::npos) << label;
  }
  EXPECT_EQ(files(), before) << "nothing kept for the next start, nothing written";
  // A text handed over meanwhile waits for it in the outbox, said the same way.
  ASSERT_TRUE(base::write_file(m.user / "plan.md", "# Plan\n", 0644));
  Ran sent = m.qv({"doc", m.user / "plan.md"});
  EXPECT_EQ(sent.status, 0) << sent.out << sent.err;
  EXPECT_NE(sent.err.find(said), std::string::npos) << sent.err;
  EXPECT_EQ(sent.out, "  \U0001F4C4 Plan -- it waits in " + m.home / "outbox" + "\n");
  EXPECT_TRUE(qv::proc::Alive(pid)) << "nothing started beside it, nothing ended";
  Ran ended = m.qv({"exit"});
  EXPECT_EQ(ended.status, 0) << ended.out << ended.err;
  EXPECT_EQ(ended.out,
            "\n  stopped the share that did not answer (pid " + std::to_string(pid) + ")\n\n");
  EXPECT_EQ(ended.err.find("no longer on record"), std::string::npos) << ended.err;
  EXPECT_FALSE(qv::proc::Alive(pid));
}

// With no share running, restart starts one and takes the start's flags;
// with one running, a start's flag is refused and the share left as it is.
TEST(Restart, WithNoShareRunningStartsOneWithTheStartFlags) {
  Machine m;
  Ran r = m.qv({"restart", "--no-tunnel", "--session", "work"});
  ASSERT_EQ(r.status, 0) << r.out << r.err << base::read_file(m.home / "agent.log").value_or("");
  EXPECT_TRUE(r.out.starts_with("  not sharing \u2014 starting it\n")) << r.out;
  EXPECT_EQ(r.err.find("is not a flag"), std::string::npos) << r.err;
  auto a = m.agent();
  ASSERT_TRUE(a) << r.out << r.err;
  EXPECT_EQ((*a)["session"], "work");
  EXPECT_FALSE(a->contains("url")) << *a;
  EXPECT_TRUE(qv::proc::Alive((*a)["pid"].get<int>()));
  EXPECT_EQ(versionStatus((*a)["port"], (*a)["token"]), 200);
  EXPECT_NE(screen(r.out).find("no tunnel"), std::string::npos) << r.out;

  Ran again = m.qv({"restart", "--no-telemetry"});
  EXPECT_EQ(again.status, 1) << again.out << again.err;
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err,
            "  --no-telemetry is for starting a share; one runs already, and a restart keeps its "
            "settings (qv exit, then qv --no-telemetry)\n");
  EXPECT_EQ((*m.agent())["pid"], (*a)["pid"]);
}

TEST(Start, WithoutAWayToRunCloudflaredSaysSoAtOnceAndSharesLocally) {
  Machine m;
  for (const char* dir : {"/usr/bin", "/bin"})
    if (base::exists(std::string(dir) + "/cloudflared"))
      GTEST_SKIP() << "cloudflared is installed in " << dir;
  // No cloudflared on PATH and no digest to fetch one with.
  const std::vector<std::string> noCloudflared = {"PATH=/usr/bin:/bin"};
  auto without = [&](std::vector<std::string> args) {
    args.insert(args.begin(), program("qv"));
    auto r = base::run(
        {.argv = args, .timeout = 120s, .env_set = m.env(noCloudflared), .env_unset = [&] {
           auto u = m.unset();
           u.push_back("QUORVEL_CLOUDFLARED_SHA256");
           return u;
         }()});
    EXPECT_TRUE(r) << r.error().text();
    return r ? Ran{r->exit_code, r->out, r->err} : Ran{};
  };

  Ran first = without({"--no-telemetry"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_TRUE(first.err.starts_with(
      "  no tunnel -- cloudflared is not installed, and no checksum is known to fetch it safely\n"
      "  For a link beyond this machine: install cloudflared, or set QUORVEL_CLOUDFLARED_SHA256\n"
      "  to the SHA-256 of cloudflared-"))
      << first.err;
  EXPECT_NE(first.err.find("then qv exit, and qv again.\n"), std::string::npos) << first.err;
  // Not waited for: the share was started without a tunnel to wait for.
  EXPECT_EQ(first.err.find("tunnel did not come up"), std::string::npos) << first.err;
  auto a = m.agent();
  ASSERT_TRUE(a);
  int pid = (*a)["pid"], port = (*a)["port"];
  std::string cmdline = base::read_file("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
  EXPECT_NE(cmdline.find("__agent"), std::string::npos);
  EXPECT_EQ(cmdline.find("--tunnel"), std::string::npos);
  EXPECT_FALSE(a->contains("url"));
  EXPECT_EQ(a->value("tunnelNote", ""),
            "cloudflared is not installed, and no checksum is known to fetch it safely");
  EXPECT_NE(screen(first.out).find("no tunnel"), std::string::npos) << first.out;

  // qv url says why there is no link and how to have one, and gives the
  // local address on standard output.
  Ran url = without({"url"});
  EXPECT_EQ(url.status, 1);
  EXPECT_EQ(url.out, "http://127.0.0.1:" + std::to_string(port) + "\n");
  EXPECT_TRUE(url.err.starts_with(
      "no tunnel -- cloudflared is not installed, and no checksum is known to fetch it safely\n"))
      << url.err;
  EXPECT_NE(url.err.find("QUORVEL_CLOUDFLARED_SHA256"), std::string::npos) << url.err;
  EXPECT_EQ(url.err.find("http://127.0.0.1:"), std::string::npos) << url.err;
  EXPECT_EQ(url.err.find("reconnecting"), std::string::npos) << url.err;

  // --no-tunnel asks for no tunnel: nothing to explain.
  m.stopShare();
  Ran local = without({"--no-tunnel", "--no-telemetry"});
  ASSERT_EQ(local.status, 0) << local.err;
  EXPECT_EQ(local.err.find("no tunnel --"), std::string::npos) << local.err;
  EXPECT_FALSE(m.agent()->contains("tunnelNote"));
}

TEST(Start, OnATerminal) {
  Machine m;
  Ran first = m.qvOnTerminal({"--no-tunnel", "--no-telemetry", "--session", "work"});
  ASSERT_EQ(first.status, 0) << first.out << base::read_file(m.home / "agent.log").value_or("");
  auto a = m.agent();
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["session"], "work");
  EXPECT_NE(first.out.find("Plan limits: nothing. Telemetry is off"), std::string::npos)
      << first.out;
  // Wide enough for the word mark, and its header line, which names no
  // tunnel where there is none.
  EXPECT_NE(first.out.find("\u2588"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("\n  \033[2msession\033[0m \033[36mwork"), std::string::npos)
      << first.out;
  EXPECT_EQ(first.out.find("tunnel \u00b7"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("http://127.0.0.1:" + std::to_string((*a)["port"].get<int>())),
            std::string::npos);

  // The share runs in its own session, not on this terminal.
  int pid = (*a)["pid"];
  EXPECT_EQ(::getsid(pid), pid);

  Ran again = m.qvOnTerminal({});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out.find("starting"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("\033[36mwork"), std::string::npos) << again.out;
  EXPECT_EQ(m.records().size(), 1u);
  EXPECT_EQ((*m.agent())["pid"], pid);

  // NO_COLOR set: the terminal gets no colour, the word mark included; set
  // but empty, it counts as unset.
  Ran plain = m.qvOnTerminal({}, {"NO_COLOR=1"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_NE(plain.out.find("\n  session work\r\n"), std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.find('\033'), std::string::npos) << plain.out;
  Ran empty = m.qvOnTerminal({}, {"NO_COLOR="});
  EXPECT_NE(empty.out.find("\033[36mwork"), std::string::npos) << empty.out;
}

// The join screen of a share with a tunnel, as a phone meets it: the address
// printed under "scan, or open this once:" and the one its QR code holds are
// the share's own link, and that link signs a browser in on the share.
TEST(Start, WithATunnelThePrintedAndScannedAddressOpenTheShare) {
  Machine m;
  // The stand-in tunnel alone on the PATH (its folder holds stand-in agents
  // too, which a start on a console would offer hooks to).
  TempDir path;
  std::filesystem::create_symlink(program("fakes/cloudflared"), path / "cloudflared");
  const std::vector<std::string> tunnel = {"PATH=" + path.path() + ":" + std::getenv("PATH"),
                                           "FAKE_CLOUDFLARED=serve"};
  Ran shown = m.qvOnTerminal({"--no-telemetry", "--session", "work"}, tunnel);
  ASSERT_EQ(shown.status, 0) << shown.out << base::read_file(m.home / "agent.log").value_or("");
  auto a = m.agent();
  ASSERT_TRUE(a);
  const std::string url = a->value("url", ""), token = a->value("token", "");
  const int port = a->value("port", 0);
  ASSERT_TRUE(url.starts_with("https://fake-tunnel-")) << url;
  const std::string link = url + "/?k=" + token;

  // The screen's lines, without their colours and line ends.
  std::vector<std::string> lines, raw;
  for (size_t from = 0; from < shown.out.size();) {
    size_t nl = std::min(shown.out.find('\n', from), shown.out.size());
    std::string line = shown.out.substr(from, nl - from);
    from = nl + 1;
    if (line.ends_with('\r')) line.pop_back();
    raw.push_back(line);
    for (size_t p; (p = line.find('\033')) != std::string::npos;)
      line.erase(p, line.find('m', p) - p + 1);
    lines.push_back(line);
  }
  auto scan = std::find(lines.begin(), lines.end(), "  scan, or open this once:");
  ASSERT_NE(scan, lines.end()) << shown.out;
  ASSERT_NE(scan + 1, lines.end());
  EXPECT_EQ(*(scan + 1), "  " + link);
  std::vector<std::string> code;
  for (auto& line : raw)
    if (line.starts_with("  \033[47m\033[30m")) code.push_back(line);
  TempDir dir;
  EXPECT_EQ(base::testing::qr_decode(base::testing::qr_modules(code), dir), link);

  // What the tunnel forwards the link to: the share's port, which signs the
  // browser in with it.
  base::HttpRequest visit;
  visit.port = port;
  visit.target = link.substr(url.size());
  visit.headers = {{"accept", "text/html"}};
  auto signedIn = base::http_request(visit);
  ASSERT_TRUE(signedIn) << signedIn.error().text();
  EXPECT_EQ(signedIn->status, 303);
  bool cookie = false;
  for (auto& [name, value] : signedIn->headers)
    if (name == "set-cookie" && value.starts_with("quorvel_auth=")) cookie = true;
  EXPECT_TRUE(cookie);
}

TEST(Start, TwoAtOnceMakeOneShare) {
  Machine m;
  auto spawnQV = [&](const std::string& out) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    auto c = base::spawn({.argv = {program("qv"), "--no-tunnel"},
                          .env_set = m.env(),
                          .env_unset = m.unset(),
                          .stdout_fd = fd,
                          .stderr_fd = fd});
    ::close(fd);
    EXPECT_TRUE(c);
    return c ? c->pid : 0;
  };
  int one = spawnQV(m.home / "one.out"), two = spawnQV(m.home / "two.out");
  EXPECT_EQ(base::wait_child(one), 0) << base::read_file(m.home / "one.out").value_or("");
  EXPECT_EQ(base::wait_child(two), 0) << base::read_file(m.home / "two.out").value_or("");
  auto a = m.agent();
  ASSERT_TRUE(a);
  std::string local = "http://127.0.0.1:" + std::to_string((*a)["port"].get<int>()) + "\n";
  EXPECT_NE(base::read_file(m.home / "one.out").value_or("").find(local), std::string::npos);
  EXPECT_NE(base::read_file(m.home / "two.out").value_or("").find(local), std::string::npos);
  EXPECT_EQ(m.records().size(), 1u);
  EXPECT_FALSE(m.starting());
}

// Another program on the machine that watches for this home's share to
// start and tries, all along, to take its port (keeping it when it can).
class PortThief {
 public:
  explicit PortThief(const std::string& home)
      : mark_("QUORVEL_HOME=" + home), thread_([this] { watch(); }) {}
  ~PortThief() { stop(); }

  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : held_) ::close(fd);
    held_.clear();
  }
  const std::set<int>& tried() const { return tried_; }
  const std::set<int>& taken() const { return taken_; }

 private:
  void watch() {
    while (!done_) {
      std::error_code ec;
      for (auto& p : std::filesystem::directory_iterator("/proc", ec)) {
        std::string dir = p.path().string();
        std::string cmd = base::read_file(dir + "/cmdline").value_or("");
        if (cmd.find(std::string("__agent\0", 8)) == std::string::npos) continue;
        std::string env = base::read_file(dir + "/environ").value_or("");
        if (env.find(std::string(1, '\0') + mark_ + '\0') == std::string::npos &&
            !env.starts_with(mark_ + '\0'))
          continue;
        std::string flag("--port\0", 7);
        auto at = cmd.find(flag);
        if (at == std::string::npos) continue;
        int port = std::atoi(cmd.c_str() + at + flag.size());
        if (port <= 0 || taken_.count(port)) continue;
        tried_.insert(port);
        if (auto fd = qv::startup::listen("127.0.0.1:" + std::to_string(port), 0ms)) {
          held_.push_back(*fd);
          taken_.insert(port);
        }
      }
    }
  }

  std::string mark_;
  std::atomic<bool> done_{false};
  std::set<int> tried_, taken_;
  std::vector<int> held_;
  std::thread thread_;
};

TEST(Start, NoOtherProgramTakesTheSharesPortBeforeItServes) {
  Machine m;
  PortThief thief(m.home.path());
  Ran r = m.qv({"--no-tunnel"});
  thief.stop();
  ASSERT_EQ(r.status, 0) << r.out << r.err << base::read_file(m.home / "agent.log").value_or("");
  auto a = m.agent();
  ASSERT_TRUE(a);
  const int port = (*a)["port"];
  EXPECT_EQ(thief.tried(), std::set<int>{port}) << "the thief saw the share start";
  EXPECT_EQ(thief.taken(), std::set<int>{}) << "it took the port before the share had it";
  EXPECT_EQ(versionStatus(port, (*a)["token"]), 200);

  // The share got its listener handed on; its terminal server too, and that
  // one holds no listener of the share's.
  const int pid = (*a)["pid"];
  std::string cmdline = base::read_file("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
  std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
  EXPECT_NE(cmdline.find(" --listen-fd 3"), std::string::npos) << cmdline;
  auto rec = nlohmann::json::parse(
      base::read_file(m.home / ("agents/" + std::to_string(port) + ".json")).value_or("{}"));
  const int ttydPid = rec.value("ttydPid", 0), ttydPort = rec.value("ttydPort", 0);
  ASSERT_GT(ttydPid, 0) << rec;
  EXPECT_EQ(qv::startup::listeningPorts(ttydPid), std::set<int>{ttydPort});
  EXPECT_EQ(qv::startup::listeningPorts(pid), std::set<int>{port});
}

TEST(Start, AStaleRecordIsReplaced) {
  Machine m;
  ASSERT_TRUE(base::make_dirs(m.home.path(), 0700));
  auto ended = base::spawn({.argv = {"true"}});
  ASSERT_TRUE(ended);
  base::wait_child(ended->pid);
  ASSERT_TRUE(base::write_file(
      m.home / "agent.json",
      "{\"pid\": " + std::to_string(ended->pid) + ", \"port\": 1, \"token\": \"x\"}", 0600));
  ASSERT_TRUE(base::write_file(m.home / "stopped", "2026-01-01T00:00:00Z\n", 0644));
  Ran r = m.qv({"--no-tunnel"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto a = m.agent();
  ASSERT_TRUE(a);
  EXPECT_NE((*a)["pid"], ended->pid);
  EXPECT_FALSE(base::exists(m.home / "stopped"));
}

TEST(Start, AStoppedShareStaysOnRecordAndNoSecondOneStarts) {
  Machine m;
  Ran first = m.qv({"--no-tunnel"});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string record = base::read_file(m.home / "agent.json").value_or("");
  auto a = m.agent();
  ASSERT_TRUE(a);
  int pid = (*a)["pid"];
  ASSERT_GT(pid, 1);
  // Stopped (as a debugger or a swapped-out machine stops it): it holds its
  // port and accepts connections, but answers nothing.
  base::testing::StoppedProcess held(pid);
  ASSERT_TRUE(held.stopped());

  Ran ls = m.qv({"doc", "ls"});
  EXPECT_NE(ls.status, 0);
  EXPECT_NE(ls.err.find("qv is running (pid " + std::to_string(pid) + ") but not answering"),
            std::string::npos)
      << ls.err;
  EXPECT_EQ(base::read_file(m.home / "agent.json").value_or(""), record) << "kept on record";
  Ran status = m.qv({"status"});
  EXPECT_NE(status.out.find("running (pid " + std::to_string(pid) + ") but not answering"),
            std::string::npos)
      << status.out;
  EXPECT_EQ(status.out.find("not sharing"), std::string::npos) << status.out;

  Ran again = m.qv({"--no-tunnel"});
  EXPECT_EQ(again.status, 1) << again.out << again.err;
  EXPECT_NE(again.err.find("but not answering"), std::string::npos) << again.err;
  EXPECT_EQ(base::read_file(m.home / "agent.json").value_or(""), record);
  EXPECT_EQ(m.records().size(), 1u) << "no second share on the home";

  // Going on, it is the share every verb finds again.
  held.resume();
  Ran after = m.qv({"doc", "ls"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.err.find("not answering"), std::string::npos) << after.err;
  EXPECT_EQ(m.agent().value_or(nlohmann::json{})["pid"], pid);
}

TEST(Start, FailuresSayWhyAndLeaveNoMarker) {
  Machine m;
  std::string version = m.run({program("qv-dev"), "version"}).out;
  ASSERT_FALSE(version.empty());
  version.pop_back();
  TempDir empty, halfDist;
  ASSERT_TRUE(base::write_file(halfDist / "terminal.html", "<html></html>", 0644));
  // The one-time notice was shown before.
  ASSERT_TRUE(base::write_file(m.home / "telemetry-notice", "shown\n", 0644));
  std::string ttyd = "QUORVEL_TTYD_BIN=" + program("ttyd");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string err;  // what standard error begins with
    std::string has;  // and holds
  } cases[] = {
      {"web front missing",
       {"--no-tunnel"},
       {"QUORVEL_DIST=" + empty.path(), ttyd},
       "dist/ missing \u2014 run scripts/sync-web.sh first.\n",
       ""},
      {"unknown multiplexer",
       {"--no-tunnel", "--mux", "frob"},
       {"QUORVEL_DIST=" + halfDist.path(), ttyd},
       "  ",
       ""},
      {"self-check fails",
       {"--no-tunnel"},
       {"QUORVEL_DIST=" + halfDist.path(), "QUORVEL_TTYD_BIN=/bin/false"},
       "  qv " + version + " cannot serve on this machine: ttyd exited at start: it said nothing\n",
       "curl -fsSL "},
      {"already a fallback",
       {"--no-tunnel"},
       {"QUORVEL_DIST=" + halfDist.path(), "QUORVEL_TTYD_BIN=/bin/false", "QV_FALLBACK_FROM=0.9"},
       "  qv " + version + " cannot serve",
       "  (started in place of 0.9, which failed too)\n"},
      // The share itself finds no sessions page and ends: its last words.
      {"share does not come up",
       {"--no-tunnel"},
       {"QUORVEL_DIST=" + halfDist.path(), ttyd},
       "agent did not come up. " + (m.home / "agent.log") + " ends with:\n\n",
       "dist/ missing -- run scripts/sync-web.sh first."},
  };
  for (auto& c : cases) {
    std::vector<std::string> argv = {program("qv-dev")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Ran r = m.run(argv, c.env);
    EXPECT_EQ(r.status, 1) << c.name << r.err;
    EXPECT_TRUE(r.err.starts_with(c.err)) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.has), std::string::npos) << c.name << ": " << r.err;
    EXPECT_FALSE(m.starting()) << c.name;
    EXPECT_FALSE(m.agent()) << c.name;
    EXPECT_TRUE(m.records().empty()) << c.name;
  }
  // No share at all: qv url says so.
  Ran url = m.qv({"url"});
  EXPECT_EQ(url.status, 1);
  EXPECT_EQ(url.err, "not sharing \u2014 run qv first\n");
}

TEST(URL, TheJoinLinkIntoAPipeAndOnATerminal) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  qv::testing::ShareProcess share({"--port", "0"}, {"QUORVEL_TOKEN=" + token});
  ASSERT_GT(share.port, 0);
  // The share as the start verb records it once its tunnel is up.
  nlohmann::json rec = {{"pid", share.pid},     {"port", share.port},
                        {"token", token},       {"url", "https://fake-name.trycloudflare.com"},
                        {"session", "default"}, {"startedAt", 1}};
  Machine m;
  ASSERT_TRUE(base::write_file(m.home / "agent.json", rec.dump(2), 0600));
  const std::string link = "https://fake-name.trycloudflare.com/?k=" + token;

  Ran piped = m.qv({"url"});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, link + "\n");

  Ran shown = m.qvOnTerminal({"url"});
  EXPECT_EQ(shown.status, 0) << shown.out;
  EXPECT_NE(shown.out.find("\033[36m" + link + "\033[0m"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("  \033[47m\033[30m"), std::string::npos) << shown.out;

  // The start verb finds the share running and shows its screen with the code.
  Ran again = m.qv({});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("  token  " + token), std::string::npos) << again.out;
  // The code is drawn by its blocks alone into a pipe.
  EXPECT_NE(again.out.find("\u2588"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find('\033'), std::string::npos) << again.out;
  EXPECT_FALSE(m.starting());
  base::write_file(m.home / "agent.json", "{}", 0600);  // not ours to stop
}

TEST(Start, ASignalRemovesTheMarker) {
  Machine m;
  TempDir dist;
  ASSERT_TRUE(base::write_file(dist / "terminal.html", "<html></html>", 0644));
  // A multiplexer whose version check hangs holds the start in its self-check.
  std::string slow = dist / "tmux";
  ASSERT_TRUE(base::write_file(slow, "#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 60\n", 0755));
  auto c = base::spawn(
      {.argv = {program("qv-dev"), "--no-tunnel"},
       .env_set = m.env({"QUORVEL_DIST=" + dist.path(), "QUORVEL_TTYD_BIN=" + program("ttyd"),
                         "QUORVEL_TMUX_BIN=" + slow}),
       .env_unset = {"TMUX", "QUORVEL_TOKEN", "QV_FALLBACK_FROM"}});
  ASSERT_TRUE(c);
  for (int i = 0; i < 1200 && !base::exists(slow + ".pid"); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(m.starting());
  ::kill(c->pid, SIGTERM);
  int status = base::wait_child(c->pid);
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_FALSE(m.starting());
  if (auto pid = base::read_file(slow + ".pid"))
    base::testing::signal_marked(std::stoi(*pid), SIGKILL, "QUORVEL_HOME=" + m.home.path());
}

}  // namespace

namespace {

// A kept release that is a script: its self-check passes (or not), and a
// start writes QV_FALLBACK_FROM and its arguments, a line each, beside it.
void keepScript(const std::string& path, bool works) {
  std::string script = "#!/bin/sh\nif [ \"$1\" = __preflight ]; then\n";
  script += works ? "  echo ok; exit 0\n" : "  echo 'the terminal server does not start'; exit 1\n";
  script += "fi\nprintf '%s\\n' \"$QV_FALLBACK_FROM\" \"$@\" >\"$0.ran\"\nexit 7\n";
  ASSERT_TRUE(base::write_file(path, script, 0755));
  qv::testing::recordKept(path);
}

TEST(Start, AFailingSelfCheckRunsTheNewestKeptReleaseThatWorks) {
  Machine m;
  std::string version = m.run({program("qv-dev"), "version"}).out;
  ASSERT_FALSE(version.empty());
  version.pop_back();
  TempDir dist;
  ASSERT_TRUE(base::write_file(dist / "terminal.html", "<html></html>", 0644));
  ASSERT_TRUE(base::write_file(m.home / "telemetry-notice", "shown\n", 0644));
  ASSERT_TRUE(base::make_dirs(m.home / "bin", 0755));
  // Newest first: 0.3.8 does not work here, 0.3.9 does; this version's own
  // kept copy is never the fallback.
  keepScript(m.home / "bin/qv-0.3.9", true);
  std::this_thread::sleep_for(20ms);
  keepScript(m.home / "bin/qv-0.3.8", false);
  std::this_thread::sleep_for(20ms);
  keepScript(m.home / ("bin/qv-" + version), true);
  std::vector<std::string> failing = {"QUORVEL_DIST=" + dist.path(), "QUORVEL_TTYD_BIN=/bin/false"};

  Ran r = m.run({program("qv-dev"), "--no-tunnel", "--session", "work"}, failing);
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_TRUE(r.err.starts_with("  qv " + version + " cannot serve on this machine: ")) << r.err;
  EXPECT_NE(r.err.find("starting qv 0.3.9, kept from before, in its place"), std::string::npos)
      << r.err;
  EXPECT_EQ(base::read_file(m.home / "bin/qv-0.3.9.ran").value_or(""),
            version + "\n--no-tunnel\n--session\nwork\n");
  EXPECT_FALSE(base::exists(m.home / "bin/qv-0.3.8.ran"));
  EXPECT_FALSE(base::exists(m.home / ("bin/qv-" + version + ".ran")));
  // The start lock and its marker were let go for the release that ran.
  EXPECT_FALSE(m.starting());
  EXPECT_TRUE(base::LockFile::acquire_for(m.home / "starting.lock", 0ms));

  // Never twice: a fallback whose own self-check fails ends there.
  std::remove((m.home / "bin/qv-0.3.9.ran").c_str());
  failing.push_back("QV_FALLBACK_FROM=0.9");
  r = m.run({program("qv-dev"), "--no-tunnel", "--session", "work"}, failing);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("  (started in place of 0.9, which failed too)\n"), std::string::npos)
      << r.err;
  EXPECT_FALSE(base::exists(m.home / "bin/qv-0.3.9.ran"));

  // A kept release whose bytes changed since it was kept is named and never run.
  failing.pop_back();
  auto bytes = base::read_file(m.home / "bin/qv-0.3.9");
  ASSERT_TRUE(bytes);
  ASSERT_TRUE(base::write_file(m.home / "bin/qv-0.3.9", *bytes + "# changed\n", 0755));
  r = m.run({program("qv-dev"), "--no-tunnel", "--session", "work"}, failing);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("  not running the kept " + (m.home / "bin/qv-0.3.9") +
                       ": it changed since it was kept (its SHA-256 is not the one recorded)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("no earlier version that works here is kept"), std::string::npos) << r.err;
  EXPECT_FALSE(base::exists(m.home / "bin/qv-0.3.9.ran"));
}

// The packed qv's keep-alive with its output in a file.
struct KeepAlive {
  const Machine& m;
  std::string log;
  int pid = 0;
  KeepAlive(const Machine& machine, const std::string& logPath) : m(machine), log(logPath) {
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    auto c = base::spawn({.argv = {program("qv"), "__keepalive", "--no-tunnel"},
                          .env_set = m.env(),
                          .env_unset = m.unset(),
                          .stdout_fd = out,
                          .stderr_fd = out});
    ::close(out);
    EXPECT_TRUE(c) << c.error().text();
    if (c) pid = c->pid;
  }
  ~KeepAlive() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      base::wait_child(pid);
    }
  }
  std::string said() const { return base::read_file(log).value_or(""); }
  bool saw(const std::string& text, std::chrono::seconds limit) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (said().find(text) == std::string::npos && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(50ms);
    return said().find(text) != std::string::npos;
  }
  int stop() {
    ::kill(pid, SIGTERM);
    int status = base::wait_child(pid);
    pid = 0;
    return status;
  }
};

TEST(Keepalive, StartsAShareUnlessStoppedAndLeavesItUp) {
  Machine m;
  std::string version = m.run({program("qv"), "version"}).out;
  ASSERT_FALSE(version.empty());
  version.pop_back();
  TempDir logs;
  {
    // Stopped with qv exit: nothing starts.
    ASSERT_TRUE(base::write_file(m.home / "stopped", "2026-03-05T14:07:09+01:00\n", 0644));
    KeepAlive k(m, logs / "stopped.log");
    ASSERT_TRUE(k.saw("keep-alive for qv " + version + ": --no-tunnel\n", 30s)) << k.said();
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(m.agent());
    EXPECT_EQ(k.said().find("starting one"), std::string::npos) << k.said();
    EXPECT_EQ(k.stop(), 0);
    EXPECT_NE(k.said().find("keep-alive stopping; the share, if any, keeps running\n"),
              std::string::npos)
        << k.said();
  }
  std::remove((m.home / "stopped").c_str());
  KeepAlive k(m, logs / "start.log");
  ASSERT_TRUE(k.saw("  share running\n", 90s))
      << k.said() << base::read_file(m.home / "agent.log").value_or("");
  std::string said = k.said();
  // 2026-03-05 14:07:09, two blanks, the message.
  ASSERT_GT(said.size(), 21u);
  EXPECT_EQ(said[4], '-');
  EXPECT_EQ(said[10], ' ');
  EXPECT_EQ(said.substr(19, 2), "  ");
  EXPECT_NE(said.find("  no share running; starting one\n"), std::string::npos) << said;
  auto a = m.agent();
  ASSERT_TRUE(a);
  int pid = (*a)["pid"];
  EXPECT_EQ(k.stop(), 0);
  EXPECT_TRUE(qv::proc::Alive(pid));
  EXPECT_EQ(versionStatus((*a)["port"], (*a)["token"]), 200);
}

TEST(Start, AsksForTheSessionsNameOnAConsoleOnly) {
  Machine m;
  ASSERT_TRUE(base::write_file(m.home / "telemetry-notice", "shown\n", 0644));
  const std::string question = "name the session, or Enter for ";
  const std::string refused = "\033[33mletters, digits, - and _ only\033[0m";

  Ran asked = m.qvOnTerminal({"--no-tunnel"}, {}, {"a b", std::string(65, 'x'), "api-2"});
  ASSERT_EQ(asked.status, 0) << asked.out << base::read_file(m.home / "agent.log").value_or("");
  EXPECT_NE(asked.out.find(question), std::string::npos) << asked.out;
  size_t refusals = 0;
  for (size_t at = asked.out.find(refused); at != std::string::npos;
       at = asked.out.find(refused, at + 1))
    ++refusals;
  EXPECT_EQ(refusals, 2u) << asked.out;
  ASSERT_TRUE(m.agent());
  EXPECT_EQ((*m.agent())["session"], "api-2");
  m.stopShare();
  std::remove((m.home / "agent.json").c_str());

  // Never asked: a name given, output into a pipe, no multiplexer, or a
  // default session already there (which the share then takes over).
  struct Case {
    const char* name;
    bool terminal;
    std::vector<std::string> args;
    std::string session;
  } cases[] = {
      {"--session", true, {"--no-tunnel", "--session", "work"}, "work"},
      {"piped output", false, {"--no-tunnel"}, "default"},
      {"--mux none", true, {"--no-tunnel", "--mux", "none"}, "default"},
      {"an existing default session", true, {"--no-tunnel"}, "default"},
  };
  for (const auto& c : cases) {
    if (std::string(c.name) == "an existing default session") {
      ASSERT_TRUE(base::run({.argv = {"tmux", "new-session", "-d", "-s", "default"},
                             .timeout = 10s,
                             .env_set = {"TMUX_TMPDIR=" + m.tmux.path(), "SHELL=/bin/sh"},
                             .env_unset = {"TMUX"}}));
    }
    Ran r = c.terminal ? m.qvOnTerminal(c.args, {}, {"never-typed"}) : m.qv(c.args);
    EXPECT_EQ(r.status, 0) << c.name << r.out << r.err;
    EXPECT_EQ(r.out.find(question), std::string::npos) << c.name << r.out;
    ASSERT_TRUE(m.agent()) << c.name;
    EXPECT_EQ((*m.agent())["session"], c.session) << c.name;
    m.stopShare();
    std::remove((m.home / "agent.json").c_str());
  }
}

}  // namespace
