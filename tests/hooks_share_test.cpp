// The hooks qv installs, at work with a real share on a private tmux server:
// stand-in Codex and Kimi run them in panes and /api/agents follows; the
// share brings outdated sets up to date when it starts; starts and session
// lists say so; the first start at a console offers the hooks.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "agents_api.h"
#include "base/fs.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "hook_home.h"
#include "share_fixture.h"

namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using base::testing::eventually;
using qv::testing::HookHome;
using ::testing::HasSubstr;

constexpr const char* kToken = "hooks-share-test-token";

// A share whose HOME and qv home are the HookHome's, so that the hooks
// installed there reach it.
class AgentsReport : public ::testing::Test {
 protected:
  HookHome h;
  qv::testing::ShareProcess share{{"--port", "0", "--mux", "tmux"},
                                  h.env({std::string("QUORVEL_TOKEN=") + kToken})};

  void SetUp() override {
    ASSERT_GT(share.port, 0) << share.log();
    // Where the hooks look for the share: the qv home they are given.
    json rec = {{"pid", share.pid}, {"port", share.port}, {"token", kToken}};
    ASSERT_TRUE(base::write_file(h.state / "agent.json", rec.dump(), 0600));
  }

  // A window running the stand-in with the events given; its pane.
  std::string start(const std::string& agent, const std::string& events) {
    std::string env;
    for (auto& kv : h.env({"FAKE_AGENT_LOG=" + h.user / (agent + ".log")})) env += "'" + kv + "' ";
    std::string id = share.tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", agent,
                                 "exec env " + env + (h.bin / agent) + " " + events});
    while (!id.empty() && id.back() == '\n') id.pop_back();
    EXPECT_TRUE(id.starts_with("%")) << id;
    return id;
  }
  void type(const std::string& pane, const std::string& line) {
    share.tmux({"send-keys", "-t", pane, "-l", line});
    share.tmux({"send-keys", "-t", pane, "Enter"});
  }
  json pane(const std::string& id) {
    auto a = qv::testing::callShare(share.port, "GET", "/api/agents", "",
                                    {{"x-quorvel-token", kToken}}, 10s);
    return qv::testing::servedPane(qv::testing::jsonOf(a), id, nullptr);
  }
  bool paneIs(const std::string& id, const std::string& agent, const std::string& state) {
    json p = pane(id);
    return p.is_object() && p["agent"] == agent && p["state"] == state && p["source"] == "hook";
  }
  std::string log(const std::string& agent) { return h.text(agent + ".log"); }

  // The agent's turn, hook by hook, as /api/agents shows it.
  void followTurn(const std::string& agent) {
    auto r = h.qv({"hooks", "install", agent});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string p = start(agent, "SessionStart");
    ASSERT_TRUE(eventually([&] {
      return log(agent).find("SessionStart: 1 ran") != std::string::npos;
    })) << log(agent);
    type(p, "UserPromptSubmit");
    EXPECT_TRUE(eventually([&] { return paneIs(p, agent, "working"); }))
        << pane(p) << "\n"
        << log(agent) << share.log();
    type(p, "Stop");
    EXPECT_TRUE(eventually([&] { return paneIs(p, agent, "done"); })) << pane(p) << "\n"
                                                                      << log(agent);
    // The stand-in notes a hook once it has ended, which is after the hook
    // has told the share.
    EXPECT_TRUE(eventually([&] { return log(agent).find("Stop: ") != std::string::npos; }))
        << log(agent);
    // Every hook was trusted, ran and succeeded.
    EXPECT_EQ(log(agent),
              "SessionStart: 1 ran, 0 failed, 0 untrusted\n"
              "UserPromptSubmit: 1 ran, 0 failed, 0 untrusted\n"
              "Stop: 1 ran, 0 failed, 0 untrusted\n");
    type(p, "quit");
  }
};

