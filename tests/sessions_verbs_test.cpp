// `qv ls`, `qv attach` and `qv exit` run as real processes against a real
// share on a private tmux server.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "base/fs.h"
#include "base/regex_instances.h"
#include "base/run.h"
#include "base/spawn.h"
#include "base/testing/decoy.h"
#include "qv/proc/proc.h"
#include "share_fixture.h"
#include "ws_terminal.h"

namespace {

using namespace std::chrono_literals;
using base::testing::program;
using qv::testing::ShareProcess;

constexpr const char* kToken = "verbs-test-token";

template <class F>
bool eventually(F ok, std::chrono::seconds limit = 20s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!ok()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// The share record that the start verb would have written.
void writeAgentJSON(const std::string& home, int pid, int port,
                    const std::string& session = "main") {
  nlohmann::json a = {
      {"pid", pid},    {"tunnelPid", 0},  {"port", port},       {"token", kToken},
      {"url", ""},     {"link", ""},      {"session", session}, {"startedAt", 1700000000000LL},
      {"runtime", ""}, {"version", "dev"}};
  base::write_file(base::join(home, "agent.json"), a.dump(), 0600).value();
}

class Verbs : public ::testing::Test {
 protected:
  base::testing::TempDir home, tmux_dir;

  std::vector<std::string> env(const std::string& h, const std::string& t) {
    return {"QUORVEL_HOME=" + h, "TMUX_TMPDIR=" + t, "SHELL=/bin/sh", "NO_COLOR=1"};
  }
  base::RunResult qv(std::vector<std::string> args, const std::string& h, const std::string& t) {
    args.insert(args.begin(), program("qv-dev"));
    return base::run({.argv = args,
                      .timeout = 60s,
                      .env_set = env(h, t),
                      .env_unset = {"TMUX", "TMUX_PANE"}})
        .value_or(base::RunResult{});
  }
  base::RunResult tmux(std::vector<std::string> args, const std::string& t) {
    args.insert(args.begin(), "tmux");
    return base::run({.argv = args,
                      .timeout = 10s,
                      .env_set = {"TMUX_TMPDIR=" + t},
                      .env_unset = {"TMUX"}})
        .value_or(base::RunResult{});
  }
};

TEST_F(Verbs, NothingSharing) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"ls"}, {"attach"}, {"attach", "a.b"}, {"list-sessions"}}) {
    auto r = qv(args, home.path(), tmux_dir.path());
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_NE(r.err.find("not sharing"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("not a session name"), std::string::npos) << r.err;
  }
  auto stop = qv({"exit"}, home.path(), tmux_dir.path());
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  EXPECT_NE(stop.out.find("not sharing"), std::string::npos);
  EXPECT_TRUE(base::exists(base::join(home.path(), "stopped")));
}

TEST_F(Verbs, AttachToAnotherMachineIsNotLocal) {
  // No local share is looked for: the remote form is its own road.
  auto r = qv({"attach", "laptop/work"}, home.path(), tmux_dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.find("not sharing"), std::string::npos) << r.err;
}

class WithShare : public Verbs {
 protected:
  ShareProcess share{{"--port", "0", "--mux", "tmux", "--session", "main"},
                     {"QUORVEL_TOKEN=" + std::string(kToken)}};
  std::string h = share.home.path();
  std::string t = share.tmux_dir.path();
  void SetUp() override {
    ASSERT_GT(share.port, 0);
    writeAgentJSON(h, share.pid, share.port);
  }
  bool alive(int pid) { return qv::proc::Probe(pid) == qv::proc::State::Running; }
};

