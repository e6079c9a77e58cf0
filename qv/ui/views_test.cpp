/*
 * Checks the shared helpers and the views by comparing the texts, ids and colour numbers they
 * return with literal values. The first tests call helpers on hand-made agents; the rest use a
 * fixture that fills one App with a small snapshot, builds a view through its factory function and
 * reads its rows or sends it keys. Views take their data from the app at each call, so a test
 * changes app.snap and asks again. Key tests look at what the app holds afterwards: its flash
 * text, mode, label, folds and view stack.
 */
#include "qv/ui/views.h"

#include <gtest/gtest.h>

#include "base/agents/kinds.h"
#include "qv/ui/ci.h"
#include "qv/ui/draw.h"

namespace qv::ui {
namespace {

using Cells = std::vector<std::string>;

// Fields not set here keep the defaults of AgentPane, so a test that needs times, a source or
// orchestration data sets them on the result.
AgentPane agent(std::string id, std::string session, int64_t window, std::string state,
                std::string agentName = "claude") {
  AgentPane p;
  p.id = std::move(id);
  p.session = std::move(session);
  p.window = window;
  p.state = std::move(state);
  p.agent = std::move(agentName);
  return p;
}

// The values are filled in by position, so the order here must follow that of OrchInfo.
OrchInfo orch(std::string run, std::string role, std::string parent, std::string name,
              bool done = false) {
  return {std::move(run), std::move(role), std::move(parent), std::move(name), done, false, "", ""};
}

// Units are cut, not rounded: 61 s reads 1m and 47 h 59 min reads 47h, with days starting at 48 h.
// A time of 0 means none and gives an empty text, while one 5 s ahead of now is held at 0s.
TEST(Ago, ShortTruncatedTimes) {
  const int64_t now = 1'000'000'000'000;
  struct {
    int64_t at;
    std::string out;
  } cases[] = {
      {0, ""},
      {now - 59'000, "59s"},
      {now - 61'000, "1m"},
      {now + 5'000, "0s"},
      {now - (47 * 3600 + 59 * 60) * 1000LL, "47h"},
      {now - 48 * 3600 * 1000LL, "2d"},
  };
  for (const auto& c : cases) EXPECT_EQ(ago(c.at, now), c.out);
}

// Counts of 0 are left out of the text. Any idle agents leave the colour at 51, working ones raise
// it to 116, and the mix with waiting, error and delegated gives 214. A null session is valid
// input and yields the defaults of Summary.
TEST(AgentSummary, CountsInOrderAndColour) {
  AgentSession a;
  a.working = 2;
  a.idle = 1;
  EXPECT_EQ(agentSummary(&a).text, "2 working, 1 idle");
  EXPECT_EQ(agentSummary(&a).colour, 116);
  AgentSession b;
  b.idle = 3;
  EXPECT_EQ(agentSummary(&b).text, "3 idle");
  EXPECT_EQ(agentSummary(&b).colour, 51);
  AgentSession c;
  c.waiting = 2;
  c.error = 1;
  c.delegated = 1;
  EXPECT_EQ(agentSummary(&c).text, "2 waiting, 1 error, 1 delegated");
  EXPECT_EQ(agentSummary(&c).colour, 214);
  EXPECT_EQ(agentSummary(nullptr).text, "");
  EXPECT_EQ(agentSummary(nullptr).colour, 51);
}

TEST(OrchLabel, CoordinatorNameRoleDone) {
  EXPECT_EQ(orchLabel(std::nullopt), "");
  // A coordinator shows its run and drops both its name and the done mark; other roles show the
  // name, or the role when the name is empty.
  EXPECT_EQ(orchLabel(orch("r1", "coordinator", "", "boss", true)), "coordinator r1");
  EXPECT_EQ(orchLabel(orch("r1", "tester", "%1", "")), "tester");
  EXPECT_EQ(orchLabel(orch("r1", "tester", "%1", "w1", true)), "w1 ✓");
}

TEST(TurnAge, TurnOrState) {
  const int64_t now = 10'000'000;
  AgentPane p = agent("%1", "s", 0, "working");
  p.since = now - 30'000;
  EXPECT_EQ(turnAge(&p, now), "30s");
  // Once a turn start is set it wins over since: the age goes from 30s to 90 minutes, cut to 1h.
  p.turnStartedAt = now - 90 * 60'000;
  EXPECT_EQ(turnAge(&p, now), "1h");
  EXPECT_EQ(turnAge(nullptr, now), "");
  // A state whose source is "report" is marked as such in the text.
  p.source = "report";
  p.state = "waiting";
  EXPECT_EQ(agentState(p), "waiting (reported)");
}

class Views : public ::testing::Test {
 protected:
  // Agents %5 and %6 are in the agent list for window main:0 but not in the pane list, so a pane
  // view of main has three rows while the window's agents text names three agents. Their order,
  // idle then waiting then working, matters: several tests depend on which one comes first, and
  // one replaces the agent at index 1.
  void SetUp() override {
    app.shared = "main";
    app.snap.version.slug = "box1";
    app.snap.version.hostname = "box1-host";
    app.snap.sessions = {{"main", 2, 1, 0, "shell", "bash", 0}, {"work", 1, 0, 1, "", "vim", 2}};
    app.snap.windows["main"] = {{0, "@1", "edit", true, 2, "vim", "o/r"},
                                {1, "@2", "logs", false, 1, "tail", ""}};
    app.snap.windows["work"] = {{0, "@3", "w", false, 1, "claude", ""}};
    app.snap.panes["main"] = {{0, "@1", "edit", 0, "%1", true, "vim"},
                              {0, "@1", "edit", 1, "%2", false, "claude"},
                              {1, "@2", "logs", 0, "%3", false, "tail"}};
    app.snap.agents.panes = {agent("%2", "main", 0, "idle"), agent("%5", "main", 0, "waiting"),
                             agent("%6", "main", 0, "working")};
  }
  // Works on the app as it stands at the call, so calling it again after a change to the snapshot
  // gives the new rows.
  std::vector<Row> rowsOf(std::shared_ptr<View> v) { return v->rows(app); }
  App app;
};

TEST_F(Views, SessionsMarkTheSharedOneAndLeaveZerosEmpty) {
  auto rows = rowsOf(makeSessionsView());
  ASSERT_EQ(rows.size(), 2u);
  // The star comes from app.shared being "main". Its creation time and last count are 0, which
  // print as empty cells and not as "0" or an age since the epoch.
  EXPECT_EQ(rows[0].cells, (Cells{"main *", "2", "", "", "1", "", "shell"}));
  EXPECT_EQ(rows[1].cells[0], "work");
  EXPECT_EQ(rows[1].cells[2], "2");
  EXPECT_FALSE(rows[1].cells[5].empty());  // created 1 s after the epoch: an age
}

// The new window's question names the agents the share starts, no other.
TEST_F(Views, ANewWindowAsksForAnAgentTheShareStarts) {
  app.push(makeWindowsView("main"));
  ASSERT_TRUE(app.top().v->key(app, "n", nullptr));
  EXPECT_EQ(app.mode, modePrompt);
  EXPECT_EQ(app.label, "New window: agent (blank for a shell, or claude, codex, gemini)");
  // Compares two booleans, so it checks both ways: a kind with launch set must be named in the
  // label, and one without it must not be.
  for (const auto* k : base::agents::kinds())
    EXPECT_EQ(app.label.find(std::string(k->id)) != std::string::npos, k->launch) << k->id;
}

TEST_F(Views, WindowsLeadPaneIsTheMostUrgentFirstListed) {
  auto rows = rowsOf(makeWindowsView("main"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "@1");
  EXPECT_EQ(rows[0].cells[1], "edit *");
  // The waiting agent leads although an idle one is listed before it. Window 1 has no agents and
  // keeps the plain 51.
  EXPECT_EQ(rows[0].cells[5], "waiting");
  EXPECT_EQ(rows[0].color, 214);
  EXPECT_EQ(rows[1].color, 51);
  app.snap.agents.panes = {agent("%7", "main", 0, "working"), agent("%8", "main", 0, "working")};
  EXPECT_EQ(rowsOf(makeWindowsView("main"))[0].cells[4], "claude");
  // Both agents are equally urgent, so the first listed keeps the lead and changing the second to
  // codex alters nothing.
  app.snap.agents.panes[1].agent = "codex";
  EXPECT_EQ(rowsOf(makeWindowsView("main"))[0].cells[4], "claude");
  // A session missing from the snapshot gives no rows and no error.
  EXPECT_TRUE(rowsOf(makeWindowsView("gone")).empty());
}

TEST_F(Views, WindowsShowTheCiMarkOfTheBranch) {
  CiCheckout c{"ok", "o/r", "main", "https://github.com/o/r/actions", {}};
  CiRun r;
  r.workflow = "build";
  r.branch = "main";
  r.status = "completed";
  r.conclusion = "failure";
  c.runs = {r};
  // CI data is stored by session and window index, so this entry belongs to main:0. The run is on
  // the checkout's own branch, and its failure gives the cross before the workflow name.
  app.snap.ci[ciKey("main", 0)] = c;
  EXPECT_EQ(rowsOf(makeWindowsView("main"))[0].cells[7], "✗ build");
}

TEST_F(Views, PanesOfASessionOrOfOneWindow) {
  // An empty window id means the whole session; an id such as @1 keeps that window's panes only.
  // The window name is used for the scope text, star included.
  auto all = rowsOf(makePanesView("main", "", ""));
  EXPECT_EQ(all.size(), 3u);
  auto one = makePanesView("main", "@1", "edit *");
  EXPECT_EQ(one->scope(), "main:edit *");
  auto rows = rowsOf(one);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].cells, (Cells{"%2", "0 edit", "claude", "claude", "idle", "", "", ""}));
  EXPECT_EQ(rows[0].color, 51);
}

TEST_F(Views, AgentsByUrgency) {
  app.snap.agents.panes = {agent("a", "s", 0, "idle"), agent("b", "s", 0, "waiting"),
                           agent("c", "s", 0, "working"), agent("d", "s", 0, "error")};
  std::vector<std::string> ids;
  for (auto& r : rowsOf(makeAgentsView())) ids.push_back(r.id);
  // The order is waiting, error, working, idle, whatever the order in the snapshot.
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "d", "c", "a"}));
}

TEST_F(Views, OrchestrationTrees) {
  auto coord = agent("%1", "s", 0, "working");
  // The parent %9 is not in the snapshot, nor is %gone below. Such agents are not dropped: they
  // become roots of their run, so w2 stands beside the coordinator while w1 hangs under it.
  coord.orch = orch("r-b", "coordinator", "%9", "boss");
  auto w1 = agent("%2", "s", 1, "idle");
  w1.orch = orch("r-b", "worker", "%1", "w1", true);
  auto w2 = agent("%3", "s", 2, "working");
  w2.orch = orch("r-b", "worker", "%gone", "w2");
  auto other = agent("%4", "s", 3, "idle");
  other.orch = orch("r-a", "worker", "", "solo");
  app.snap.agents.panes = {coord, w1, w2, other};
  auto rows = rowsOf(makeOrchView());
  std::vector<std::string> names;
  for (auto& r : rows) names.push_back(r.cells[0]);
  // Runs are sorted by name, so r-a comes first although its only agent is listed last.
  EXPECT_EQ(names, (std::vector<std::string>{"▾ r-a", " └─ ● solo", "▾ r-b", " ├─ ▾ coordinator",
                                             " │  └─ ● w1 ✓", " └─ ● w2"}));
  EXPECT_EQ(rows[2].cells[3], "2 working");
  EXPECT_EQ(rows[2].cells[6], "3 panes");
  EXPECT_EQ(rows[4].color, 245);  // done and idle
  // "h" on a root moves to its run; "enter" on a run folds it.
  app.push(makeOrchView());
  ASSERT_TRUE(treeKey(app, "h", rows[5]));
  EXPECT_EQ(app.top().sel, "run:r-b");
  app.top().v->key(app, "enter", &rows[2]);
  // The fold is kept in the app and not in the view, so a newly built view shows it: r-a, solo and
  // the closed r-b.
  EXPECT_EQ(rowsOf(makeOrchView()).size(), 3u);
}

TEST_F(Views, MachinesAndRemoteViews) {
  Machine here{"box1", "", "box1-host", true, 0, "Debian", "1.0", "tmux", {}, {}};
  Machine far{"box2", "far", "", true, 0, "Windows", "1.0", "psmux", {}, {}};
  // 250 of 1000 gives the 25% expected below, and a cpu of 12.4 prints as 12%.
  far.latest.memTotal = 1000;
  far.latest.memUsed = 250;
  far.latest.cpu = 12.4;
  RemoteSession rs{"dev", 2, 1, RemoteAgents{"waiting", 0, 2, 1}, {}};
  rs.windowList = {{"a", 0, true, "vim", {{"%1", "claude", "idle"}, {"%2", "codex", "working"}}}};
  far.sessions = {rs, RemoteSession{"dev", 1, 0, std::nullopt, {{"b", 1, false, "sh", {}}}}};
  Machine gone{"box3", "gone", "", false, 0, "", "", "", {}, {}};
  // The memory total is set so that the empty memory cell below comes from the machine being
  // offline, not from missing figures.
  gone.latest.memTotal = 5;
  app.snap.machines = {far, here, gone};
  auto rows = rowsOf(makeMachinesView());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].cells, (Cells{"far", "box2", "online", "Windows", "1.0", "12%", "25%", "2",
                                  "0 working, 2 waiting"}));
  EXPECT_EQ(rows[0].color, 214);
  EXPECT_EQ(rows[1].cells[0], "box1-host (here)");
  EXPECT_EQ(rows[1].cells[5], "");  // no metrics
  EXPECT_EQ(rows[2].color, 245);
  EXPECT_EQ(rows[2].cells[6], "");
  auto sess = rowsOf(makeRemoteSessionsView("box2", "far"));
  ASSERT_EQ(sess.size(), 2u);
  // Zero counts are left out here, while the machines view above writes "0 working" for the same
  // session.
  EXPECT_EQ(sess[0].cells[3], "2 waiting, 1 idle");
  EXPECT_EQ(sess[0].color, 214);
  EXPECT_EQ(sess[1].color, 51);
  auto wins = rowsOf(makeRemoteWindowsView("box2", "far", "dev"));
  ASSERT_EQ(wins.size(), 2u);  // both sessions named dev
  EXPECT_EQ(wins[0].cells, (Cells{"0", "a *", "vim", "claude idle, codex working"}));
  // The first agent is idle, so the working codex after it sets the colour.
  EXPECT_EQ(wins[0].color, 116);
  EXPECT_TRUE(rowsOf(makeRemoteSessionsView("nope", "x")).empty());
  // "enter" on this machine opens the local sessions view.
  app.setRoot(makeMachinesView());
  app.top().v->key(app, "enter", &rows[1]);
  EXPECT_EQ(app.top().v->title(), "Sessions");
  EXPECT_EQ(app.top().v->scope(), "this machine");
}

