// `qv ui` on a pseudo terminal against a real share on a private tmux server:
// the frame where the layout puts it, keys, the share's answers seen after a
// refresh, hand-over to `qv attach` and back, and the failures at start.
#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/fs.h"
#include "base/http_request.h"
#include "base/run.h"
#include "base/testing/http_fake.h"
#include "base/testing/testing.h"
#include "pty_screen.h"
#include "share_fixture.h"

namespace {

using namespace std::chrono_literals;
using base::testing::program;
using qv::testing::PtyScreen;
using qv::testing::ShareProcess;

constexpr const char* kToken = "ui-test-token";

class Ui : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(share.port, 0);
    record();
  }
  // The share's record, as its start writes it.
  void record() {
    nlohmann::json rec = {
        {"pid", share.pid}, {"port", share.port}, {"token", kToken}, {"session", "main"}};
    ASSERT_TRUE(base::write_file(share.home / "agent.json", rec.dump(), 0600));
  }
  std::vector<std::string> env() const {
    return {"QUORVEL_HOME=" + share.home.path(), "HOME=" + share.user_home.path(),
            "TMUX_TMPDIR=" + share.tmux_dir.path(), "LANG=C.UTF-8"};
  }
  std::unique_ptr<PtyScreen> start(int cols, int rows, std::vector<std::string> words = {}) {
    std::vector<std::string> argv = {program("qv-dev"), "ui"};
    argv.insert(argv.end(), words.begin(), words.end());
    return std::make_unique<PtyScreen>(argv, env(), cols, rows);
  }
  base::HttpAnswer api(const std::string& method, const std::string& target,
                       const std::string& body = "") {
    auto r = base::http_request(
        {.method = method,
         .port = share.port,
         .target = target,
         .headers = {{"x-quorvel-token", kToken}, {"content-type", "application/json"}},
         .body = body,
         .limit = 20s});
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : base::HttpAnswer{};
  }
  // The row holding a text, or -1.
  static int rowWith(PtyScreen& p, const std::string& s) {
    for (int r = 0; r < p.rows(); ++r)
      if (p.row(r).find(s) != std::string::npos) return r;
    return -1;
  }
  // A cell's text (one character) at a column counted in cells.
  static std::string cellAt(PtyScreen& p, int r, int c) {
    std::string row = p.row(r);
    int col = 0;
    for (size_t i = 0; i < row.size();) {
      size_t len = 1;
      unsigned char b = static_cast<unsigned char>(row[i]);
      if (b >= 0xF0)
        len = 4;
      else if (b >= 0xE0)
        len = 3;
      else if (b >= 0xC0)
        len = 2;
      if (col == c) return row.substr(i, len);
      ++col;
      i += len;
    }
    return "";
  }
  // Leaves with "q" and checks the terminal is as before.
  static void quit(PtyScreen& p) {
    p.type("q");
    EXPECT_EQ(p.wait(), 0);
    // Its last bytes may still be on their way from the terminal.
    EXPECT_TRUE(p.waitFor([](PtyScreen& s) { return !s.altScreen(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(p.modesRestored());
  }

  ShareProcess share{{"--port", "0", "--mux", "tmux", "--session", "main"},
                     {"QUORVEL_TOKEN=" + std::string(kToken)}};
};

TEST_F(Ui, LayoutAtThreeSizes) {
  struct {
    int cols, rows, header;
    int hintCol;       // first hint column, or -1
    std::string logo;  // a text of the logo's first row at the right edge
  } cases[] = {
      {80, 24, 6, -1, ""},
      {120, 40, 6, 88, "quorvel>_"},
      {200, 50, 10, 88, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
    auto p = start(c.cols, c.rows);
    ASSERT_TRUE(p->waitFor([&](PtyScreen& s) {
      return cellAt(s, c.header, 0) == "┌" && cellAt(s, c.header, c.cols - 1) == "┐" &&
             cellAt(s, c.rows - 2, 0) == "└" && cellAt(s, c.rows - 2, c.cols - 1) == "┘" &&
             s.row(c.rows - 1).starts_with(" <machines> ");
    })) << p->text();
    EXPECT_TRUE(p->altScreen());
    EXPECT_TRUE(p->row(0).starts_with("Host:"));
    EXPECT_TRUE(p->row(2).starts_with("Share: main · tmux"));
    EXPECT_EQ(p->fg(0, 0), 214);
    EXPECT_EQ(cellAt(*p, c.header, c.cols - 1), "┐");
    EXPECT_EQ(p->fg(c.header, 0), 33);
    EXPECT_EQ(cellAt(*p, c.rows - 2, 0), "└");
    EXPECT_EQ(cellAt(*p, c.rows - 2, c.cols - 1), "┘");
    EXPECT_NE(p->row(c.header).find(" Machines(tree)[2] "), std::string::npos);
    EXPECT_TRUE(p->row(c.rows - 1).starts_with(" <machines> "));
    EXPECT_EQ(p->bg(c.rows - 1, 1), 214);
    if (c.hintCol >= 0) {
      EXPECT_EQ(cellAt(*p, 0, c.hintCol), "<");
      EXPECT_EQ(p->fg(0, c.hintCol), 33);
    } else {
      EXPECT_EQ(p->row(0).find("<←/→>"), std::string::npos);
    }
    if (!c.logo.empty()) {
      EXPECT_TRUE(p->row(0).ends_with(c.logo)) << p->row(0);
    }
    if (c.rows == 50) {
      // The word mark's nine rows, the version under it, right-aligned.
      EXPECT_NE(p->row(0).substr(120), std::string(80, ' '));
      EXPECT_NE(cellAt(*p, 9, c.cols - 1), " ");
      EXPECT_EQ(cellAt(*p, 0, 106), "<");  // the second hint column
    }
    quit(*p);
  }
}

TEST_F(Ui, KeysViewsFilterCompletionAndSessions) {
  auto p = start(120, 40);
  ASSERT_TRUE(p->waitText("Machines(tree)"));
  p->type("1");
  ASSERT_TRUE(p->waitText("Sessions(this machine)")) << p->text();
  EXPECT_TRUE(p->waitText("main *")) << p->text();
  p->type("2");
  ASSERT_TRUE(p->waitText("Agents(this machine)"));
  p->type("1");
  ASSERT_TRUE(p->waitText("Sessions(this machine)"));

  // "n" makes a session; it shows after the refresh.
  p->type("n");
  ASSERT_TRUE(p->waitText("New session name:"));
  p->type("made1\r");
  ASSERT_TRUE(p->waitText("made session made1")) << p->text();
  ASSERT_TRUE(p->waitFor([](PtyScreen& s) { return rowWith(s, "│ made1 ") >= 0; })) << p->text();

  // "/" narrows to it; ctrl-d and "y" kill it.
  p->type("/made");
  ASSERT_TRUE(p->waitText("</made>"));
  ASSERT_TRUE(p->waitFor([](PtyScreen& s) { return rowWith(s, "main *") < 0; }));
  p->type("\r");
  ASSERT_TRUE(p->waitFor([](PtyScreen& s) { return rowWith(s, " /made") < 0; }));
  p->type("\x04");
  ASSERT_TRUE(p->waitText("Kill session made1 and everything running in it? (y/N)")) << p->text();
  p->type("y");
  ASSERT_TRUE(p->waitText("killed session made1")) << p->text();
  ASSERT_TRUE(p->waitFor([](PtyScreen& s) { return rowWith(s, "│ made1 ") < 0; })) << p->text();
  p->type("\x1b");
  ASSERT_TRUE(p->waitFor([](PtyScreen& s) { return rowWith(s, "main *") >= 0; }));

  // Tab completes the first word of a command.
  p->type(":ses\t");
  ASSERT_TRUE(p->waitText(":session█")) << p->text();
  p->type("\x1b");

  // "enter" on a pane opens its Output.
  share.tmux({"send-keys", "-t", "main", "echo out-$((40+2))", "Enter"});
  p->type("p");
  ASSERT_TRUE(p->waitText("Panes(main)"));
  p->type("\r");
  ASSERT_TRUE(p->waitText("Output(main %")) << p->text();
  ASSERT_TRUE(p->waitText("out-42")) << p->text();
  p->type("q");
  ASSERT_TRUE(p->waitText("Panes(main)"));

  // A resize redraws clean at the new size.
  p->resize(100, 30);
  ASSERT_TRUE(p->waitFor([](PtyScreen& s) { return cellAt(s, 28, 99) == "┘"; })) << p->text();
  EXPECT_EQ(cellAt(*p, 6, 99), "┐");
  EXPECT_EQ(cellAt(*p, 22, 0), "│");  // where the old box ended, the new one goes on
  EXPECT_TRUE(p->waitFor([](PtyScreen& s) {
    return s.row(29).starts_with(" <sessions>   <panes> ");
  })) << p->row(29);
  p->type("q");
  ASSERT_TRUE(
      p->waitFor([](PtyScreen& s) { return s.row(29).find("<panes>") == std::string::npos; }));
  quit(*p);
}

// The first word that names a view opens it; other words are passed over.
TEST_F(Ui, StartsOnTheViewItsWordsName) {
  const std::pair<std::vector<std::string>, std::string> kRows[] = {
      {{"-x", "agents"}, "Agents(this machine)"},
      {{"nope"}, "Machines(tree)"},
  };
  for (const auto& [words, title] : kRows) {
    auto p = start(100, 30, words);
    EXPECT_TRUE(p->waitText(title)) << words.front() << "\n" << p->text();
    quit(*p);
  }
}

// The share keeps its documents flat until `qv doc migrate`: the Docs view
// says so, not that the vault failed.
TEST_F(Ui, DocsOfAShareNotYetOnAVaultSayHowToMoveThem) {
  auto p = start(120, 30, {"docs"});
  // The name column cuts the note after "qv do".
  EXPECT_TRUE(p->waitText("this qv keeps its documents flat, not as a vault yet: qv do"))
      << p->text();
  EXPECT_EQ(p->text().find("the vault does not answer"), std::string::npos) << p->text();
  quit(*p);
}

TEST_F(Ui, EndedFromOutsideRestoresTheTerminal) {
  // A hang-up ends the input, which ends the dashboard as quitting does.
  for (auto [sig, status] : {std::pair{SIGTERM, 128 + SIGTERM}, std::pair{SIGHUP, 0}}) {
    auto p = start(80, 24);
    ASSERT_TRUE(p->waitText("Machines(tree)"));
    ASSERT_TRUE(p->altScreen());
    ::kill(p->pid(), sig);
    EXPECT_EQ(p->wait(), status) << sig;
    EXPECT_TRUE(p->waitFor([](PtyScreen& s) { return !s.altScreen(); }, 5s));
    EXPECT_TRUE(p->modesRestored());
  }
}

// The share ended and started again, on another port: the dashboard reads
// the home's record of it again and goes on with the new one.
TEST_F(Ui, FollowsAShareStartedAgainOnAnotherPort) {
  auto p = start(100, 30, {"sessions"});
  ASSERT_TRUE(p->waitText("Sessions(this machine)"));
  const int before = share.port;
  share.stop();
  ASSERT_TRUE(p->waitText("the share does not answer", 15s)) << p->text();
  share.restart();
  ASSERT_GT(share.port, 0) << share.log();
  EXPECT_NE(share.port, before);
  SetUp();
  EXPECT_TRUE(p->waitFor(
      [](PtyScreen& s) { return s.text().find("does not answer") == std::string::npos; }, 20s))
      << p->text();
  EXPECT_NE(p->text().find("main"), std::string::npos) << p->text();
  quit(*p);
}

// ":ls" hands the terminal to the sessions list; leaving it with "q" is no
// failure.
TEST_F(Ui, TheSessionsListFromACommandLeavesWithoutAFailure) {
  auto p = start(100, 30, {"sessions"});
  ASSERT_TRUE(p->waitText("Sessions(this machine)"));
  p->type(":ls\r");
  ASSERT_TRUE(p->waitText("q quit")) << p->text();
  p->type("q");
  ASSERT_TRUE(p->waitText("press any key to go back to qv ui")) << p->text();
  EXPECT_EQ(p->text().find("exit status"), std::string::npos) << p->text();
  p->type("x");
  ASSERT_TRUE(p->waitText("Sessions(this machine)")) << p->text();
  quit(*p);
}

// What an earlier command handed the terminal left is not shown as a later
// one's: ":ls" while the share is stopped fails, and ":ls" then "q" once
// the share runs again shows no failure.
TEST_F(Ui, AnEarlierCommandsFailureIsNotShownAsALaterOnes) {
  auto p = start(100, 30, {"sessions"});
  ASSERT_TRUE(p->waitText("Sessions(this machine)"));
  share.stop();
  p->type(":ls\r");
  ASSERT_TRUE(p->waitText("(exit status 1)")) << p->text();
  EXPECT_NE(p->text().find("not sharing"), std::string::npos) << p->text();
  p->type("x");
  share.restart();
  ASSERT_GT(share.port, 0) << share.log();
  record();
  ASSERT_TRUE(p->waitText("Sessions(this machine)")) << p->text();
  p->type(":ls\r");
  ASSERT_TRUE(p->waitText("q quit")) << p->text();
  p->type("q");
  ASSERT_TRUE(p->waitText("press any key to go back to qv ui")) << p->text();
  EXPECT_EQ(p->text().find("exit status"), std::string::npos) << p->text();
  EXPECT_EQ(p->text().find("not sharing"), std::string::npos) << p->text();
  p->type("x");
  ASSERT_TRUE(p->waitText("Sessions(this machine)")) << p->text();
  quit(*p);
}

// Attaching to an agent's pane asks the share first: while the share does
// not answer (stopped), the dashboard still takes keys at once, and the key
// acts when pressed or not at all: the share's answer once it goes on
// attaches nothing over what the person does by then.
TEST_F(Ui, AttachingWhileTheShareIsStoppedKeepsTheDashboard) {
  const std::string cmd = "exec env QV_BIN=" + program("qv-dev") +
                          " QUORVEL_HOME=" + share.home.path() + " " + base::testing::source_dir() +
                          "/tests/fakes/claude";
  std::string id = share.tmux(
      {"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", "agent1", "-t", "=main:", cmd});
  while (!id.empty() && id.back() == '\n') id.pop_back();
  auto p = start(120, 40, {"agents"});
  ASSERT_TRUE(p->waitText("Agents(this machine)"));
  ASSERT_TRUE(p->waitFor([&](PtyScreen& s) { return rowWith(s, id) >= 0; })) << p->text();
  ASSERT_EQ(::kill(share.pid, SIGSTOP), 0);
  struct Resume {
    int pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{share.pid};
  p->type("a");
  p->type(
      "\x1b"
      "1");
  // Well within the share's 8 s limit of a request.
  EXPECT_TRUE(p->waitText("Sessions(this machine)", 3s)) << p->text();
  ::kill(share.pid, SIGCONT);
  EXPECT_TRUE(p->waitText("the share answered late: nothing attached", 15s)) << p->text();
  EXPECT_EQ(p->text().find("attaching to"), std::string::npos) << p->text();
  EXPECT_EQ(share.tmux({"list-clients", "-F", "#{client_control_mode}"}).find('0'),
            std::string::npos);
  EXPECT_TRUE(p->waitText("Sessions(this machine)")) << p->text();
  quit(*p);
}

TEST_F(Ui, AttachOutsideTmuxAndBack) {
  auto p = start(100, 30, {"sessions"});
  ASSERT_TRUE(p->waitText("Sessions(this machine)"));
  p->type("a");
  ASSERT_TRUE(p->waitText("attaching to main — Ctrl-b d comes back to qv ui")) << p->text();
  // tmux's status line shows the session.
  ASSERT_TRUE(p->waitFor([](PtyScreen& s) { return s.row(29).find("[main") != std::string::npos; }))
      << p->text();
  p->type(
      "\x02"
      "d");
  ASSERT_TRUE(p->waitText("Sessions(this machine)")) << p->text();
  EXPECT_TRUE(p->altScreen());
  quit(*p);
}

// Attaching to an agent's pane shows that pane's window; detaching brings the
// dashboard back; a ":" command hands the terminal over and back; and every
// key typed after these is taken (the key reader never keeps the dashboard
// from taking the terminal back). Done a few times in a row, as a user would.
TEST_F(Ui, AttachToAPaneAndCommandsKeepEveryKey) {
  auto claude = [&](const std::string& name) {
    std::string cmd = "exec env QV_BIN=" + program("qv-dev") +
                      " QUORVEL_HOME=" + share.home.path() + " " + base::testing::source_dir() +
                      "/tests/fakes/claude";
    std::string id =
        share.tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", name, "-t", "=main:", cmd});
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  };
  const std::string first = claude("agent1"), second = claude("agent2");
  ASSERT_TRUE(second.starts_with("%")) << second;
  const std::string window = share.tmux({"display-message", "-p", "-t", second, "#{window_index}"});
  ASSERT_NE(window, share.tmux({"display-message", "-p", "-t", "=main:", "#{window_index}"}));

  auto p = start(120, 40, {"agents"});
  ASSERT_TRUE(p->waitText("Agents(this machine)"));
  ASSERT_TRUE(p->waitFor([&](PtyScreen& s) {
    return rowWith(s, first) >= 0 && rowWith(s, second) >= 0;
  })) << p->text();
  // The window and pane that the share's terminal clients (not the
  // watcher's control ones) show.
  auto terminals = [&] {
    std::vector<std::string> out;
    std::string all =
        share.tmux({"list-clients", "-F", "#{client_control_mode} #{window_index} #{pane_id}"});
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("0 ")) out.push_back(line.substr(2));
    return out;
  };
  std::string w = window;
  while (!w.empty() && w.back() == '\n') w.pop_back();
  const std::vector<std::string> chosen = {w + " " + second};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    p->type("/" + second + "\r");
    ASSERT_TRUE(p->waitFor([&](PtyScreen& s) { return rowWith(s, first) < 0; })) << p->text();
    p->type("a");
    ASSERT_TRUE(p->waitFor([&](PtyScreen&) { return terminals() == chosen; }))
        << testing::PrintToString(terminals()) << p->text();
    p->type(
        "\x02"
        "d");
    ASSERT_TRUE(p->waitText("Agents(this machine)")) << p->text();
    ASSERT_TRUE(p->waitFor([&](PtyScreen&) { return terminals().empty(); }));

    p->type(":hooks status\r");
    ASSERT_TRUE(p->waitText("press any key to go back to qv ui")) << p->text();
    p->type("x");
    ASSERT_TRUE(p->waitText("Agents(this machine)")) << p->text();

    // Every key after them is taken, in order.
    p->type(
        "\x1b"
        "1");
    ASSERT_TRUE(p->waitText("Sessions(this machine)")) << p->text();
    p->type(":ag");
    ASSERT_TRUE(p->waitText(":ag█")) << p->text();
    p->type("\r");
    ASSERT_TRUE(p->waitText("Agents(this machine)")) << p->text();
    ASSERT_TRUE(p->waitFor([&](PtyScreen& s) { return rowWith(s, first) >= 0; })) << p->text();
  }
  quit(*p);
}

// Inside tmux with popups (3.3 and later), an attach opens in a popup over the
// dashboard, a client of the share's tmux runs in it, and Ctrl-b d typed
// there closes it.
TEST_F(Ui, AttachInsideTmuxThroughThePopup) {
  share.tmux({"new-session", "-d", "-s", "side_2"});
  base::testing::TempDir outer;
  const std::string sock = outer.path() + "/sock";
  std::vector<std::string> e = env();
  e.push_back("SHELL=/bin/sh");
  auto made =
      base::run({.argv = {"tmux", "-S", sock, "-f", "/dev/null", "new-session", "-d", "-s", "outer",
                          "-x", "120", "-y", "40", program("qv-dev"), "ui", "sessions"},
                 .timeout = 10s,
                 .env_set = e,
                 .env_unset = {"TMUX", "TMUX_PANE"}});
  ASSERT_TRUE(made && made->ok()) << (made ? made->err : made.error().text());
  struct Kill {
    std::string sock;
    ~Kill() { base::run({.argv = {"tmux", "-S", sock, "kill-server"}, .timeout = 5s}); }
  } kill{sock};
  PtyScreen p({"/usr/bin/env", "tmux", "-S", sock, "attach", "-t", "outer"}, e, 120, 41);
  ASSERT_TRUE(p.waitText("Sessions(this machine)")) << p.text();
  ASSERT_TRUE(p.waitText("side_2")) << p.text();
  p.type("/side\r");
  ASSERT_TRUE(p.waitFor([](PtyScreen& s) { return rowWith(s, "main *") < 0; })) << p.text();
  // Terminal clients on the session (attaching gives each its own view
  // session in the session's group; the share's watcher holds a control one).
  auto terminals = [&] {
    return share.tmux({"list-clients", "-F", "#{client_control_mode} #{session_group}"})
               .find("0 side_2") != std::string::npos;
  };
  // The attach key, then the attach command typed: each opens the popup,
  // and Ctrl-b d typed there detaches its client and closes it.
  // The popup's banner stays a second before the attach clears it.
  const std::string banner = "attaching to side_2 — Ctrl-b d comes back to qv ui";
  for (const std::string keys : {"a", ":attach side_2\r"}) {
    SCOPED_TRACE(keys);
    p.watch(banner);
    p.type(keys);
    ASSERT_TRUE(p.waitSeen(banner)) << p.text();
    ASSERT_TRUE(p.waitFor([&](PtyScreen&) { return terminals(); })) << p.text();
    p.type(
        "\x02"
        "d");
    ASSERT_TRUE(p.waitFor([&](PtyScreen&) { return !terminals(); })) << p.text();
    ASSERT_TRUE(p.waitText("Sessions(this machine)")) << p.text();
    EXPECT_EQ(p.text().find("attaching to"), std::string::npos) << p.text();
  }
}

TEST(UiStart, NoShare) {
  base::testing::TempDir home;
  auto r = base::run({.argv = {program("qv-dev"), "ui"},
                      .timeout = 20s,
                      .env_set = {"QUORVEL_HOME=" + home.path()}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 1);
  EXPECT_NE(r->err.find("not sharing"), std::string::npos) << r->err;
}

// A stand-in share whose /api/sessions fails, and whose other routes answer.
class FailingShare : public ::testing::Test {
 protected:
  static std::string answer(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }
  void SetUp() override {
    nlohmann::json rec = {
        {"pid", ::getpid()}, {"port", fake.port()}, {"token", "t"}, {"session", "main"}};
    ASSERT_TRUE(base::write_file(home / "agent.json", rec.dump(), 0600));
  }
  std::atomic<bool> sessionsFail{true};
  std::atomic<bool> evilName{false};
  base::testing::HttpFake fake{
      [this](const base::testing::FakeRequest& r) -> std::optional<std::string> {
        if (r.target == "/api/sessions") {
          if (sessionsFail) return answer(500, R"({"error":"the multiplexer is gone"})");
          if (evilName)
            return answer(200, R"([{"name":"a\u001b]52;c;aGVsbG8=\u0007z\u001b[2Jq\u009b2Jw"}])");
          return answer(200, "[]");
        }
        if (r.target == "/api/version") return answer(200, R"({"hostname":"h"})");
        return answer(404, "{}");
      }};
  base::testing::TempDir home;
};

TEST_F(FailingShare, SessionsFailingAtStartLeaveTheTerminalAlone) {
  PtyScreen p({program("qv-dev"), "ui"}, {"QUORVEL_HOME=" + home.path()}, 80, 24);
  EXPECT_EQ(p.wait(), 1);
  EXPECT_TRUE(
      p.waitText("qv ui: the share on this machine does not answer: the multiplexer is gone"))
      << p.text();
  EXPECT_EQ(p.raw().find("\x1b[?1049h"), std::string::npos);
  EXPECT_TRUE(p.modesRestored());
}

// Outside text in a name cannot move the cursor, clear the screen or reach
// the clipboard: its sequences are gone and the rest of the screen stands.
TEST_F(FailingShare, ControlSequencesInNamesAreDropped) {
  sessionsFail = false;
  evilName = true;
  PtyScreen p({program("qv-dev"), "ui", "sessions"}, {"QUORVEL_HOME=" + home.path()}, 120, 40);
  ASSERT_TRUE(p.waitText("Sessions(this machine)")) << p.text();
  ASSERT_TRUE(p.waitText("│ azqw ")) << p.text();
  EXPECT_EQ(p.raw().find("]52;"), std::string::npos);
  EXPECT_EQ(p.raw().find("\x1b[2J", p.raw().find("azqw")), std::string::npos);
  EXPECT_TRUE(p.row(0).starts_with("Host:  h "));
  EXPECT_EQ(p.row(6).substr(0, 3), "┌");
  // The bottom line may come in a later write than the table.
  EXPECT_TRUE(p.waitText(" <sessions> ")) << p.text();
  EXPECT_TRUE(p.row(39).starts_with(" <sessions> ")) << p.text();
  p.type("q");
  EXPECT_EQ(p.wait(), 0);
  EXPECT_TRUE(p.modesRestored());
}

TEST_F(FailingShare, StandardInputNotATerminal) {
  sessionsFail = false;
  auto r = base::run({.argv = {program("qv-dev"), "ui"},
                      .timeout = 20s,
                      .input = std::string(),
                      .env_set = {"QUORVEL_HOME=" + home.path()}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 1);
  EXPECT_EQ(r->err, "qv ui: qv ui needs a terminal\n");
  EXPECT_EQ(r->out, "");
}

}  // namespace
