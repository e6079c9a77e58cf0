// Another machine of the account, end to end: share A's /api/machines
// routes, `qv attach <machine>/<session>` in a pane of a third tmux server,
// `qv ls --plain`, `qv exit` and the session browser, against share B reached
// through the fake relay (tests/remote_fixture.h).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "base/regex_instances.h"
#include "base/testing/eventually.h"
#include "qv/proc/proc.h"
#include "tests/remote_fixture.h"
#include "tests/ws_terminal.h"

namespace {

using json = nlohmann::json;
using base::testing::eventually;
using base::testing::program;
using qv::testing::TerminalServer;
using qv::testing::TwoShares;
using namespace std::chrono_literals;

// All tests share one pair of shares, so sessions, machines and agents left by one are still there
// for the next. Each test uses session names of its own or allows for leftovers, and the one that
// stops B has to stay last.
class Remote : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s = new TwoShares(); }
  static void TearDownTestSuite() {
    delete s;
    s = nullptr;
  }
  void SetUp() override {
    // A fatal failure here skips the test body, which dereferences a and b freely. An empty slugB
    // means the fixture never saw B on the account.
    ASSERT_TRUE(s->a && s->a->port > 0 && s->b && s->b->port > 0 && !s->slugB.empty());
  }

  // The script line that runs qv on A (or B) in a terminal pane, then shows
  // the terminal's mode, and stays.
  std::string qvLine(const std::string& args) {
    // The pane belongs to a tmux server, so its variables are dropped before qv starts. `exit=`
    // must follow qv directly to show its status, stty's lines are joined into one for
    // rawModeGone(), and the sleep keeps the pane alive to be read.
    return "unset TMUX TMUX_PANE; " + program("qv-dev") + " " + args +
           "; echo \"exit=$?\"; stty -a | tr '\\n' ' '; echo; sleep 120";
  }
  std::string onB(const std::vector<std::string>& args) { return s->b->tmux(args); }
  // B's terminal clients: "<session> <window name> <width>" each.
  std::string clientsOfB() {
    std::string out, line;
    // For a control mode client the format gives an empty line, which the loop below drops,
    // leaving real terminals only. An attached one reads, for instance, "work second 100".
    std::istringstream in(onB({"list-clients", "-F",
                               "#{?client_control_mode,,#{client_session} #{window_name} "
                               "#{client_width}}"}));
    while (std::getline(in, line))
      if (!line.empty()) out += line + "\n";
    return out;
  }
  // The share's own list of connected devices, as opposed to clientsOfB(), which asks tmux. A
  // failed call gives a discarded value, which is neither an array nor an object.
  json clientsOnB() {
    return json::parse(s->call(*s->b, TwoShares::kTokenB, "GET", "/api/clients").second, nullptr,
                       false);
  }
  // stty puts a minus before a mode that is off. Asking for " icanon" as well keeps a screen
  // without stty's output from passing, and the space after "-echo" keeps "-echonl", which is
  // normal in a restored terminal, from counting as echo being off.
  static bool rawModeGone(const std::string& screen) {
    return screen.find("-icanon") == std::string::npos &&
           screen.find(" icanon") != std::string::npos &&
           screen.find("-echo ") == std::string::npos;
  }

  static TwoShares* s;
};
TwoShares* Remote::s = nullptr;

