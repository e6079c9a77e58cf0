/*
 * Checks the three functions behind the worker list on hand-made data, with no tmux or share
 * involved. Small helpers turn results into strings or JSON, so that one comparison covers both
 * order and content. The tree cases vary the starting pane and the depth limit, the lost-row cases
 * set a run record against pane anchors, and the text case feeds control characters through both
 * palettes.
 */
#include "qv/cli/orch/worker/list.h"

#include <gtest/gtest.h>

namespace qv::cli {
namespace {

using json = nlohmann::json;
using base::wire::WorkerListRow;

// `up` is the id the tree hangs the row from. `gone` sets parentGone, which lets a row appear
// without `all` although its parent is not in the list.
WorkerListRow row(const char* id, const char* up, bool gone = false) {
  WorkerListRow r;
  r.id = id;
  r.up = up;
  if (gone) r.parentGone = true;
  return r;
}

// Flattens rows to "id:depth " in output order, so "%2:1 %5:2 " says that %5 comes right after %2
// and one level below it.
std::string order(const std::vector<WorkerListRow>& rows) {
  std::string out;
  for (const auto& r : rows) out += r.id + ":" + std::to_string(r.depth) + " ";
  return out;
}

// A row's written keys, and the row above it in the tree as "_up".
json keysOf(const WorkerListRow& r) {
  // `up` is not among the written keys, so it is added under a name of its own, and only when set.
  json j = base::records::write<json>(r);
  if (!r.up.empty()) j["_up"] = r.up;
  return j;
}

TEST(WorkerList, TreeRows) {
  // %7 and %8 both name %9, which is no row, but only %7 carries parentGone. That difference
  // decides which of them shows without `all`.
  const std::vector<WorkerListRow> rows = {row("%2", "%1"), row("%5", "%2"),       row("%3", "%1"),
                                           row("%6", "%5"), row("%7", "%9", true), row("%8", "%9")};
  // Depth first from %1: %2, then its chain %5 and %6, then %3. %7 follows at depth 1 as a row
  // whose parent is gone, and %8 is left out.
  EXPECT_EQ(order(treeRows(rows, "%1", false, 0)), "%2:1 %5:2 %6:3 %3:1 %7:1 ");
  EXPECT_EQ(order(treeRows(rows, "%1", false, 1)), "%2:1 %3:1 %7:1 ");
  // A limit of 2 keeps %5 at depth 2 and drops %6 at depth 3; the gone row %7 still starts at
  // depth 1.
  EXPECT_EQ(order(treeRows(rows, "%1", false, 2)), "%2:1 %5:2 %3:1 %7:1 ");
  // With `all`, each row whose `up` names no row becomes a root, so %8 joins at depth 1 although
  // it lacks parentGone.
  EXPECT_EQ(order(treeRows(rows, "%1", true, 0)), "%2:1 %5:2 %6:3 %3:1 %7:1 %8:1 ");
  // Parents that name each other: nothing hangs, and a row is shown once.
  const std::vector<WorkerListRow> loop = {row("%2", "%3", true), row("%3", "%2")};
  // %2 is a root only through parentGone. %3 hangs below it, and %3's own child %2 is not shown a
  // second time.
  EXPECT_EQ(order(treeRows(loop, "%1", false, 0)), "%2:1 %3:2 ");
  // Each row's `up` names the other one, so with `all` there is no root to start from and the list
  // is empty.
  EXPECT_EQ(order(treeRows(loop, "%1", true, 0)), "");
}

TEST(WorkerList, LostRows) {
  orch::Run run;
  run.ID = "r-0000abcd";
  run.Coordinator = "%1";
  run.CoordinatorKey = "k-000000000001";
  auto worker = [](const char* id, const char* key, bool live) {
    orch::Worker w;
    w.ID = id, w.Name = std::string("w") + id, w.Key = key, w.Live = live, w.Task = "/t.md";
    return w;
  };
  run.Workers = {worker("%2", "k-000000000002", true),   // its key is on a pane: not lost
                 worker("%3", "k-000000000003", true),   // lost
                 worker("%4", "", true),                 // lost, no key
                 worker("%5", "k-000000000005", false),  // not live
                 worker("%6", "", true),                 // listed already
                 // Its old id is another agent's now, and no pane has its key.
                 worker("%9", "k-000000000009", true)};
  run.Workers[1].Conv = "conv-3";
  // This parent key sits on pane %12 in the anchors below, so the lost row must name %12 and not
  // %2, the id the record holds.
  run.Workers[1].ParentKey = "k-000000000002";
  orch::Worker remote = worker("%7", "", true);
  remote.Machine = "m1";
  run.Workers.push_back(remote);
  orch::Worker ended = worker("%8", "", true);
  // A worker on another machine or with an end time gives no row, even with Live set.
  ended.Ended = 5;
  run.Workers.push_back(ended);

  const std::map<std::string, orch::PaneAnchor> anchors = {
      {"%12", {"k-000000000002", "r-0000abcd", ""}}, {"%11", {"k-000000000001", "", ""}}};
  // %6 has no key, so its listed id is enough to skip it. %9 has a key that no pane carries, so it
  // is still lost and must appear under another id.
  std::set<std::string> listed = {"%6", "%9"};
  auto rows = lostRows(run, anchors, listed);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(keysOf(rows[0]), (json{{"id", "%3"},
                                   {"name", "w%3"},
                                   {"window", 0},
                                   {"status", "lost"},
                                   {"task", "/t.md"},
                                   {"run", "r-0000abcd"},
                                   {"parent", "%12"},
                                   {"lost", true},
                                   {"conv", "conv-3"},
                                   {"key", "k-000000000003"},
                                   {"_up", "%12"}}));
  EXPECT_EQ(rows[1].parent, "%11");  // the coordinator's key
  // The id %9 is taken, so the row goes by its key, while the name stays the recorded one.
  EXPECT_EQ(rows[2].id, "k-000000000009");
  EXPECT_EQ(rows[2].name, "w%9");
  EXPECT_TRUE(listed.contains("%3") && listed.contains("%4"));

  run.CoordinatorKey.clear();
  listed = {};
  rows = lostRows(run, {}, listed);
  // With no anchors and nothing listed, %2, %3, %4, %6 and %9 are all lost; %5, %7 and %8 stay out
  // for the same reasons as before.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[1].parent, "%1");  // the recorded coordinator
}

TEST(WorkerList, TextStylesTheBriefLinesOnlyWithColoursAndKeepsOutsideEscapesOut) {
  const std::vector<WorkerListRow> rows = {
      base::records::read<WorkerListRow>(json{{"id", "%3"},
                                              {"name", "parser"},
                                              {"status", "working"},
                                              {"task", "t\x1b]0;x\x07"},
                                              {"about", "tests \x1b[31mthe parser"},
                                              {"briefState", "answered"},
                                              {"brief", "\x1b[2Jdone"}})
          .value()};
  struct Case {
    const Palette& c;
    std::string brief;
  } cases[] = {
      {kNoColours, "brief: [2Jdone\n"},
      {kColours, "\033[2mbrief: [2Jdone\033[0m\n"},
  };
  for (const auto& c : cases) {
    const std::string text = listText(rows, {}, c.c);
    EXPECT_NE(text.find("tests [31mthe parser\n"), std::string::npos) << text;
    // The brief must be the last line, its dim codes opening before "brief:" and closing after the
    // newline.
    EXPECT_TRUE(text.ends_with(c.brief)) << text;
    // The only escapes are the palette's own.
    std::string plain = text;
    // Both palette codes are four bytes long, hence the erase of 4. An escape left after this came
    // from the row's data.
    for (const char* e : {"\033[2m", "\033[0m"})
      for (size_t at; (at = plain.find(e)) != std::string::npos;) plain.erase(at, 4);
    EXPECT_EQ(plain.find('\033'), std::string::npos) << text;
    EXPECT_EQ(plain.find('\007'), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace qv::cli
