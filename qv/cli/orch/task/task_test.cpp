#include "qv/cli/orch/task/task.h"

#include <gtest/gtest.h>

namespace {

using qv::cli::AgentPane;
using qv::cli::taskVerdict;
using json = nlohmann::json;

// A run of tasks a -> b -> c (each waits for the one before) and a lone d,
// with workers as each case puts them.
struct Worker {
  std::string task, pane;
  bool done = false;
  std::string summary;
};

qv::orch::Run runWith(const std::vector<Worker>& workers, bool withD = true) {
  qv::orch::Run r;
  r.ID = "r-00000001";
  EXPECT_TRUE(r.AddTask({.Name = "a", .File = "/a.md", .Created = 1}));
  EXPECT_TRUE(
      r.AddTask({.Name = "b", .Deps = {"a"}, .File = "/b.md", .Owns = {"src/b/**"}, .Created = 2}));
  EXPECT_TRUE(r.AddTask({.Name = "c", .Deps = {"b"}, .File = "/c.md", .Created = 3}));
  if (withD) {
    EXPECT_TRUE(r.AddTask({.Name = "d", .File = "/d.md", .Created = 4}));
  }
  for (const auto& w : workers) {
    for (auto& t : r.Tasks)
      if (t.Name == w.task) t.Worker = w.pane;
    qv::orch::Worker rec;
    rec.ID = w.pane, rec.Done = w.done, rec.Summary = w.summary;
    r.Workers.push_back(rec);
  }
  return r;
}

TEST(TaskVerdict, FirstMatchWinsInItsOrder) {
  const std::map<std::string, AgentPane> asking = {{"%2", {"%2", "waiting"}},
                                                   {"%4", {"%4", "waiting"}}};
  struct Case {
    std::string what;
    qv::orch::Run run;
    std::map<std::string, AgentPane> panes;
    std::string why;
    int status;
  };
  const std::vector<Case> cases = {
      {"no tasks", qv::orch::Run{}, {}, "no tasks", 0},
      {"a and d ready", runWith({}), {}, "2 ready", 0},
      {"ready wins over asking", runWith({{"a", "%2"}}), asking, "1 ready", 0},
      {"all done",
       runWith({{"a", "%1", true, "ok"}, {"b", "%2", true, "ok"}, {"c", "%3", true, "ok"}}, false),
       {},
       "all done",
       0},
      {"two workers ask", runWith({{"a", "%2"}, {"d", "%4"}}), asking, "a worker asks: %2, %4", 3},
      {"running, nobody asks: wait on", runWith({{"a", "%2"}, {"d", "%4"}}), {}, "", -1},
      {"a worker gone from the run still runs",
       [] {
         auto r = runWith({{"a", "%2"}}, false);
         r.Workers.clear();
         return r;
       }(),
       {},
       "",
       -1},
      {"blocked in any case, after spaces",
       runWith({{"a", "%1", true, "  BLOCKED: no key"}, {"d", "%4", true, "done"}}),
       {},
       "nothing can move: 1 blocked",
       4},
      {"a circle of tasks, none blocked",
       [] {
         auto r = runWith({{"a", "%1", true, "ok"}}, false);
         r.Tasks[1].Deps = {"c"};  // b waits for c, which waits for b
         return r;
       }(),
       {},
       "nothing can move: b, c wait for one another in a circle",
       4},
      {"blocked without the colon, the rest done",
       runWith({{"a", "%1", true, "ok"}, {"b", "%2", true, "blocked"}}, false),
       {},
       "nothing can move: 1 blocked",
       4},
  };
  for (const auto& c : cases) {
    auto v = taskVerdict(c.run, c.panes);
    EXPECT_EQ(v.why, c.why) << c.what;
    EXPECT_EQ(v.status, c.status) << c.what;
  }
}

TEST(TaskRows, SayOnlyWhatIsThere) {
  auto r = runWith({{"a", "%1", true, "Blocked: no key"}});
  auto rows = qv::cli::taskRows(r);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (json{{"deps", nullptr},
                           {"name", "a"},
                           {"state", "blocked"},
                           {"summary", "Blocked: no key"},
                           {"worker", "%1"}}));
  EXPECT_EQ(rows[1], (json{{"deps", {"a"}},
                           {"name", "b"},
                           {"owns", {"src/b/**"}},
                           {"state", "waiting"},
                           {"waitingFor", {"a"}}}));
  EXPECT_EQ(rows[2]["waitingFor"], json{"b"});
  EXPECT_EQ(rows[3], (json{{"deps", nullptr}, {"name", "d"}, {"state", "ready"}}));
  EXPECT_TRUE(qv::cli::taskRows(qv::orch::Run{}).is_null());
}

// After a restore, the pane id of a stopped worker (its record keeps its key)
// is another live worker's: the stopped one's task keeps its result and
// names no pane, and the live one's question is not taken for it.
TEST(TaskRows, AStoppedWorkersOldPaneIsAnothersNow) {
  auto r = runWith({{"a", "%5", true, "lexed"}, {"d", "%5"}});
  r.Workers[0].Key = "k-lexer";
  r.Workers[0].Live = false;
  r.Workers[1].Key = "k-t1";
  r.Workers[1].Live = true;
  r.Tasks[0].WorkerKey = "k-lexer";
  r.Tasks[3].WorkerKey = "k-t1";
  auto rows = qv::cli::taskRows(r);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]["state"], "done");
  EXPECT_EQ(rows[0]["summary"], "lexed");
  EXPECT_FALSE(rows[0].contains("worker")) << rows[0];
  EXPECT_EQ(rows[3]["worker"], "%5");
  // A stopped worker that never reported done names no pane either, and the
  // live pane that has its old id asking is no asker of that task.
  r.Workers[0].Done = false;
  r.Tasks.resize(1);
  EXPECT_EQ(qv::cli::taskRows(r)[0]["state"], "running");
  EXPECT_FALSE(qv::cli::taskRows(r)[0].contains("worker"));
  auto verdict = taskVerdict(r, {{"%5", {"%5", "waiting"}}});
  EXPECT_EQ(verdict.why, "");
  EXPECT_EQ(verdict.status, -1);
}

}  // namespace