TEST_F(Views, UsageRowsColoursAndGuard) {
  UsageAgent claude{"claude", "ok", "max", {}, std::string("me@x")};
  // The values sit next to the colour steps: 94.9 is still 214, 95 is 203 and 79 is 51. The three
  // windows and one row for each of the two agents without any make five rows.
  claude.windows = {
      {"5h", "", "", 300, 94.9, 0}, {"7d", "weekly", "", 10080, 95, 0}, {"x", "", "", 90, 79, 0}};
  UsageAgent codex{"codex", "no data", "plus", {}, std::nullopt};
  UsageAgent other{"pi", "ok", "", {}, std::nullopt};
  app.snap.usage = {{claude, codex, other}, false, {{"claude", "ok", ""}, {"codex", "stop", "x"}}};
  auto rows = rowsOf(makeUsageView());
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].color, 214);
  EXPECT_EQ(rows[1].color, 203);
  EXPECT_EQ(rows[2].color, 51);
  // With no label of its own, the window is named from its length of 300 minutes.
  EXPECT_EQ(rows[0].cells[3], "5 hours");
  EXPECT_EQ(rows[0].cells[2], "me@x");
  EXPECT_EQ(rows[0].cells[7], "off");
  EXPECT_EQ(rows[3].cells, (Cells{"codex", "plus", "", "no data", "", "", "", "off"}));
  EXPECT_EQ(rows[3].color, 245);
  // The guard has no entry for this agent, so its cell is empty even while the others read "off".
  EXPECT_EQ(rows[4].cells[7], "");
  app.snap.usage.guardOn = true;
  // The stored verdict was there all along; switching the guard on makes it visible.
  EXPECT_EQ(rowsOf(makeUsageView())[3].cells[7], "stop");
}