TEST_F(WithShare, ListPrintsTheSessionsPlainIntoAPipe) {
  // A named window: tmux names a new one after its command, which reads
  // "tmux" until the shell has started and would change between the runs.
  ASSERT_EQ(tmux({"new-session", "-d", "-s", "work", "-n", "sh"}, t).exit_code, 0);
  ASSERT_TRUE(eventually([&] {
    return tmux({"list-windows", "-a", "-F", "#{window_name}"}, t).out.find("tmux") ==
           std::string::npos;
  }));
  auto r = qv({"ls"}, h, t);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("* main"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  SESSION"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    work"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("* work"), std::string::npos) << r.out;
  // The same text, but for the sessions' ages and the padding after them
  // (an age that went from 9s to 10s between the two runs widens its column).
  auto plain = qv({"ls", "--plain"}, h, t);
  std::regex age("[0-9]+[smh] +");
  EXPECT_EQ(std::regex_replace(plain.out, age, ""), std::regex_replace(r.out, age, ""));
}

TEST_F(WithShare, AttachRefusesABadName) {
  auto r = qv({"attach", "a.b"}, h, t);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "  not a session name: a.b\n");
  auto w = qv({"attach", "--window", "x"}, h, t);
  EXPECT_EQ(w.exit_code, 1);
  EXPECT_EQ(w.err, "  --window takes a window number: x\n");
}

// `qv attach` on a pseudo terminal: the share's session shows in it, and a
// detach ends the command with status 0.
class Attached {
 public:
  Attached(std::vector<std::string> args, const std::vector<std::string>& env) {
    struct winsize ws {};
    ws.ws_row = 24;
    ws.ws_col = 80;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      ::unsetenv("TMUX");
      ::unsetenv("TMUX_PANE");
      ::unsetenv("NO_COLOR");
      for (const auto& e : env) ::putenv(::strdup(e.c_str()));
      ::setenv("TERM", "xterm-256color", 1);
      std::vector<char*> argv;
      std::string self = program("qv-dev");
      argv.push_back(self.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(self.c_str(), argv.data());
      ::_exit(127);
    }
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard lock(mu_);
        out_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  ~Attached() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      wait(5s);
    }
    ::close(master_);
    if (reader_.joinable()) reader_.join();
  }
  void type(const std::string& s) { (void)!::write(master_, s.data(), s.size()); }
  std::string output() {
    std::lock_guard lock(mu_);
    return out_;
  }
  // The exit status once it has ended within the limit.
  std::optional<int> wait(std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!status_ && std::chrono::steady_clock::now() < until) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_)
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      else
        std::this_thread::sleep_for(50ms);
    }
    return status_;
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::thread reader_;
  std::mutex mu_;
  std::string out_;
};

// list-clients lines without the blank ones that control-mode clients leave.
std::string terminalClients(const std::string& listing) {
  std::string out, line;
  std::istringstream in(listing);
  while (std::getline(in, line))
    if (!line.empty()) out += line + "\n";
  return out;
}

TEST_F(WithShare, ColourOnlyOnATerminalAndNeverWithNoColor) {
  base::testing::TempDir user;
  std::vector<std::string> colourEnv = {"QUORVEL_HOME=" + h, "TMUX_TMPDIR=" + t, "SHELL=/bin/sh",
                                        "HOME=" + user.path()};
  // Through a pipe, as `qv ls | cat` and `qv hooks status | cat`: the text alone.
  for (std::vector<std::string> args : {std::vector<std::string>{"ls"}, {"hooks", "status"}}) {
    args.insert(args.begin(), program("qv-dev"));
    auto piped = base::run({.argv = args,
                            .timeout = 60s,
                            .env_set = colourEnv,
                            .env_unset = {"TMUX", "TMUX_PANE", "NO_COLOR"}});
    ASSERT_TRUE(piped);
    EXPECT_EQ(piped->exit_code, 0) << args[1] << piped->err;
    EXPECT_FALSE(piped->out.empty()) << args[1];
    EXPECT_EQ(piped->out.find('\033'), std::string::npos) << args[1] << ": " << piped->out;
    EXPECT_EQ(piped->err.find('\033'), std::string::npos) << args[1] << ": " << piped->err;
  }
  EXPECT_NE(qv({"ls"}, h, t).out.find("\n    SESSION"), std::string::npos);

  // On a terminal (plain: a terminal alone would get the browser): coloured.
  Attached coloured({"ls", "--plain"}, colourEnv);
  EXPECT_EQ(coloured.wait(30s), 0);
  EXPECT_TRUE(eventually([&] {
    return coloured.output().find("\033[36m*\033[0m main") != std::string::npos;
  })) << coloured.output();
  EXPECT_NE(coloured.output().find("\033[2m  SESSION"), std::string::npos) << coloured.output();

  // On a terminal with NO_COLOR set: no colour; set but empty counts as unset.
  colourEnv.push_back("NO_COLOR=1");
  Attached off({"ls", "--plain"}, colourEnv);
  EXPECT_EQ(off.wait(30s), 0);
  EXPECT_TRUE(eventually([&] { return off.output().find("* main") != std::string::npos; }))
      << off.output();
  EXPECT_EQ(off.output().find('\033'), std::string::npos) << off.output();
  colourEnv.back() = "NO_COLOR=";
  Attached empty({"ls", "--plain"}, colourEnv);
  EXPECT_EQ(empty.wait(30s), 0);
  EXPECT_TRUE(eventually([&] {
    return empty.output().find("\033[36m*\033[0m main") != std::string::npos;
  })) << empty.output();
  EXPECT_NE(empty.output().find("\033[2m  SESSION"), std::string::npos) << empty.output();
}