TEST_F(Remote, TheShareAnswersForTheOtherMachines) {
  // B's stand-in agent.
  std::string claude = "exec env QV_BIN=" + program("qv-dev") + " QUORVEL_HOME=" + s->dataB.path() +
                       " " + base::testing::source_dir() + "/tests/fakes/claude";
  // The "=" asks tmux for the exact session name, and the trailing colon leaves the window index
  // to tmux. With -d the session's current window stays as it is.
  onB({"new-window", "-d", "-n", "agent", "-t", "=main:", claude});

  auto [status, list] = s->call(*s->a, TwoShares::kTokenA, "GET", "/api/machines");
  EXPECT_EQ(status, 200);
  // A hands on the control plane's list unchanged, so the two are compared whole.
  EXPECT_EQ(json::parse(list, nullptr, false), s->cp.machines());

  json agents;
  ASSERT_TRUE(eventually(
      [&] {
        agents =
            json::parse(s->call(*s->a, TwoShares::kTokenA, "GET", "/api/machines/agents").second,
                        nullptr, false);
        // On a non-const json, operator[] adds a null for a missing key, and null has size 0, so
        // an answer without machines leads to another try. Exactly one machine is expected: B.
        if (!agents.is_object() || agents["machines"].size() != 1) return false;
        for (const auto& p : agents["machines"][0]["panes"])
          if (p["agent"] == "claude" && p["state"] == "idle") return true;
        return false;
      },
      40s))
      << agents;
  // A runs without a tunnel in this suite and so has no slug of its own to report.
  EXPECT_EQ(agents["here"], "");
  EXPECT_EQ(agents["machines"][0]["slug"], s->slugB);
  EXPECT_EQ(agents["machines"][0]["online"], true);

  // The open's failures, one table; the control plane's answers scripted.
  s->cp.add({{"slug", "gone"}, {"name", "gone"}, {"url", ""}, {"seen", 1}, {"online", false}});
  // `control` is set where the control plane has to misbehave. A's status is not simply a copy of
  // it: a scripted 401 becomes 404, and a 200 with a plain http location becomes 502.
  struct Case {
    const char* name;
    json body;
    std::optional<qvtest::Answer> control;
    int status;
    std::string error;
  } cases[] = {
      {"no slug", json::object(), {}, 400, "a machine is required"},
      {"capital letter", {{"slug", "Box"}}, {}, 400, "a machine is required"},
      {"space in the session",
       {{"slug", s->slugB}, {"session", "a b"}},
       {},
       400,
       "no such session"},
      {"dot in the session", {{"slug", s->slugB}, {"session", "a.b"}}, {}, 400, "no such session"},
      {"offline", {{"slug", "gone"}}, {}, 409, "offline"},
      {"not signed in", {{"slug", s->slugB}}, qvtest::Answer::json(401, {}), 404, "not signed in"},
      {"no answer",
       {{"slug", s->slugB}},
       qvtest::Answer::json(502, {}),
       502,
       "that machine did not answer the control plane"},
      {"plain http",
       {{"slug", s->slugB}},
       qvtest::Answer::json(200, {{"location", "http://127.0.0.1:1/?k=x"}}),
       502,
       "the control plane gave an address that is not https"},
  };
  for (const auto& c : cases) {
    // Scripted right before the request that is to meet it. The real open at the end of this test
    // uses the same route and needs the fake's normal answer.
    if (c.control) s->cp.http().script("POST", "/api/machines/" + s->slugB + "/open", {*c.control});
    auto [st, body] =
        s->call(*s->a, TwoShares::kTokenA, "POST", "/api/machines/open", c.body.dump());
    EXPECT_EQ(st, c.status) << c.name << ": " << body;
    EXPECT_EQ(json::parse(body, nullptr, false).value("error", ""), c.error) << c.name;
  }
  // Sent to B with B's own slug: a share refuses to open itself.
  auto own = s->call(*s->b, TwoShares::kTokenB, "POST", "/api/machines/open",
                     json{{"slug", s->slugB}}.dump());
  EXPECT_EQ(own.first, 400);
  EXPECT_NE(own.second.find("that is this machine"), std::string::npos);

  // A real open: a key B minted, and the window.
  auto [ok, opened] = s->call(*s->a, TwoShares::kTokenA, "POST", "/api/machines/open",
                              json{{"slug", s->slugB}, {"session", "main"}, {"window", 2}}.dump());
  ASSERT_EQ(ok, 200) << opened;
  std::string location = json::parse(opened)["location"];
  // The address must be on the relay's public side, not on B's loopback port.
  EXPECT_TRUE(location.starts_with(s->relay.publicURL() + "/?")) << location;
  // The key may stand anywhere in the query: 32 lowercase hex digits. The window asked for travels
  // along as w=2.
  EXPECT_TRUE(std::regex_search(location, std::regex("[?&]k=[0-9a-f]{32}"))) << location;
  EXPECT_NE(location.find("w=2"), std::string::npos) << location;
}

