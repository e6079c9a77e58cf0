// Pane and window operations of the tmux driver against a real tmux server on
// a private socket: named windows, new windows, pastes, pane history, the
// look of a view, pane actions by target, and closing.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/layout_title.h"
#include "qv/mux/test_server.h"
#include "qv/mux/tmux.h"

namespace qv::mux {
namespace {

using testing::eventually;
using testing::TmuxServer;

class OpsTest : public ::testing::Test {
 protected:
  TmuxServer srv;
  Tmux t{"tmux", "tmux", true, srv.server()};
  const Context& ctx = Background();

  void SetUp() override { ASSERT_TRUE(t.CreateSession(ctx, "work")); }
  std::string out(std::vector<std::string> args) { return srv.out(std::move(args)); }
  std::string of(const std::string& target, const std::string& format) {
    return out({"display-message", "-p", "-t", target, format});
  }
  void view(const std::string& name, const std::string& of) {
    ASSERT_TRUE(srv.run({"new-session", "-d", "-s", name, "-t", "=" + of}).ok());
  }
  std::string pane0() { return of("=work:0", "#{pane_id}"); }
  // The session's window names, one a line. A window named by tmux follows
  // its pane's program: until the shell has started it may read as "tmux"
  // (the forked server, not yet the shell), so a name is waited for.
  std::string names(const std::string& session) {
    return out({"list-windows", "-t", "=" + session + ":", "-F", "#{window_name}"});
  }
  int windows(const std::string& session) {
    return std::stoi(of("=" + session + ":", "#{session_windows}"));
  }
};

TEST_F(OpsTest, NamedWindowFoundAgainByNameAndKey) {
  std::string folder = srv.dir() / "dir #{pane_id} x";
  ASSERT_TRUE(base::make_dirs(folder, 0755));
  auto w = t.windows().NamedWindow(ctx, pane0(), "ci #1", "k1", folder, {"sleep", "60"});
  ASSERT_TRUE(w) << w.error().text();
  EXPECT_EQ(w->Session, "work");
  EXPECT_EQ(w->Window, 1);
  std::string target = "=work:1";
  EXPECT_EQ(of(target, "#{window_name}"), "ci #1");
  EXPECT_EQ(of(target, "#{@qv-window-key}"), "k1");
  EXPECT_TRUE(eventually([&] { return of(target, "#{pane_current_command}") == "sleep"; }));
  EXPECT_TRUE(eventually([&] { return of(target, "#{pane_current_path}") == folder; }));
  EXPECT_EQ(of("=work:", "#{window_index}"), "0") << "the window opens detached";

  auto again = t.windows().NamedWindow(ctx, pane0(), "ci #1", "k1", folder, {"sleep", "60"});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Window, 1);
  EXPECT_EQ(windows("work"), 2) << "found again, not opened";
  auto other = t.windows().NamedWindow(ctx, pane0(), "ci #1", "k2", folder, {"sleep", "60"});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->Window, 2);
  EXPECT_EQ(windows("work"), 3);
}

TEST_F(OpsTest, NamedWindowFromAViewOpensInItsSession) {
  view("work__ab12", "work");
  // The pane as seen through the view: its session may read as the view.
  std::string pane = of("=work__ab12:", "#{pane_id}");
  auto w = t.windows().NamedWindow(ctx, pane, "job", "k", "", {"sleep", "60"});
  ASSERT_TRUE(w) << w.error().text();
  EXPECT_EQ(w->Session, "work");
  EXPECT_TRUE(eventually([&] { return names("work") == "sh\njob"; })) << names("work");
}

TEST_F(OpsTest, NamedWindowRunsCommandWordsNeverAShellLine) {
  std::string shellMark = srv.dir() / "by-shell", argvMark = srv.dir() / "by-argv";
  ASSERT_TRUE(t.windows().NamedWindow(ctx, pane0(), "one", "k", "", {"touch " + shellMark}));
  ASSERT_TRUE(t.windows().NamedWindow(ctx, pane0(), "two", "k", "", {"touch", argvMark}));
  EXPECT_TRUE(eventually([&] { return base::exists(argvMark); }));
  EXPECT_FALSE(base::exists(shellMark)) << "one word is a program name, not a shell line";
}