TEST_F(Views, TopSeries) {
  app.snap.metrics.cpus = 4;
  app.snap.metrics.memTotal = 0;
  for (int i = 0; i < 70; ++i) {
    Sample s;
    // Only the last of the 70 samples is high, which shows that NOW and the colour follow the
    // newest one.
    s.cpu = i == 69 ? 91 : 1;
    s.load1 = 100;
    s.memUsed = 5;
    app.snap.metrics.samples.push_back(s);
  }
  auto rows = rowsOf(makeTopView());
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0].cells[1], "91%");
  EXPECT_EQ(rows[0].color, 203);
  EXPECT_EQ(rows[1].cells[0], "Load (4 cores)");
  // A load of 100 stays 51, because this series has no ceiling of 100.
  EXPECT_EQ(rows[1].color, 51);
  EXPECT_EQ(rows[2].cells[1], "0%");  // a total of 0: zeros, no division
  // The trend is at most 60 cells wide, so 70 samples fill it and 3 samples take 3 cells.
  EXPECT_EQ(textCells(rows[0].cells[4]), 60);
  app.snap.metrics.samples.resize(3);
  EXPECT_EQ(textCells(rowsOf(makeTopView())[0].cells[4]), 3);
  app.snap.metrics.samples.clear();
  EXPECT_TRUE(rowsOf(makeTopView()).empty());
}