TEST_F(WithShare, AttachPutsThisTerminalOnTheSessionUntilDetached) {
  // Something recognisable on the session's screen.
  tmux({"send-keys", "-t", "=main:", "echo attach-marker-$((6*7))", "Enter"}, t);
  Attached a({"attach"}, env(h, t));
  // Terminal clients only: the share's watcher holds a control-mode client too.
  auto clients = [&] {
    return terminalClients(
        tmux({"list-clients", "-F", "#{?client_control_mode,,#{client_session}}"}, t).out);
  };
  ASSERT_TRUE(eventually([&] { return clients().find("main__local") != std::string::npos; }))
      << a.output();
  EXPECT_TRUE(eventually([&] { return a.output().find("attach-marker-42") != std::string::npos; }))
      << a.output();
  // The tmux detach key.
  a.type(
      "\x02"
      "d");
  auto status = a.wait(20s);
  ASSERT_TRUE(status) << a.output();
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(clients(), "");
  EXPECT_TRUE(tmux({"has-session", "-t", "=main"}, t).exit_code == 0);
}

TEST_F(WithShare, AttachToASessionThatIsNotThereSaysSoAndMakesNothing) {
  auto sessions = [&] { return tmux({"list-sessions", "-F", "#{session_name}"}, t).out; };
  const std::string before = sessions();
  ASSERT_NE(before.find("main"), std::string::npos) << before;
  for (std::vector<std::string> args :
       {std::vector<std::string>{"attach", "mian"}, {"attach", "mian", "--window", "1"}}) {
    // On a terminal, as a user types it: nothing to attach to, nothing made.
    Attached a(args, env(h, t));
    auto status = a.wait(30s);
    ASSERT_TRUE(status) << a.output();
    EXPECT_EQ(*status, 1) << a.output();
    // The reader may not have taken the last line off the terminal yet.
    EXPECT_TRUE(eventually([&] {
      return a.output().find("no session called mian here (qv ls lists them)") != std::string::npos;
    })) << a.output();
    EXPECT_EQ(sessions(), before);
  }
  auto listed = qv({"ls"}, h, t);
  EXPECT_EQ(listed.out.find("mian"), std::string::npos) << listed.out;
}

// tmux attaches to the current window when the one asked for is not there:
// the verb says so instead, and attaches nowhere.
TEST_F(WithShare, AttachToAWindowThatIsNotThereNamesTheWindowsThere) {
  ASSERT_EQ(tmux({"new-window", "-t", "=main:"}, t).exit_code, 0);
  auto r = qv({"attach", "main", "--window", "9"}, h, t);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(r.err, "  no window 9 in main (windows: 0, 1)\n");
  EXPECT_EQ(terminalClients(
                tmux({"list-clients", "-F", "#{?client_control_mode,,#{client_session}}"}, t).out),
            "");
}