TEST_F(OpsTest, NamedWindowRefusals) {
  const std::pair<std::vector<std::string>, std::string> bad[] = {
      {{"x", "name", "cmd"}, "bad window"},      {{"work", "name", "cmd"}, "bad window"},
      {{"%1", "", "cmd"}, "bad window"},         {{"%1", "name", ""}, "bad window"},
      {{"%999", "name", "cmd"}, "no such pane"},
  };
  for (const auto& [args, want] : bad) {
    std::vector<std::string> cmd;
    if (!args[2].empty()) cmd.push_back(args[2]);
    auto r = t.windows().NamedWindow(ctx, args[0], args[1], "k", "", cmd);
    ASSERT_FALSE(r) << args[0];
    EXPECT_EQ(r.error().text(), want) << args[0] << " " << args[1];
  }
  EXPECT_EQ(
      Tmux("", "tmux", true).windows().NamedWindow(ctx, "%1", "n", "k", "", {"c"}).error().text(),
      "no tmux");
  EXPECT_EQ(windows("work"), 1);
}

TEST_F(OpsTest, NewWindowPaneInTheClientsView) {
  view("work__a1b2", "work");
  auto p = t.NewWindowPane(ctx, "work", "a1b2");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->Window, 1);
  EXPECT_TRUE(ValidPaneID(p->Pane));
  EXPECT_EQ(of("=work__a1b2:", "#{pane_id}"), p->Pane) << "the view shows its new window";
  EXPECT_EQ(of("=work:", "#{window_index}"), "0") << "the session keeps its current window";

  // No view for this client: the session's own new window.
  auto q = t.NewWindowPane(ctx, "work", "zz99");
  ASSERT_TRUE(q);
  EXPECT_EQ(of("=work:", "#{pane_id}"), q->Pane);
  EXPECT_FALSE(t.HasSession(ctx, "work__zz99"));

  // A session of the user's that only bears a view's name is not used.
  ASSERT_TRUE(t.CreateSession(ctx, "work__x1"));
  auto r = t.NewWindowPane(ctx, "work", "x1");
  ASSERT_TRUE(r);
  EXPECT_EQ(windows("work__x1"), 1);
  EXPECT_EQ(windows("work"), 4);

  EXPECT_EQ(t.NewWindowPane(ctx, "gone", "").error().text(), "could not open a window in gone");
  EXPECT_EQ(t.NewWindowPane(ctx, "a b", "").error().text(), "invalid session name: a b");
  EXPECT_EQ(Tmux("", "tmux", true).NewWindowPane(ctx, "work", "").error().text(), "no tmux");
}

TEST_F(OpsTest, FirstPane) {
  EXPECT_EQ(t.FirstPane(ctx, "work"), pane0());
  EXPECT_FALSE(t.FirstPane(ctx, "gone"));
  EXPECT_FALSE(t.FirstPane(ctx, "a b"));
  Tmux psmux("tmux", "psmux", false, srv.server());
  EXPECT_EQ(psmux.FirstPane(ctx, "work"), "work:" + pane0());
  auto p = psmux.NewWindowPane(ctx, "work", "a1b2");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->Pane.starts_with("work:%")) << p->Pane;
}

TEST_F(OpsTest, PasteOfALongTextArrives) {
  std::string file = srv.dir() / "pasted";
  auto p = t.NewWindowPane(ctx, "work", "");
  ASSERT_TRUE(p);
  ASSERT_TRUE(srv.run({"respawn-pane", "-k", "-t", p->Pane, "sh", "-c",
                       "stty -echo; exec cat > \"$0\"", file})
                  .ok());
  ASSERT_TRUE(eventually([&] { return of(p->Pane, "#{pane_current_command}") == "cat"; }));
  // Over 64 KB, with what tmux would read as commands or formats.
  std::string text;
  for (int i = 0; text.size() < 70000; ++i)
    text += "line " + std::to_string(i) + " ; #{pane_id} #(touch " + srv.dir() / "pwned" +
            ") $(x) '\"\\ end\n";
  ASSERT_TRUE(t.PasteText(ctx, p->Pane, text));
  EXPECT_TRUE(eventually([&] { return base::read_file(file).value_or("").size() >= text.size(); }));
  EXPECT_EQ(base::read_file(file).value_or(""), text);
  EXPECT_FALSE(base::exists(srv.dir() / "pwned"));
  EXPECT_EQ(out({"list-buffers", "-F", "#{buffer_name}"}), "")
      << "the buffer is deleted after the paste";
}