TEST_F(Views, NodesTree) {
  auto rows = rowsOf(makeNodesView());
  // No machines answer: this machine alone, from the version answer.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, "m:box1");
  EXPECT_EQ(rows[0].cells[0], "▾ box1-host (here)");
  EXPECT_EQ(rows[1].cells[0], " ├─ ▸ main");
  EXPECT_EQ(rows[1].cells[1], "1 attached");
  EXPECT_EQ(rows[2].cells[0], " └─ ▸ work");
  // Sessions start closed without an entry in app.folded, while the machine starts open; an
  // explicit false opens a session. The rows are then the machine, main with two windows, and work
  // with one.
  app.folded["s:box1/main"] = false;
  app.folded["s:box1/work"] = false;
  rows = rowsOf(makeNodesView());
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[2].cells[0], " │  ├─ ● 0 edit");
  EXPECT_EQ(rows[2].cells[1], "claude idle, claude waiting, claude working");
  EXPECT_EQ(rows[2].color, 214);  // the first pane above idle sets the colour
  // Work is the last session, so its window is indented with blanks where main's windows have a
  // bar.
  EXPECT_EQ(rows[5].cells[0], "    └─ ● 0 w");
  // Other machines: online before offline, then by name.
  Machine beta{"b", "beta", "", true, 0, "", "", "", {}, {}};
  Machine alpha{"a", "Alpha", "", true, 0, "", "", "", {}, {}};
  Machine off{"0", "aaa", "", false, 0, "", "", "", {}, {}};
  app.snap.machines = {off, beta, alpha};
  std::vector<std::string> ids;
  for (auto& r : rowsOf(makeNodesView()))
    if (r.id.starts_with("m:")) ids.push_back(r.id);
  // This machine comes first though the list does not hold it. The offline one goes last although
  // its name, aaa, would sort before the others.
  EXPECT_EQ(ids, (std::vector<std::string>{"m:box1", "m:a", "m:b", "m:0"}));
}