TEST_F(WithShare, AnotherSessionAskedOfARunningShareIsSaidToStartNothing) {
  auto other = qv({"--session", "other"}, h, t);
  EXPECT_EQ(other.exit_code, 1) << other.err;
  // The share's own screen, then what happened and how to go on.
  EXPECT_NE(other.out.find(std::to_string(share.port)), std::string::npos) << other.out;
  EXPECT_NE(other.err.find("qv is already sharing, with \"main\" as its session: --session other "
                           "started nothing."),
            std::string::npos)
      << other.err;
  EXPECT_NE(other.err.find("qv exit and then qv --session other"), std::string::npos) << other.err;
  EXPECT_EQ(tmux({"has-session", "-t", "=other"}, t).exit_code, 1);
  EXPECT_TRUE(alive(share.pid));

  // Its own session: the screen alone. Given as --session=main: the same.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--session", "main"}, {"--session=main"}}) {
    auto same = qv(args, h, t);
    EXPECT_EQ(same.exit_code, 0) << args[0] << same.err;
    EXPECT_EQ(same.err.find("already sharing"), std::string::npos) << same.err;
  }
  auto other2 = qv({"--session=other"}, h, t);
  EXPECT_NE(other2.err.find("--session other started nothing"), std::string::npos) << other2.err;

  // Without its value the flag is refused, before anything is looked at.
  auto bare = qv({"--session"}, h, t);
  EXPECT_EQ(bare.exit_code, 1);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, "  --session needs a value\n");
  // A name no multiplexer takes is refused the same way, empty included.
  for (const char* name : {"", "a b", "x;y"}) {
    auto bad = qv({"--session", name}, h, t);
    EXPECT_EQ(bad.exit_code, 1) << name;
    EXPECT_EQ(bad.out, "") << name;
    EXPECT_NE(bad.err.find("--session: letters, digits, - and _ only"), std::string::npos)
        << name << bad.err;
  }
}

// `qv ls` on a terminal redraws in place: in a tmux pane, which keeps what a
// cleared screen pushed up, the list leaves nothing in the scrollback.
// The user's own tmux server, not the share's, with one pane running a qv
// verb on this share (then "exit=<status>"), as a user types it there.
struct OuterTerminal {
  base::testing::TempDir dir;
  std::string run(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-f", "/dev/null"});
    auto r = base::run({.argv = args,
                        .timeout = 10s,
                        .env_set = {"TMUX_TMPDIR=" + dir.path(), "SHELL=/bin/sh"},
                        .env_unset = {"TMUX", "TMUX_PANE"}});
    return r ? r->out : std::string();
  }
  bool start(const std::string& verb, const std::string& home, const std::string& tmux) {
    std::string script = dir / "verb.sh";
    std::string text = "#!/bin/sh\nexport QUORVEL_HOME='" + home + "' TMUX_TMPDIR='" + tmux +
                       "' HOME='" + dir.path() + "'\nunset TMUX TMUX_PANE NO_COLOR\n'" +
                       program("qv-dev") + "' " + verb + "\necho exit=$?\nsleep 60\n";
    if (!base::write_file(script, text, 0700)) return false;
    run({"new-session", "-d", "-x", "100", "-y", "30", script});
    return true;
  }
  ~OuterTerminal() { run({"kill-server"}); }
};

TEST_F(WithShare, TheInteractiveListRedrawsInPlace) {
  OuterTerminal terminal;
  auto outer = [&](std::vector<std::string> args) { return terminal.run(std::move(args)); };
  ASSERT_TRUE(terminal.start("ls", h, t));
  auto screen = [&] { return outer({"capture-pane", "-p"}); };
  auto pane = [&] { return outer({"display-message", "-p", "#{history_size} #{alternate_on}"}); };
  ASSERT_TRUE(eventually([&] { return screen().find("main") != std::string::npos; }, 30s))
      << screen();
  // Two redraws at least, each seen by a session it did not show before.
  for (const char* name : {"drawn1", "drawn2"}) {
    ASSERT_EQ(tmux({"new-session", "-d", "-s", name}, t).exit_code, 0);
    ASSERT_TRUE(eventually([&] { return screen().find(name) != std::string::npos; }, 30s))
        << screen();
  }
  EXPECT_EQ(pane(), "0 1\n") << "scrollback lines, alternate screen";
  outer({"send-keys", "q"});
  ASSERT_TRUE(eventually([&] { return screen().find("exit=0") != std::string::npos; })) << screen();
  EXPECT_EQ(screen().find("SESSION"), std::string::npos) << screen();
  EXPECT_EQ(pane(), "0 0\n");
}