TEST_F(OpsTest, PasteOfSeveralLinesIsOneBracketedPaste) {
  std::string file = srv.dir() / "raw";
  auto p = t.NewWindowPane(ctx, "work", "");
  ASSERT_TRUE(p);
  // A program that turned bracketed paste on, reading raw bytes.
  ASSERT_TRUE(srv.run({"respawn-pane", "-k", "-t", p->Pane, "sh", "-c",
                       "printf '\\033[?2004h'; stty raw -echo; exec cat > \"$0\"", file})
                  .ok());
  ASSERT_TRUE(eventually([&] { return of(p->Pane, "#{pane_current_command}") == "cat"; }));
  ASSERT_TRUE(t.PasteText(ctx, p->Pane, "one\ntwo\n"));
  EXPECT_TRUE(
      eventually([&] { return base::read_file(file).value_or("").ends_with("\x1b[201~"); }));
  EXPECT_EQ(base::read_file(file).value_or(""), "\x1b[200~one\rtwo\r\x1b[201~");
}

TEST_F(OpsTest, PasteRefusals) {
  EXPECT_EQ(t.PasteText(ctx, "x", "hi").error().text(), "bad pane");
  EXPECT_EQ(t.PasteText(ctx, "work:%1 ", "hi").error().text(), "bad pane");
  auto gone = t.PasteText(ctx, "%999", "hi");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is(kNoSuchPane));
  EXPECT_EQ(out({"list-buffers", "-F", "#{buffer_name}"}), "") << "a failed paste leaves no buffer";
  EXPECT_EQ(Tmux("", "tmux", true).PasteText(ctx, "%1", "hi").error().text(), "no tmux");
}

TEST_F(OpsTest, PaneHistory) {
  std::string pane = pane0();
  ASSERT_TRUE(srv.run({"send-keys", "-t", pane, "-l", "--",
                       "seq 1 300; printf '\\033[31mred\\033[0m\\n'\n"})
                  .ok());
  ASSERT_TRUE(eventually([&] { return std::stoi(of(pane, "#{history_size}")) > 250; }));
  ASSERT_TRUE(eventually([&] {
    return out({"capture-pane", "-p", "-t", pane}).find("red") != std::string::npos;
  }));

  auto h = t.PaneHistory(ctx, "work", pane, 50);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->pane, pane);
  EXPECT_EQ(h->width, 80);
  EXPECT_EQ(h->height, 24);
  EXPECT_FALSE(h->alt);
  EXPECT_FALSE(h->mouse);
  EXPECT_FALSE(h->inMode);
  EXPECT_GT(h->historySize, 250);
  EXPECT_EQ(std::to_string(h->cursorY), of(pane, "#{cursor_y}"));
  EXPECT_EQ(std::count(h->text.begin(), h->text.end(), '\n'), 50 + 24)
      << "50 lines of scrollback and the screen";
  EXPECT_NE(h->text.find("\x1b[31mred"), std::string::npos) << "with its colours";
  EXPECT_EQ(h->String(),
            pane + " 80x24 alt=false mouse=false history=" + std::to_string(h->historySize));

  auto one = t.PaneHistory(ctx, "work", pane, -5);
  ASSERT_TRUE(one);
  EXPECT_EQ(std::count(one->text.begin(), one->text.end(), '\n'), 1 + 24) << "at least one line";
  auto all = t.PaneHistory(ctx, "work", pane, 20000);
  ASSERT_TRUE(all);
  EXPECT_EQ(std::count(all->text.begin(), all->text.end(), '\n'), all->historySize + 24);
  EXPECT_NE(all->text.find("\n1\n2\n3\n"), std::string::npos) << "the whole history";

  // Alternate screen and mouse, as the program in the pane asks.
  ASSERT_TRUE(
      srv.run({"send-keys", "-t", pane, "-l", "--", "printf '\\033[?1049h\\033[?1000h'\n"}).ok());
  ASSERT_TRUE(eventually([&] { return of(pane, "#{alternate_on}") == "1"; }));
  auto alt = t.PaneHistory(ctx, "work", pane, 10);
  ASSERT_TRUE(alt);
  EXPECT_TRUE(alt->alt);
  EXPECT_TRUE(alt->mouse);
  nlohmann::ordered_json j = *alt;
  EXPECT_EQ(j.begin().key(), "pane");
  EXPECT_EQ(j["historySize"], alt->historySize);
}