TEST_F(Views, NodesKeys) {
  app.setRoot(makeNodesView());
  // The slug in the id decides: box2 is not this machine, so the key is refused with a message,
  // yet still counts as handled. An empty slug, as in the next row, stands for this machine.
  Row far{"w:box2/dev/1", {}, 0, "s:box2/dev"};
  EXPECT_TRUE(app.top().v->key(app, "c", &far));
  EXPECT_EQ(app.flash, "another machine's CI is read on that machine (qv ui there)");
  EXPECT_TRUE(app.bad);
  Row local{"w:/main/0", {}, 0, "s:/main"};
  EXPECT_TRUE(app.top().v->key(app, "c", &local));
  EXPECT_EQ(app.flash, "no CI here");
  Row machine{"m:box1", {}, 0, "", false, true};
  EXPECT_TRUE(app.top().v->key(app, "a", &machine));
  EXPECT_TRUE(app.top().v->key(app, "enter", &machine));
  EXPECT_TRUE(app.folded.empty());  // no kids: nothing folds
  Row session{"s:box1/main", {}, 0, "m:box1"};
  // On a session row "c" is not taken, unlike on window rows where even a refusal returns true.
  EXPECT_FALSE(app.top().v->key(app, "c", &session));
}

TEST_F(Views, CiViewEmptyLine) {
  auto rows = rowsOf(makeCiView());
  ASSERT_EQ(rows.size(), 1u);
  // With no CI data the view gives one row that fills all eight columns. Its empty id stands for
  // no run, so "enter" has nothing to open and is not taken.
  EXPECT_EQ(rows[0].id, "");
  EXPECT_EQ(rows[0].cells.size(), 8u);
  app.push(makeCiView());
  EXPECT_FALSE(app.top().v->key(app, "enter", &rows[0]));
}