// Keys that reach the list in one read (typed fast, pasted, a busy
// machine) are each taken: "j" then Enter attaches to the second session.
TEST_F(WithShare, TheInteractiveListTakesEveryKeyOfARead) {
  ASSERT_EQ(tmux({"new-session", "-d", "-s", "work"}, t).exit_code, 0);
  OuterTerminal terminal;
  auto outer = [&](std::vector<std::string> args) { return terminal.run(std::move(args)); };
  ASSERT_TRUE(terminal.start("ls", h, t));
  auto screen = [&] { return outer({"capture-pane", "-p"}); };
  ASSERT_TRUE(eventually([&] { return screen().find("work") != std::string::npos; }, 30s))
      << screen();
  outer({"send-keys", "-l", "j\r"});
  auto attached = [&] {
    return terminalClients(
        tmux({"list-clients", "-F", "#{?client_control_mode,,#{client_session}}"}, t).out);
  };
  EXPECT_TRUE(eventually([&] { return attached() == "work__local\n"; }, 30s))
      << attached() << screen();
}

TEST_F(WithShare, AttachToAWindowThenDetachFromOutside) {
  ASSERT_EQ(tmux({"new-session", "-d", "-s", "work"}, t).exit_code, 0);
  ASSERT_EQ(tmux({"new-window", "-t", "=work:", "-n", "second"}, t).exit_code, 0);
  ASSERT_EQ(tmux({"select-window", "-t", "=work:0"}, t).exit_code, 0);
  Attached a({"attach", "work", "--window", "1"}, env(h, t));
  auto current = [&] {
    return terminalClients(
        tmux({"list-clients", "-F", "#{?client_control_mode,,#{client_session} #{window_name}}"}, t)
            .out);
  };
  ASSERT_TRUE(eventually([&] { return current() == "work__local second\n"; }))
      << current() << a.output();
  ASSERT_EQ(tmux({"detach-client", "-s", "work__local"}, t).exit_code, 0);
  auto status = a.wait(20s);
  ASSERT_TRUE(status) << a.output();
  EXPECT_EQ(*status, 0);
}

// On the terminal a detach leaves the session the user attached to, not
// the name of its view.
TEST_F(WithShare, DetachSaysTheSessionAttachedTo) {
  OuterTerminal terminal;
  auto outer = [&](std::vector<std::string> args) { return terminal.run(std::move(args)); };
  ASSERT_TRUE(terminal.start("attach", h, t));
  auto attached = [&] {
    return terminalClients(
        tmux({"list-clients", "-F", "#{?client_control_mode,,#{client_session}}"}, t).out);
  };
  ASSERT_TRUE(eventually([&] { return attached() == "main__local\n"; }, 30s)) << attached();
  ASSERT_EQ(tmux({"detach-client", "-s", "main__local"}, t).exit_code, 0);
  auto screen = [&] { return outer({"capture-pane", "-p"}); };
  ASSERT_TRUE(eventually([&] { return screen().find("exit=0") != std::string::npos; })) << screen();
  EXPECT_NE(screen().find("[detached (from session main)]\nexit=0"), std::string::npos) << screen();
  EXPECT_EQ(screen().find("main__local"), std::string::npos) << screen();
}