TEST_F(AgentsReport, CodexThroughTrustedHooks) {
  followTurn("codex");
  auto last = json::parse(base::read_file(h.state / "hook-last/codex.json").value_or("{}"));
  EXPECT_EQ(last["outcome"], "delivered") << last;

  // A hook whose trusted digest is not its own is not run by Codex.
  std::string conf = base::read_file(h.path(".codex/config.toml")).value();
  size_t at = conf.find("trusted_hash = \"sha256:") + 23;
  conf[at] = conf[at] == '0' ? '1' : '0';
  h.put(".codex/config.toml", conf);
  auto r =
      h.run({h.bin / "codex", "SessionStart"}, {"FAKE_AGENT_LOG=" + h.user / "tampered.log"}, "");
  EXPECT_EQ(r.status, 3);
  EXPECT_THAT(r.out, HasSubstr("untrusted " + h.user / ".codex/hooks.json:session_start:0:0"));
}

TEST_F(AgentsReport, KimiThroughItsTables) {
  // Kimi Code set up here: its folder is there.
  h.put(".kimi-code/notes", "");
  followTurn("kimi");
}

// The snapshot says which agents have qv's hooks, and how each set stands.
TEST_F(AgentsReport, TheSnapshotNamesTheAgentsWithHooks) {
  auto snapshot = [&] {
    return qv::testing::jsonOf(qv::testing::callShare(share.port, "GET", "/api/agents", "",
                                                      {{"x-quorvel-token", kToken}}, 10s));
  };
  EXPECT_EQ(snapshot()["hooks"].value("claude", true), false) << snapshot();
  auto r = h.qv({"hooks", "install", "claude"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Read again at most 10 s later.
  EXPECT_TRUE(eventually([&] { return snapshot()["hooks"].value("claude", false); }, 30s))
      << snapshot();
  json s = snapshot();
  EXPECT_EQ(s["hookState"]["claude"], "installed") << s;
  EXPECT_EQ(s["hooks"]["codex"], false) << s;
  EXPECT_EQ(s["hookState"]["codex"], "none") << s;
}

TEST(CodexProbe, TheInstalledCommandRunsUntilQvMoves) {
  HookHome h;
  ASSERT_EQ(h.qv({"hooks", "install", "codex"}).status, 0);
  auto ok = h.qv({"hooks", "status"});
  EXPECT_THAT(ok.out, HasSubstr("  Codex                installed (v3)\n"));
  EXPECT_THAT(ok.out, ::testing::Not(HasSubstr("does not run here")));

  // qv moves to another folder: the command Codex runs names a program
  // that is gone.
  base::testing::TempDir elsewhere;
  ASSERT_EQ(::rename((h.bin / "qv").c_str(), (elsewhere / "qv").c_str()), 0);
  auto r = h.run({elsewhere / "qv", "hooks", "status"});
  const std::string old = h.bin / "qv";
  EXPECT_THAT(r.out, HasSubstr("  Codex                installed (v3)\n"
                               "                       does not run here: /bin/sh -c \"" +
                               old + " hook codex --hv 3\" exits 127 (/bin/sh: 1: " + old +
                               ": not found) — qv hooks install codex writes it again\n"))
      << r.out;
}

// --- the share's start -------------------------------------------------------

// A Claude set at version 1 and a notify line qv wrote before.
void outdated(const HookHome& h) {
  json hooks;
  for (const char* ev : {"UserPromptSubmit", "Stop", "StopFailure", "PermissionRequest",
                         "Notification", "SubagentStart", "SubagentStop", "SessionStart",
                         "SessionEnd", "TeammateIdle", "TaskCreated", "TaskCompleted"})
    hooks[ev] = {
        {{"hooks",
          {{{"type", "command"}, {"command", "/old/qv hook claude --hv 1"}, {"timeout", 5}}}}}};
  h.put(".claude/settings.json", json{{"hooks", hooks}}.dump(2) + "\n");
  h.put(".codex/config.toml", "notify = [\"/old/qv\", \"hook\", \"codex\"]\nmodel = \"o3\"\n");
}

TEST(ShareStart, UpdatesOutdatedHooksAndSaysSo) {
  HookHome h;
  outdated(h);
  qv::testing::ShareProcess share{{"--port", "0", "--mux", "tmux"},
                                  h.env({std::string("QUORVEL_TOKEN=") + kToken})};
  ASSERT_GT(share.port, 0) << share.log();
  std::string log = share.log();
  EXPECT_THAT(log, HasSubstr("  agent watch: Claude Code hooks updated from v1 to v2 (backup " +
                             h.path(".claude/settings.json.qv-backup-")));
  EXPECT_THAT(log, HasSubstr("  agent watch: Codex hooks updated from v1 to v3\n"));
  EXPECT_THAT(h.text(".claude/settings.json"), HasSubstr(h.bin / "qv hook claude --hv 2"));
  json prefs = json::parse(base::read_file(h.state / "hooks.json").value());
  EXPECT_EQ(prefs["consent"], true);
  ASSERT_TRUE(prefs.contains("lastAuto")) << prefs;
  EXPECT_EQ(prefs["lastAuto"]["changes"].size(), 2u);
  EXPECT_EQ(prefs["lastAuto"]["changes"][0]["id"], "claude");
  EXPECT_EQ(prefs["lastAuto"]["changes"][1]["to"], 3);
  EXPECT_EQ(prefs["codexTrust"].size(), 10u);
  EXPECT_EQ(h.mode(h.state / "hooks.json"), 0600u);

  // The start verb on a running share, and the session list, name them.
  json rec = {{"pid", share.pid}, {"port", share.port},   {"token", kToken},
              {"url", ""},        {"session", "default"}, {"startedAt", 1}};
  ASSERT_TRUE(base::write_file(h.state / "agent.json", rec.dump(), 0600));
  const std::string notice = "  Claude Code: agent hooks updated to v2 (backup " +
                             h.path(".claude/settings.json.qv-backup-");
  auto again = h.qv({});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr(notice)) << again.out;
  EXPECT_THAT(again.out,
              HasSubstr("  Codex: agent hooks updated to v3 (qv hooks auto off to stop)\n"));
  auto ls = h.qv({"ls", "--plain"});
  EXPECT_EQ(ls.status, 0) << ls.err;
  EXPECT_THAT(ls.out, HasSubstr(notice)) << ls.out;
  ASSERT_TRUE(base::write_file(h.state / "agent.json", "{}", 0600));  // not ours to stop
}

TEST(ShareStart, NothingChangesWithAutomaticUpdatesOff) {
  HookHome h;
  outdated(h);
  ASSERT_EQ(h.qv({"hooks", "auto", "off"}).status, 0);
  const std::string claude = h.text(".claude/settings.json"), codex = h.text(".codex/config.toml");
  qv::testing::ShareProcess share{{"--port", "0", "--mux", "tmux"},
                                  h.env({std::string("QUORVEL_TOKEN=") + kToken})};
  ASSERT_GT(share.port, 0) << share.log();
  EXPECT_THAT(share.log(), ::testing::Not(HasSubstr("hooks updated")));
  EXPECT_EQ(h.text(".claude/settings.json"), claude);
  EXPECT_EQ(h.text(".codex/config.toml"), codex);
  json prefs = json::parse(base::read_file(h.state / "hooks.json").value());
  EXPECT_FALSE(prefs.contains("lastAuto")) << prefs;
  // What fell behind is still named.
  EXPECT_THAT(h.qv({"hooks"}).out,
              HasSubstr("  Codex                outdated (v1; this qv wants v3)"));
}

// --- the offer ----------------------------------------------------------------

struct OnTerminal {
  int status = -1;
  std::string out;
};

// `qv` started at a console (a pseudo terminal) that types the answer once
// asked; the start then ends at its self-check (ttyd cannot run), after the
// offer.
OnTerminal startAtConsole(const HookHome& h, const std::string& dist,
                          const std::optional<std::string>& answer) {
  OnTerminal r;
  winsize ws{};
  ws.ws_col = 100;
  ws.ws_row = 40;
  int master = -1;
  auto env = h.env({"QUORVEL_DIST=" + dist, "QUORVEL_TTYD_BIN=/bin/false"});
  auto gone = HookHome::unset();
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    for (auto& n : gone) ::unsetenv(n.c_str());
    for (auto& kv : env) ::putenv(const_cast<char*>(kv.c_str()));
    std::string qv = h.bin / "qv";
    ::execl(qv.c_str(), qv.c_str(), "--no-tunnel", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  bool answered = false, named = false;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      r.out.append(buf, static_cast<size_t>(n));
      // A first start at a console asks for the session's name: Enter
      // takes the default.
      if (!named && r.out.find("name the session, or Enter") != std::string::npos) {
        named = true;
        (void)::write(master, "\r", 1);
      }
      if (!answered && r.out.find("[Y/n] ") != std::string::npos) {
        answered = true;
        std::string keys = answer ? *answer : std::string("\x04");  // Ctrl-D: end of input
        (void)::write(master, keys.data(), keys.size());
      }
      continue;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ADD_FAILURE() << "qv at the console did not end: " << r.out;
      break;
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

TEST(HookOffer, AskedOnceAtAConsole) {
  base::testing::TempDir dist;
  ASSERT_TRUE(base::write_file(dist / "terminal.html", "<html></html>", 0644));
  struct Case {
    std::string name;
    std::optional<std::string> answer;
    bool accepted;
  } cases[] = {
      {"Y", "Y\r", true},
      {"yes", "yes\r", true},
      {"Enter", "\r", true},
      {"n", "n\r", false},
      {"end of input", std::nullopt, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    HookHome h;
    ASSERT_TRUE(base::make_dirs(h.path(".claude"), 0755));
    OnTerminal r = startAtConsole(h, dist.path(), c.answer);
    EXPECT_THAT(
        r.out,
        HasSubstr("  Found Claude Code, Codex, opencode, Pi and Kimi Code on this machine."));
    EXPECT_THAT(r.out, HasSubstr("Install hooks? (recommended) [Y/n] "));
    EXPECT_TRUE(base::exists(h.state / "hooks-offered"));
    EXPECT_EQ(h.mode(h.state.path()), 0700u);
    if (c.accepted) {
      EXPECT_THAT(r.out, HasSubstr("  Claude Code: reporting to qv\r\n"));
      EXPECT_THAT(r.out, HasSubstr("  Codex: reporting to qv\r\n"));
      EXPECT_THAT(r.out,
                  HasSubstr("  Sessions started from now on report in; restart running ones "
                            "to pick them up.\r\n  Remove them any time with qv hooks uninstall"));
      EXPECT_THAT(h.text(".claude/settings.json"), HasSubstr("qv hook claude --hv 2"));
    } else {
      EXPECT_THAT(r.out, HasSubstr("  not now — qv hooks install when you want them\r\n"));
      EXPECT_EQ(h.text(".claude/settings.json"), "<absent>");
    }
    // The start went on after the offer (and stopped at its self-check).
    EXPECT_THAT(r.out, HasSubstr("cannot serve on this machine"));

    // Asked once only.
    OnTerminal again = startAtConsole(h, dist.path(), std::string("y\r"));
    EXPECT_THAT(again.out, ::testing::Not(HasSubstr("Install hooks?")));
  }
}

TEST(HookOffer, APipedStartNeitherAsksNorMarks) {
  base::testing::TempDir dist;
  ASSERT_TRUE(base::write_file(dist / "terminal.html", "<html></html>", 0644));
  HookHome h;
  auto r =
      h.run({h.bin / "qv", "--no-tunnel"},
            {"QUORVEL_DIST=" + dist.path(), "QUORVEL_TTYD_BIN=/bin/false"}, std::string("y\n"));
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out + r.err, ::testing::Not(HasSubstr("Install hooks?")));
  EXPECT_FALSE(base::exists(h.state / "hooks-offered"));
  EXPECT_EQ(h.text(".config/opencode/plugins/qv-hook.js"), "<absent>");
}

}  // namespace