TEST_F(OpsTest, PaneHistoryRefusals) {
  ASSERT_TRUE(t.CreateSession(ctx, "other"));
  std::string theirs = of("=other:", "#{pane_id}");
  EXPECT_FALSE(t.PaneHistory(ctx, "work", theirs, 10)) << "a pane of another session";
  EXPECT_FALSE(t.PaneHistory(ctx, "work", "other:" + theirs, 10));
  EXPECT_FALSE(t.PaneHistory(ctx, "work", "other:" + pane0(), 10))
      << "a session part naming another session";
  EXPECT_TRUE(t.PaneHistory(ctx, "work", "work:" + pane0(), 10));
  EXPECT_FALSE(t.PaneHistory(ctx, "work", "%999", 10));
  EXPECT_FALSE(t.PaneHistory(ctx, "work", "bad", 10));
  EXPECT_FALSE(t.PaneHistory(ctx, "a b", pane0(), 10));
}

TEST(HistoryState, Parse) {
  auto h = parseHistoryState("80 24 1 0 1 50 3 7");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->width, 80);
  EXPECT_TRUE(h->alt);
  EXPECT_FALSE(h->mouse);
  EXPECT_TRUE(h->inMode);
  EXPECT_EQ(h->historySize, 50);
  EXPECT_EQ(h->cursorX, 3);
  EXPECT_EQ(h->cursorY, 7);
  for (const char* bad :
       {"80 24 1 0 1 50 3", "80 24 1 0 1 50 3 7 9", "80 24 x 0 1 50 3 7", "", "80 24 1 0 1 5e 3 7"})
    EXPECT_FALSE(parseHistoryState(bad)) << bad;
  EXPECT_TRUE(hasLine("%1\n %2 \n", "%2"));
  EXPECT_FALSE(hasLine("%12\n", "%1"));
}

TEST_F(OpsTest, UIModeOfAView) {
  view("work__a1b2", "work");
  auto opt = [&](const std::string& s, const std::string& name) {
    return out({"show-options", "-t", "=" + s + ":", "-v", name});
  };
  ASSERT_TRUE(t.SetUIMode(ctx, "work", "a1b2", true));
  EXPECT_EQ(opt("work__a1b2", "status"), "off");
  EXPECT_EQ(opt("work__a1b2", "mouse"), "on");
  // The desktop of another machine learns each layout from the title.
  EXPECT_EQ(opt("work__a1b2", "set-titles"), "on");
  EXPECT_EQ(opt("work__a1b2", "set-titles-string"), base::kLayoutTitle);
  EXPECT_EQ(opt("work", "status"), "") << "the session keeps its look";
  ASSERT_TRUE(t.SetUIMode(ctx, "work", "a1b2", false));
  EXPECT_EQ(opt("work__a1b2", "status"), "") << "back to the defaults";
  EXPECT_EQ(opt("work__a1b2", "mouse"), "");
  EXPECT_EQ(opt("work__a1b2", "set-titles"), "");
  EXPECT_EQ(opt("work__a1b2", "set-titles-string"), "");

  EXPECT_FALSE(t.SetUIMode(ctx, "work", "zz99", true)) << "no view yet";
  EXPECT_FALSE(t.SetUIMode(ctx, "work", "", true));
  EXPECT_FALSE(t.SetUIMode(ctx, "work", "A!", true));
  EXPECT_FALSE(t.SetUIMode(ctx, "a b", "a1b2", true));
  ASSERT_TRUE(t.CreateSession(ctx, "work__x1"));
  EXPECT_FALSE(t.SetUIMode(ctx, "work", "x1", true)) << "a session of the user's is no view";
  EXPECT_EQ(opt("work__x1", "status"), "");
  EXPECT_FALSE(Tmux("tmux", "psmux", false, srv.server()).SetUIMode(ctx, "work", "a1b2", true));
}