TEST_F(WithShare, ExitStopsTheShareCleanly) {
  int ttyd = share.ttyd_pid;
  ASSERT_TRUE(alive(ttyd));
  auto r = qv({"exit"}, h, t);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("stopped"), std::string::npos) << r.out;
  EXPECT_FALSE(alive(share.pid));
  // The share went through its own shutdown: its terminal server and its
  // record are gone with it.
  EXPECT_TRUE(eventually([&] { return !alive(ttyd); }));
  EXPECT_FALSE(base::exists(base::join(h, "agent.json")));
  EXPECT_TRUE(base::exists(base::join(h, "stopped")));
  auto note = nlohmann::json::parse(base::read_file(base::join(h, "goodbye.json")).value_or("{}"),
                                    nullptr, false);
  EXPECT_EQ(note["pid"], share.pid);
  EXPECT_EQ(note["reason"], "stop");
  EXPECT_EQ(note["detail"], "qv stop");
  EXPECT_EQ(std::filesystem::status(base::join(h, "goodbye.json")).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The shutdown removed the share's own record.
  EXPECT_TRUE(eventually([&] {
    return !std::filesystem::exists(share.home / "agents") ||
           std::filesystem::is_empty(share.home / "agents");
  }));
}

TEST_F(WithShare, ExitRefusesWhileTerminalsAreConnected) {
  qv::testing::Terminal phone(
      share.port, "session=main&client=p1",
      {{"x-quorvel-token", kToken},
       {"user-agent", "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) Safari/604.1"}});
  qv::testing::Terminal laptop(share.port, "session=main&client=l1",
                               {{"x-quorvel-token", kToken}, {"user-agent", "curl/8.5.0"}});
  ASSERT_TRUE(phone.open()) << phone.error();
  ASSERT_TRUE(laptop.open()) << laptop.error();
  auto r = qv({"exit"}, h, t);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("2 terminals still connected"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("iPhone \u00b7 Safari"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("qv exit --force"), std::string::npos) << r.out;
  EXPECT_TRUE(alive(share.pid));
  EXPECT_TRUE(base::exists(base::join(h, "agent.json")));

  auto forced = qv({"exit", "-f"}, h, t);
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_NE(forced.out.find("stopped"), std::string::npos);
  EXPECT_FALSE(alive(share.pid));
  // The pages left open are told the share stopped, so that they say so
  // rather than try to come back.
  for (auto* terminal : {&phone, &laptop}) {
    EXPECT_EQ(terminal->closed_with(), 4005);
    EXPECT_EQ(terminal->close_reason(), "stopped");
  }
}

TEST_F(WithShare, ExitWithAFlagItDoesNotKnowStopsNothing) {
  for (std::vector<std::string> args : {std::vector<std::string>{"exit", "--bogus"},
                                        {"stop", "--force", "--bogus"},
                                        {"--now", "exit", "-f"}}) {
    auto r = qv(args, h, t);
    EXPECT_EQ(r.exit_code, 1) << args[0] << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(" is not a flag of this command (it takes --force -f)"), std::string::npos)
        << r.err;
    EXPECT_TRUE(alive(share.pid));
    EXPECT_TRUE(base::exists(base::join(h, "agent.json")));
    EXPECT_FALSE(base::exists(base::join(h, "stopped")));
  }
}

TEST_F(WithShare, ExitWithoutAgentJSONEndsRecordedShares) {
  std::filesystem::remove(share.home / "agent.json");
  auto r = qv({"exit"}, h, t);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("stopped 1 share no longer on record"), std::string::npos) << r.out;
  EXPECT_FALSE(alive(share.pid));
}