TEST_F(Remote, RefusalsBeforeAnySocket) {
  // 90,000 ms is a minute and a half, shown as "1m". There are some 30 s to spare before it would
  // read "2m".
  s->cp.add({{"slug", "old-box"},
             {"name", "old-box"},
             {"url", ""},
             {"seen", base::now_ms() - 90'000},
             {"online", false}});
  // A last-seen time of 0 leaves that part of the message out.
  s->cp.add({{"slug", "never"}, {"name", "never"}, {"url", ""}, {"seen", 0}, {"online", false}});
  // An empty home, so qv finds no sign-in there.
  base::testing::TempDir nobody;
  struct Case {
    const char* name;
    std::string target;
    std::vector<std::string> env;
    std::string err;
  } cases[] = {
      {"offline", "old-box/main", {}, "  old-box is offline, last seen 1m ago\n"},
      {"offline, never seen", "never/main", {}, "  never is offline\n"},
      {"unknown machine",
       "nowhere/main",
       {},
       "  nowhere: no machine of that name on this account (qv machines)\n"},
      {"not signed in",
       "box-b/main",
       {"QUORVEL_HOME=" + nobody.path()},
       "  another machine's sessions need this one signed in to the account: qv login\n"},
      {"bad session name", "box-b/a.b", {}, "  not a session name: a.b\n"},
      {"not a terminal", "box-b/main", {}, "  qv attach needs a terminal\n"},
  };
  for (const auto& c : cases) {
    auto r = s->qv({"attach", c.target}, c.env);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    // The whole of stderr is compared, so an extra line fails too.
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

TEST_F(Remote, AttachTypesResizesMovesAndLeaves) {
  // A session of its own, detached, with window 0 current. Seeing "second" in the client list
  // later can then come only from --window 1.
  onB({"new-session", "-d", "-s", "work", "-x", "80", "-y", "24"});
  onB({"new-window", "-d", "-t", "=work:", "-n", "second"});
  onB({"send-keys", "-t", "=work:0", "echo first-$((6*7))", "Enter"});
  TerminalServer third;
  std::string pane = third.run(qvLine("attach box-b/work --window 1"), s->env());
  // --window 1 moves this client's view to the second window.
  ASSERT_TRUE(eventually([&] { return clientsOfB().find("second") != std::string::npos; }, 30s))
      << clientsOfB() << third.screen(pane);
  json clients = clientsOnB();
  // Counts every device on B, so it also fails if an earlier test left one connected.
  ASSERT_EQ(clients.size(), 1u) << clients;
  EXPECT_TRUE(std::regex_match(clients[0].value("client", ""), std::regex("cli[0-9a-f]{12}")));
  EXPECT_TRUE(clients[0].value("device", "").starts_with("qv attach")) << clients;
  // Typed keys reach B's pane, and its output shows here.
  third.keys(pane, {"-l", "echo typed-$((7*6))"});
  third.keys(pane, {"Enter"});
  // The typed line itself reads "typed-$((7*6))"; "typed-42" appears only after a shell has
  // evaluated it. Finding it in B's pane proves the keys arrived, and finding it in the local pane
  // proves the output came back.
  EXPECT_TRUE(eventually([&] {
    return onB({"capture-pane", "-p", "-t", "=work:1"}).find("typed-42") != std::string::npos;
  })) << onB({"capture-pane", "-p", "-t", "=work:1"});
  EXPECT_TRUE(eventually([&] { return third.screen(pane).find("typed-42") != std::string::npos; }))
      << third.screen(pane);
  // A resize of this terminal follows.
  third.tmux({"resize-window", "-t", pane, "-x", "90", "-y", "25"});
  // The width ends each line of clientsOfB(), so the newline ties the match to that field: "work
  // second 100" has to become "work second 90".
  EXPECT_TRUE(eventually([&] { return clientsOfB().find(" 90\n") != std::string::npos; }))
      << clientsOfB();
  // ~. at the start of a line leaves; the terminal's mode is back.
  third.keys(pane, {"Enter"});
  third.keys(pane, {"-l", "~."});
  EXPECT_TRUE(eventually([&] {
    return third.screen(pane).find("  work on box-b: left (~.)") != std::string::npos;
  })) << third.screen(pane);
  // Printed by the script line after qv returns, so leaving with ~. counts as success. The stty
  // output comes after it, hence the separate wait for the mode.
  EXPECT_TRUE(eventually([&] { return third.screen(pane).find("exit=0") != std::string::npos; }));
  EXPECT_TRUE(eventually([&] { return rawModeGone(third.screen(pane)); })) << third.screen(pane);
  // The tmux client on B must go as well, not just the local end.
  EXPECT_TRUE(eventually([&] { return clientsOfB().empty(); })) << clientsOfB();
}

TEST_F(Remote, TheSessionEndsOrIsDisconnectedOnB) {
  TerminalServer third;
  // The last shell of the session exits.
  onB({"new-session", "-d", "-s", "solo"});
  // The session has a single shell, so ending that shell ends the session itself.
  std::string ended = third.run(qvLine("attach box-b/solo"), s->env());
  ASSERT_TRUE(eventually([&] { return clientsOfB().find("solo") != std::string::npos; }, 30s))
      << third.screen(ended);
  // Typed through the attached terminal, so it is B's shell that exits; the local script goes on
  // and qv reports the end.
  third.keys(ended, {"-l", "exit"});
  third.keys(ended, {"Enter"});
  EXPECT_TRUE(eventually([&] {
    return third.screen(ended).find("  solo on box-b: the session ended") != std::string::npos;
  })) << third.screen(ended);

  // B disconnects the terminal: its close text.
  onB({"new-session", "-d", "-s", "kept"});
  // Printed before the attach as a marker: once "kept-42" shows locally, B's screen has been drawn
  // here.
  onB({"send-keys", "-t", "=kept:0", "echo kept-$((6*7))", "Enter"});
  std::string cut = third.run(qvLine("attach box-b/kept"), s->env());
  json clients;
  ASSERT_TRUE(eventually(
      [&] {
        // Waiting for exactly one entry lets the client of the ended session drop out first, so
        // that clients[0] is the new one when its id is used for the DELETE.
        clients = clientsOnB();
        return clients.is_array() && clients.size() == 1;
      },
      30s))
      << third.screen(cut);
  // Disconnected once the terminal is open here (B's screen shows): before,
  // it is an attach that could not open.
  ASSERT_TRUE(eventually([&] { return third.screen(cut).find("kept-42") != std::string::npos; }))
      << third.screen(cut);
  auto del =
      s->call(*s->b, TwoShares::kTokenB, "DELETE", "/api/clients/" + clients[0].value("id", ""));
  EXPECT_EQ(del.first, 200) << del.second;
  EXPECT_TRUE(eventually([&] {
    return third.screen(cut).find("  kept on box-b: disconnected") != std::string::npos;
  })) << third.screen(cut)
      << "B's log:\n"
      << s->b->log();
  // A close from B's side has to restore the terminal just as ~. does.
  EXPECT_TRUE(eventually([&] { return rawModeGone(third.screen(cut)); })) << third.screen(cut);
}

TEST_F(Remote, OnBItsOwnSlugAttachesLocally) {
  // The fake keeps the requests of the whole suite, so the count is taken before and compared
  // after. Equal counts show that the attach asked the control plane for no open.
  size_t opens = s->cp.http().requests("POST", "/api/machines/*").size();
  TerminalServer third;
  // Run with B's home, tmux directory and machine name, and aimed at B's slug rather than its
  // name.
  std::string pane = third.run(qvLine("attach " + s->slugB + "/main"), s->env(true));
  EXPECT_TRUE(eventually([&] { return clientsOfB().find("main__local") != std::string::npos; }))
      << clientsOfB() << third.screen(pane);
  // Detaching from outside ends the local attach, which must still exit with 0.
  onB({"detach-client", "-s", "main__local"});
  EXPECT_TRUE(eventually([&] { return third.screen(pane).find("exit=0") != std::string::npos; }))
      << third.screen(pane);
  EXPECT_EQ(s->cp.http().requests("POST", "/api/machines/*").size(), opens);
  // A local attach goes straight to tmux, so the share lists no device for it.
  EXPECT_TRUE(clientsOnB().empty());
}

TEST_F(Remote, ListAndExitShowSessionsDevicesAndOtherMachines) {
  // The socket stays open to the end of the test, so that exit has something to report. %C2%9B is
  // U+009B, the one-character form of ESC [, so "31m" after it would turn the terminal red. With
  // the control character removed, "phone31mx" remains.
  qv::testing::Terminal phone(s->a->port, "session=main&client=p1&device=phone%C2%9B31mx",
                              {{"x-quorvel-token", TwoShares::kTokenA}});
  ASSERT_TRUE(phone.open()) << phone.error();
  s->cp.add({{"slug", "old-box"},
             {"name", "old-box"},
             {"url", ""},
             {"seen", base::now_ms() - 90'000},
             {"online", false}});
  auto r = s->qv({"ls", "--plain"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The device name reaches the terminal without its C1 control character.
  EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  * main"), std::string::npos) << r.out;
  // U+2514 is the corner drawn before a device listed under its session.
  EXPECT_NE(r.out.find("\u2514 phone31mx"), std::string::npos) << r.out;
  // Matched together with the line breaks, so box-b has to be the first entry right under the
  // heading.
  EXPECT_NE(r.out.find("\n  OTHER MACHINES\n  box-b\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  old-box  offline, last seen"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("qv attach <machine>/<session>"), std::string::npos) << r.out;

  // Not signed in: no other machines at all.
  std::filesystem::rename(s->dataA / "auth.json", s->dataA / "auth.json.away");
  auto alone = s->qv({"ls", "--plain"});
  // Put back as soon as the command ends, because the running share A and the later tests use the
  // same home.
  std::filesystem::rename(s->dataA / "auth.json.away", s->dataA / "auth.json");
  EXPECT_EQ(alone.out.find("OTHER MACHINES"), std::string::npos) << alone.out;
  EXPECT_NE(alone.out.find("  * main"), std::string::npos) << alone.out;

  // exit without --force names what is still connected.
  auto exit = s->qv({"exit"});
  // The refusal must leave the share running, which is checked by its pid at the end; the next
  // test connects to it again.
  EXPECT_EQ(exit.exit_code, 1);
  EXPECT_NE(exit.out.find("1 terminal still connected"), std::string::npos) << exit.out;
  EXPECT_NE(exit.out.find("phone31mx"), std::string::npos) << exit.out;
  EXPECT_EQ(exit.out.find("\xc2\x9b"), std::string::npos) << exit.out;
  EXPECT_TRUE(qv::proc::Probe(s->a->pid) == qv::proc::State::Running);
}

// The browser in a pane: moving, attaching there and here, disconnecting and
// quitting.
TEST_F(Remote, TheBrowserMovesAttachesAndDisconnects) {
  qv::testing::Terminal one(s->a->port, "session=main&client=d1&device=one",
                            {{"x-quorvel-token", TwoShares::kTokenA}});
  ASSERT_TRUE(one.open());
  // Sets the two connects apart in time. The steps below count on "one" being the first device
  // row, where a single j lands.
  std::this_thread::sleep_for(20ms);
  // Held by pointer so that its connection can be closed in the middle of the test.
  auto two = std::make_unique<qv::testing::Terminal>(
      s->a->port, "session=main&client=d2&device=two",
      qv::testing::Terminal::Headers{{"x-quorvel-token", TwoShares::kTokenA}});
  ASSERT_TRUE(two->open());
  TerminalServer third;
  std::string pane = third.run(qvLine("ls"), s->env());
  auto screen = [&] { return third.screen(pane); };
  // The cursor is U+276F in the first column. The text has to be on that same row, since the other
  // rows are on the screen as well.
  auto cursorOn = [&](const std::string& what) {
    std::istringstream in(screen());
    std::string line;
    while (std::getline(in, line))
      if (line.starts_with("\u276f") && line.find(what) != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(eventually([&] { return cursorOn("main"); }, 30s)) << screen();
  // The other machines must be listed before any key is sent, so that the rows are complete when
  // the cursor moves.
  ASSERT_TRUE(eventually([&] { return screen().find("OTHER MACHINES") != std::string::npos; }))
      << screen();
  third.keys(pane, {"j"});
  EXPECT_TRUE(eventually([&] { return cursorOn("one"); })) << screen();
  // The cursor stays on its device across refreshes (r and the 2 s tick).
  // Looked at after them, and again while a redraw is under way.
  third.keys(pane, {"r"});
  // Longer than the 2 s tick, so at least one refresh of the browser's own falls within the pause
  // besides the one from r.
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(eventually([&] { return cursorOn("one"); })) << screen();
  third.keys(pane, {"k"});
  // One k already goes from the device to its session; the second checks that the cursor stops at
  // the top.
  third.keys(pane, {"k"});
  EXPECT_TRUE(eventually([&] { return cursorOn("main"); })) << screen();

  // d on the session: one of the two DELETEs fails (that terminal just left).
  // The share learns of the close a moment later; d comes once it has (or
  // the 2 s tick has dropped that row, and only one is asked for).
  two.reset();
  // Asks the share rather than the browser's screen. A failed call gives an empty list, which does
  // not equal the expected single device, so the wait goes on.
  auto devicesOnA = [&] {
    std::vector<std::string> ids;
    json list = json::parse(s->call(*s->a, TwoShares::kTokenA, "GET", "/api/clients").second,
                            nullptr, false);
    if (list.is_array())
      for (const auto& c : list) ids.push_back(c.value("device", ""));
    return ids;
  };
  ASSERT_TRUE(eventually([&] { return devicesOnA() == std::vector<std::string>{"one"}; }))
      << ::testing::PrintToString(devicesOnA());
  third.keys(pane, {"d"});
  EXPECT_TRUE(eventually([&] {
    return screen().find("disconnected 1 of 2 from main") != std::string::npos ||
           screen().find("disconnected 1 from main") != std::string::npos;
  })) << screen();
  // Checks the close at the device itself, not just the browser's message. Codes from 4000 to 4999
  // are left to applications by the WebSocket standard.
  EXPECT_TRUE(eventually([&] { return one.closed_with(5s) == 4001; }));

  // Enter on a remote row (the last row: j stops there) attaches there; ~.
  // comes back to this shell.
  for (int i = 0; i < 12; ++i) third.keys(pane, {"j"});
  // How many rows there are depends on the sessions and machines left by earlier tests, so j is
  // pressed more often than needed.
  ASSERT_TRUE(eventually([&] { return cursorOn("window"); })) << screen();
  third.keys(pane, {"Enter"});
  // Until B has a client, keys would still go to the browser. The Enter after this puts B's shell
  // at the start of a line, where ~. is recognised.
  EXPECT_TRUE(eventually([&] { return !clientsOfB().empty(); }, 30s)) << screen();
  third.keys(pane, {"Enter"});
  third.keys(pane, {"-l", "~."});
  // The session's name is left out of the match, as the last row may be any of B's sessions.
  EXPECT_TRUE(eventually([&] { return screen().find("on box-b: left (~.)") != std::string::npos; }))
      << screen();
  EXPECT_TRUE(eventually([&] { return rawModeGone(screen()); })) << screen();

  // q: the screen cleared, the terminal's mode back.
  std::string quit = third.run(qvLine("ls"), s->env());
  // The heading shows that the browser has been drawn; its absence after q shows that the screen
  // was cleared.
  ASSERT_TRUE(eventually([&] { return third.screen(quit).find("SESSION") != std::string::npos; }))
      << third.screen(quit);
  third.keys(quit, {"q"});
  EXPECT_TRUE(eventually([&] { return third.screen(quit).find("exit=0") != std::string::npos; }))
      << third.screen(quit);
  EXPECT_EQ(third.screen(quit).find("SESSION"), std::string::npos) << third.screen(quit);
  EXPECT_TRUE(rawModeGone(third.screen(quit))) << third.screen(quit);
}

// Last: once B stops, A shows the panes it read as offline.
TEST_F(Remote, AStoppedMachinesPanesShowOffline) {
  // Starts an agent of its own, so the test does not rely on the one from the first test. exec
  // makes the agent the pane's own process.
  onB({"new-window", "-d", "-n", "agent2", "-t", "=main:",
       "exec env QV_BIN=" + program("qv-dev") + " QUORVEL_HOME=" + s->dataB.path() + " " +
           base::testing::source_dir() + "/tests/fakes/claude"});
  json agents;
  ASSERT_TRUE(eventually([&] {
    agents = json::parse(s->call(*s->a, TwoShares::kTokenA, "GET", "/api/machines/agents").second,
                         nullptr, false);
    return agents.is_object() && !agents["machines"].empty() &&
           !agents["machines"][0]["panes"].empty();
  })) << agents;
  // Copied before B stops, because the polls below overwrite `agents`.
  const json online = agents["machines"][0]["panes"];
  s->b->stop();
  json offline;
  ASSERT_TRUE(eventually(
      [&] {
        agents =
            json::parse(s->call(*s->a, TwoShares::kTokenA, "GET", "/api/machines/agents").second,
                        nullptr, false);
        if (!agents.is_object()) return false;
        // B's entry has to be offline yet still carry panes; an entry that has lost them does not
        // count. The wait ends once every pane's state is "offline", and `offline` then holds that
        // last answer.
        for (const auto& m : agents["machines"])
          if (m["slug"] == s->slugB && m["online"] == false && !m["panes"].empty()) {
            offline = m["panes"];
            return std::all_of(m["panes"].begin(), m["panes"].end(),
                               [](const json& p) { return p["state"] == "offline"; });
          }
        return false;
      },
      60s))
      << agents;
  // The panes as they were last shown, but for their state and subagents.
  std::set<std::string> before, after;
  // Collected in sets, so the order of the panes does not matter, but a lost or added one fails.
  for (const auto& p : online) before.insert(p.value("id", ""));
  for (const auto& p : offline) {
    after.insert(p.value("id", ""));
    for (const char* key : {"session", "window", "pane", "agent"})
      EXPECT_TRUE(p.contains(key)) << key << " " << p;
    // A stopped machine's subagents can no longer be known, so the key must be absent, not merely
    // empty.
    EXPECT_FALSE(p.contains("subagents")) << p;
  }
  EXPECT_EQ(after, before) << offline;
}

}  // namespace