TEST_F(Views, AdoptTargetsAndRefusals) {
  auto worker = agent("%5", "main", 0, "waiting");
  worker.orch = orch("r1", "worker", "%6", "w");
  app.snap.agents.panes[1] = worker;
  app.snap.elsewhere = {{"box2", "", true, {agent("%1", "dev", 3, "idle")}}};
  Row w{"w:box1/main/0"};
  auto t = nodesPaneTarget(app, w);
  ASSERT_TRUE(t);
  // The first agent listed in the window is the target, not the most urgent one: %2 is idle and %5
  // is waiting.
  EXPECT_EQ(t->id, "%2");
  Row emptySlug{"w:/main/0"};
  EXPECT_EQ(nodesPaneTarget(app, emptySlug)->id, "%2");
  Row far{"w:box2/dev/3"};
  t = nodesPaneTarget(app, far);
  ASSERT_TRUE(t);
  // An agent on another machine gets the slug before its pane id, since pane ids such as %1 can
  // repeat between machines.
  EXPECT_EQ(t->id, "box2/%1");
  EXPECT_EQ(t->machine, "box2");
  EXPECT_EQ(t->label(), " claude box2/%1 (box2, dev:3)");
  EXPECT_FALSE(nodesPaneTarget(app, Row{"s:box1/main"}));
  EXPECT_FALSE(localPaneTarget(app, Row{"run:r1"}));

  app.setRoot(makeAgentsView());
  app.adoptKey(std::nullopt);
  EXPECT_EQ(app.flash, "no coding agent here to adopt");
  // An agent that already has a parent is refused, and the stack stays at one view.
  app.adoptKey(localPaneTarget(app, Row{"%5"}));
  EXPECT_EQ(app.flash, "%5 already works for %6 (run r1): R lets it go first");
  EXPECT_EQ(app.stack.size(), 1u);
  app.releaseKey(localPaneTarget(app, Row{"%2"}));
  EXPECT_EQ(app.flash, "%2 is no one's worker");
  // Letting a worker go needs a yes first: the key only opens the question, and "n" ends it.
  app.releaseKey(localPaneTarget(app, Row{"%5"}));
  EXPECT_EQ(app.mode, modeConfirm);
  EXPECT_EQ(app.label, "let w claude %5 (this machine, main:0) go from %6 (run r1)?");
  app.onKey("n");
  EXPECT_EQ(app.flash, "cancelled");

  // %2 has no parent, so the request passes and the view for choosing one is pushed.
  app.adoptKey(localPaneTarget(app, Row{"%2"}));
  ASSERT_EQ(app.stack.size(), 2u);
  EXPECT_EQ(app.top().v->title(), "Adopt %2 under");
}

TEST_F(Views, ParentViewRanksAndLeavesTheChildOut) {
  auto coord = agent("%9", "main", 1, "idle");
  coord.orch = orch("r1", "coordinator", "", "boss");
  auto inRun = agent("%8", "main", 1, "idle");
  inRun.orch = orch("r1", "worker", "%9", "w");
  app.snap.agents.panes = {agent("%1", "main", 0, "idle"), agent("%2", "main", 0, "idle"), inRun,
                           coord};
  auto v = makeParentView(Target{"%2", "", app.snap.agents.panes[1]});
  std::vector<std::string> ids;
  auto rows = v->rows(app);
  for (auto& r : rows) ids.push_back(r.id);
  // The coordinator ranks first, then the agent already in a run, then the one in none, the
  // reverse of the snapshot order. %2 is the child itself and is left out.
  EXPECT_EQ(ids, (std::vector<std::string>{"%9", "%8", "%1"}));
  EXPECT_EQ(rows[0].cells[3], "coordinator · r1");
  EXPECT_EQ(rows[0].cells[0], "boss");
  EXPECT_EQ(rows[2].cells[4], "main:0");
  // Empty about and by values are sent as empty strings, with their keys kept.
  EXPECT_EQ(adoptBody("%9", "%2", "", ""),
            (nlohmann::json{{"parent", "%9"}, {"child", "%2"}, {"about", ""}, {"by", ""}}));
}

}  // namespace
}  // namespace qv::ui