TEST_F(Verbs, ExitStopsAShareThatAnotherCopyOfQvRuns) {
  // The desktop program starts the share with a copy of qv of its own; the
  // qv on PATH stops it all the same, named by agent.json or only by its
  // record.
  base::testing::TempDir bin;
  const std::string copy = bin / "qv";
  std::filesystem::copy_file(program("qv-dev"), copy);
  for (bool agentJSON : {true, false}) {
    SCOPED_TRACE(agentJSON ? "agent.json names it" : "only its record does");
    ShareProcess other({"--port", "0", "--mux", "tmux", "--session", "main"},
                       {"QUORVEL_TOKEN=" + std::string(kToken)}, copy);
    ASSERT_GT(other.port, 0);
    if (agentJSON) writeAgentJSON(other.home.path(), other.pid, other.port);
    auto r = qv({"exit"}, other.home.path(), other.tmux_dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("nothing was stopped"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(agentJSON ? "stopped" : "stopped 1 share no longer on record"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(
        eventually([&] { return qv::proc::Probe(other.pid) != qv::proc::State::Running; }, 5s));
  }
}

TEST_F(WithShare, TheRestoreNoticeOfListIntoAPipeHasNoStyles) {
  // The share restored a session by itself, and nobody was told yet.
  const int64_t now = base::now_ms();
  std::filesystem::create_directories(share.home / "snapshots");
  base::write_file(
      base::join(h, "snapshots/restored.json"),
      nlohmann::json{
          {"at", now}, {"stoppedAt", now}, {"from", "1"}, {"sessions", {"main"}}, {"auto", true}}
          .dump(),
      0600)
      .value();
  auto r = qv({"ls"}, h, t);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find(" — qv restored 1 session (main)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  other programs were not started again"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
}

TEST_F(Verbs, ExitLeavesAProcessThatIsNotAShare) {
  // A record and agent.json naming a live process that is no share (a pid
  // taken again by another program) must not end that process.
  auto sleeper = base::spawn({.argv = {"sleep", "60"}});
  ASSERT_TRUE(sleeper);
  writeAgentJSON(home.path(), sleeper->pid, 1);
  std::filesystem::create_directories(home / "agents");
  base::write_file(
      home.path() + "/agents/1.json",
      nlohmann::json{{"pid", sleeper->pid}, {"port", 1}, {"session", "main"}, {"startedAt", 1}}
          .dump(),
      0600)
      .value();
  // Records naming processes that only carry a share's or a tunnel's words
  // on their command line: their program is a shell.
  base::testing::Decoy share({program("qv-dev"), "__agent", "--session", "main"});
  base::testing::Decoy tunnel({"cloudflared", "__agent", "tunnel", "--url", "http://127.0.0.1:2"});
  int port = 2;
  for (const auto* d : {&share, &tunnel}) {
    ASSERT_TRUE(d->ready());
    base::write_file(
        home.path() + "/agents/" + std::to_string(port) + ".json",
        nlohmann::json{{"pid", d->pid()}, {"port", port}, {"session", "main"}, {"startedAt", 1}}
            .dump(),
        0600)
        .value();
    ++port;
  }
  auto r = qv({"exit"}, home.path(), tmux_dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("not sharing"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("stopped"), std::string::npos) << r.out;
  EXPECT_EQ(qv::proc::Probe(sleeper->pid), qv::proc::State::Running);
  EXPECT_TRUE(share.alive());
  EXPECT_TRUE(tunnel.alive());
  ::kill(sleeper->pid, SIGKILL);
  base::wait_child(sleeper->pid);
}

TEST_F(WithShare, ExitLeavesADecoyThatAgentJSONNamesAndStillStopsTheShare) {
  // agent.json names a process with the share's very command line on another
  // program, at the live share's port: it is not the share.
  base::testing::Decoy decoy({program("qv-dev"), "__agent", "--port", std::to_string(share.port)});
  ASSERT_TRUE(decoy.ready());
  writeAgentJSON(h, decoy.pid(), share.port);
  auto r = qv({"exit", "-f"}, h, t);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "\n  pid " + std::to_string(decoy.pid()) + " is no longer the share on port " +
                       std::to_string(share.port) + "; nothing was stopped.\n\n");
  EXPECT_EQ(r.out.find("stopped"), std::string::npos) << r.out;
  EXPECT_TRUE(decoy.alive());
  EXPECT_TRUE(alive(share.pid));

  // The real share, named by its record, still stops.
  writeAgentJSON(h, share.pid, share.port);
  auto stop = qv({"exit"}, h, t);
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  EXPECT_NE(stop.out.find("stopped"), std::string::npos) << stop.out;
  EXPECT_FALSE(alive(share.pid));
  EXPECT_TRUE(decoy.alive());
}

}  // namespace