class PaneActionTest : public OpsTest {
 protected:
  std::vector<std::string> ids;  // window 0: panes 0 and 1; window 1: pane 0
  void SetUp() override {
    OpsTest::SetUp();
    ASSERT_TRUE(srv.run({"split-window", "-t", "=work:0"}).ok());
    ASSERT_TRUE(srv.run({"new-window", "-t", "=work:"}).ok());
    view("work__a1b2", "work");
    ASSERT_TRUE(srv.run({"select-window", "-t", "=work__a1b2:1"}).ok());
    ids = lines(out({"list-panes", "-s", "-t", "=work:", "-F", "#{pane_id}"}));
    ASSERT_EQ(ids.size(), 3u);
  }
  std::string zoomed() { return of("=work:0", "#{window_zoomed_flag}"); }
};

TEST_F(PaneActionTest, SelectByIndexesFollowsTheClientsView) {
  ASSERT_TRUE(srv.run({"select-pane", "-t", ids[0]}).ok());
  auto r = t.RunPane(ctx, "work", "select-pane", "0.1", "a1b2");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->ID, ids[1]);
  EXPECT_EQ(r->Window, 0);
  EXPECT_EQ(r->Pane, 1);
  EXPECT_FALSE(r->Zoomed);
  EXPECT_FALSE(r->Unknown);
  EXPECT_EQ(of(ids[1], "#{pane_active}"), "1");
  EXPECT_EQ(of("=work__a1b2:", "#{window_index}"), "0")
      << "the client's view moved to the pane's window";
  nlohmann::ordered_json j = *r;
  EXPECT_EQ(j.dump(), R"({"id":")" + ids[1] + R"(","window":0,"pane":1,"zoomed":false})");
}

TEST_F(PaneActionTest, ZoomAndUnzoomByTarget) {
  auto z = t.RunPane(ctx, "work", "zoom-pane", ids[1], "");
  ASSERT_TRUE(z);
  EXPECT_TRUE(z->Zoomed);
  EXPECT_EQ(zoomed(), "1");
  auto again = t.RunPane(ctx, "work", "zoom-pane", ids[1], "");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Zoomed) << "a zoomed window stays zoomed";
  EXPECT_EQ(zoomed(), "1");

  auto other = t.RunPane(ctx, "work", "unzoom", "0.0", "");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->Zoomed);
  EXPECT_EQ(zoomed(), "1") << "unzoom of a pane the window is not zoomed on changes nothing";
  auto un = t.RunPane(ctx, "work", "unzoom", ids[1], "");
  ASSERT_TRUE(un);
  EXPECT_FALSE(un->Zoomed);
  EXPECT_EQ(zoomed(), "0");
  auto plain = t.RunPane(ctx, "work", "unzoom", ids[1], "");
  ASSERT_TRUE(plain);
  EXPECT_EQ(zoomed(), "0");
}

TEST_F(PaneActionTest, Refusals) {
  EXPECT_EQ(t.RunPane(ctx, "work", "zoom", ids[0], "").error().text(), "not a pane action");
  for (const std::string& target : std::vector<std::string>{"%999", "9.9", "other:" + ids[0]}) {
    auto r = t.RunPane(ctx, "work", "select-pane", target, "");
    ASSERT_FALSE(r) << target;
    EXPECT_TRUE(r.error().is(kNoSuchPane)) << target;
  }
  auto unknown = t.RunPane(ctx, "a b", "select-pane", ids[0], "");
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->Unknown);
  EXPECT_EQ(unknown->ID, "");
}

TEST(FindPane, Targets) {
  std::vector<PaneRow> rows(3);
  rows[0].Window = 0, rows[0].Index = 0, rows[0].ID = "work:%3";
  rows[1].Window = 2, rows[1].Index = 0, rows[1].ID = "work:%5";
  rows[2].Window = 2, rows[2].Index = 1, rows[2].ID = "%7";
  EXPECT_EQ(findPane(rows, "2.0")->ID, "work:%5");
  EXPECT_EQ(findPane(rows, "%5")->ID, "work:%5") << "a bare id finds a qualified row";
  EXPECT_EQ(findPane(rows, "work:%5")->ID, "work:%5");
  EXPECT_FALSE(findPane(rows, "other:%5"));
  EXPECT_FALSE(findPane(rows, "work:%7")) << "a qualified target matches only an equal id";
  EXPECT_EQ(findPane(rows, "2.1")->ID, "%7");
  EXPECT_EQ(findPane(rows, "x")->ID, "work:%3") << "unreadable indexes count as 0";
  EXPECT_FALSE(findPane(rows, "3.0"));
}

TEST_F(OpsTest, ClosePreviewNamesTheRunningPrograms) {
  ASSERT_TRUE(srv.run({"set-option", "-g", "remain-on-exit", "on"}).ok());
  ASSERT_TRUE(srv.run({"split-window", "-t", "=work:0", "sleep", "60"}).ok());
  ASSERT_TRUE(srv.run({"split-window", "-t", "=work:0", "true"}).ok());
  ASSERT_TRUE(srv.run({"new-window", "-t", "=work:", "-n", "agent|x", "sleep", "61"}).ok());
  ASSERT_TRUE(srv.run({"new-window", "-t", "=work:", "-n", "shells"}).ok());
  std::optional<SessionPanes> p;
  // The two shells must be at their prompt: a login shell first runs its
  // profile's programs, which a preview rightly names.
  ASSERT_TRUE(eventually([&] {
    p = t.Panes(ctx, "work");
    return p && p->Panes.size() == 5 && p->Panes[1].Proc == "sleep" && p->Panes[2].Dead &&
           p->Panes[3].Proc == "sleep" && p->Panes[0].Command.empty() &&
           p->Panes[4].Command.empty();
  }));
  EXPECT_TRUE(p->Processes) << "the tmux driver keeps views";
  EXPECT_EQ(p->Panes[1].Command, "sleep");
  EXPECT_EQ(p->Panes[0].Command, "") << "a shell runs nothing";
  EXPECT_EQ(p->Panes[3].WindowName, "agent|x");
  EXPECT_TRUE(p->Panes[3].Window.starts_with("@"));

  std::map<std::string, AgentState> states = {{p->Panes[3].ID, {"claude", "working"}}};
  auto pv = Preview("work", p->Panes, p->Processes, &states);
  ASSERT_EQ(pv.Windows.size(), 3u);
  EXPECT_EQ(pv.Windows[0].Panes, 3) << "the dead pane counts";
  ASSERT_EQ(pv.Windows[0].Running.size(), 1u) << "but never runs";
  EXPECT_EQ(pv.Windows[0].Running[0].Pane, p->Panes[1].ID);
  EXPECT_EQ(pv.Windows[0].Running[0].Command, "sleep");
  EXPECT_EQ(pv.Windows[0].Running[0].Agent, "");
  ASSERT_EQ(pv.Windows[1].Running.size(), 1u);
  const auto& agent = pv.Windows[1].Running[0];
  EXPECT_EQ(agent.Command, "claude");
  EXPECT_EQ(agent.Icon, "claude");
  EXPECT_EQ(agent.Agent, "claude");
  EXPECT_EQ(agent.State, "working");
  nlohmann::ordered_json j = pv;
  EXPECT_EQ(j["windows"][2].dump(), R"({"id":")" + pv.Windows[2].ID +
                                        R"(","index":2,"name":"shells","panes":1,"running":[]})");
  EXPECT_EQ(j["windows"][1]["running"][0].dump(),
            R"({"pane":")" + agent.Pane +
                R"(","command":"claude","icon":"claude","agent":"claude",)"
                R"("state":"working"})");
  EXPECT_EQ(nlohmann::ordered_json(Preview("gone", {}, false, nullptr)).dump(),
            R"({"session":"gone","processes":false,"clients":0,"windows":[]})");
  EXPECT_FALSE(t.Panes(ctx, "gone"));
  EXPECT_FALSE(t.Panes(ctx, "a b"));
}

TEST_F(OpsTest, ClosingAWindowAndASessionWithItsViews) {
  ASSERT_TRUE(srv.run({"new-window", "-t", "=work:", "-n", "second"}).ok());
  ASSERT_TRUE(t.CreateSession(ctx, "other"));
  std::string mine = of("=work:1", "#{window_id}"), theirs = of("=other:", "#{window_id}");
  for (const std::string& bad :
       std::vector<std::string>{theirs, mine.substr(1), "@1234567890", "@x", ""}) {
    auto r = t.KillWindow(ctx, "work", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().is(kNoSuchWindow)) << bad;
  }
  EXPECT_TRUE(t.KillWindow(ctx, "a b", mine).error().is(kNoSuchWindow));
  EXPECT_EQ(windows("other"), 1);
  ASSERT_TRUE(t.KillWindow(ctx, "work", mine));
  EXPECT_TRUE(eventually([&] { return names("work") == "sh"; })) << names("work");
  EXPECT_TRUE(t.KillWindow(ctx, "work", mine).error().is(kNoSuchWindow)) << "closed already";

  view("work__a1b2", "work");
  ASSERT_TRUE(t.KillSession(ctx, "work"));
  EXPECT_EQ(out({"list-sessions", "-F", "#{session_name}"}), "other");
}

TEST(ClosePanes, Parse) {
  std::string sep(kSep);
  auto p = parsePanes("@1" + sep + "0" + sep + "%1" + sep + "bash" + sep + "/dev/pts/1" + sep +
                      "0" + sep + "a" + sep + "b\n@1" + sep + "x" + sep + "%2" + sep + "vim" + sep +
                      "" + sep + "1" + sep + "a\n@2\n");
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].WindowName, "a" + sep + "b");
  EXPECT_EQ(p[0].Command, "");
  EXPECT_EQ(p[1].WindowIndex, 0);
  EXPECT_TRUE(p[1].Dead);
  EXPECT_EQ(p[1].Command, "") << "a dead pane runs nothing";
  EXPECT_EQ(p[2].Window, "@2");
  EXPECT_EQ(p[2].ID, "");
  EXPECT_TRUE(containsLine("@1\n @2 \n", "@2"));
  EXPECT_FALSE(containsLine("@12\n", "@1"));
}

TEST_F(OpsTest, AllWindowsInOneListing) {
  ASSERT_TRUE(t.CreateSession(ctx, "other"));
  ASSERT_TRUE(srv.run({"new-window", "-t", "=other:", "-n", "two|x"}).ok());
  ASSERT_TRUE(t.CreateSession(ctx, "unlisted"));
  view("work__a1b2", "work");
  auto all = AllWindows(ctx, t, t.ListSessions(ctx));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all["work"].size(), 1u);
  ASSERT_EQ(all["other"].size(), 2u);
  EXPECT_EQ(all["other"][1].name, "two|x");
  EXPECT_TRUE(all["other"][1].id.starts_with("@"));
  std::vector<SessionInfo> some(1);
  some[0].name = "other";
  auto one = AllWindows(ctx, t, some);
  EXPECT_EQ(one.size(), 1u) << "only the sessions asked for; views never";
  EXPECT_TRUE(AllWindows(ctx, t, {}).empty());
}

TEST_F(OpsTest, AllWindowsSessionBySessionUpToTheLimit) {
  Tmux plain("tmux", "tmux", false, srv.server());
  for (int i = 0; i < 19; ++i) ASSERT_TRUE(plain.CreateSession(ctx, "s" + std::to_string(100 + i)));
  auto listed = plain.ListSessions(ctx);
  ASSERT_EQ(listed.size(), 20u);
  auto all = AllWindows(ctx, plain, listed, 16);
  ASSERT_EQ(all.size(), 16u);
  EXPECT_TRUE(all.contains(listed[15].name));
  EXPECT_FALSE(all.contains(listed[16].name));
}

TEST(AllWindows, ParseOneRunListing) {
  std::string sep(kSep);
  auto w = parseAllWindows("b" + sep + "0" + sep + "80" + sep + "1\n" + "a" + sep + "3\n" + sep +
                           "9\nnosep\nb" + sep + "1\n");
  ASSERT_EQ(w.size(), 2u);
  ASSERT_EQ(w["b"].size(), 2u);
  EXPECT_EQ(w["b"][0].width, 80);
  EXPECT_TRUE(w["b"][0].active);
  EXPECT_EQ(w["b"][1].index, 1);
  EXPECT_EQ(w["a"][0].index, 3);
}

TEST_F(OpsTest, Capabilities) {
  EXPECT_TRUE(As<PaneTargeter>(t));
  EXPECT_TRUE(As<Closer>(t));
  EXPECT_TRUE(As<Viewer>(t));
  EXPECT_TRUE(As<WindowMaker>(t));
}

}  // namespace
}  // namespace qv::mux
