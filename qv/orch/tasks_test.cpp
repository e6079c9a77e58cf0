#include <gtest/gtest.h>

#include "qv/orch/store.h"

namespace qv::orch {
namespace {

TEST(Tasks, AddingChecksInOrder) {
  orch::Run r;
  ASSERT_TRUE(r.AddTask({.Name = "parse",
                         .File = "/t/parse.md",
                         .Agent = "claude",
                         .Owns = {"src/"},
                         .Worktree = true,
                         .Created = 5}));
  ASSERT_TRUE(r.AddTask({.Name = "lint", .Created = 6}));
  struct {
    std::string name;
    std::vector<std::string> deps;
    std::string error;
  } cases[] = {
      {"", {}, "a task needs a name"},
      {"parse", {}, "task \"parse\" exists"},
      // Waiting for itself is found before the missing task after it.
      {"docs", {"docs", "nothing"}, "task \"docs\" cannot wait for itself"},
      {"docs", {"nothing", "docs"}, "no task \"nothing\" to wait for (create it first)"},
      {"docs", {"parse", "lint", "parse"}, "\"parse\" twice in --deps"},
  };
  for (const auto& c : cases) {
    auto got = r.AddTask({.Name = c.name, .Deps = c.deps, .Created = 7});
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().text(), c.error);
  }
  ASSERT_EQ(r.Tasks.size(), 2u);
  const Task& t = r.Tasks[0];
  EXPECT_EQ(t.Name, "parse");
  EXPECT_EQ(t.File, "/t/parse.md");
  EXPECT_EQ(t.Agent, "claude");
  EXPECT_EQ(t.Owns, std::vector<std::string>{"src/"});
  EXPECT_TRUE(t.Worktree);
  EXPECT_EQ(t.Created, 5);
  // The record keeps them.
  EXPECT_EQ(runFromJSON(toJSON(r)).Tasks.size(), 2u);
}

TEST(Tasks, StatesFromTheWorkers) {
  orch::Run r;
  auto worker = [&](const std::string& id, bool done, const std::string& summary) {
    Worker w;
    w.ID = id;
    w.Done = done;
    w.Summary = summary;
    r.Workers.push_back(w);
  };
  worker("%1", true, "  BLOCKED: no access");
  worker("%2", true, "Fixed it; not blocked");
  worker("%3", false, "");
  worker("%5", true, "blocked");
  ASSERT_TRUE(r.AddTask({.Name = "a", .Worker = "%1", .Created = 1}));  // blocked
  ASSERT_TRUE(r.AddTask({.Name = "b", .Worker = "%2", .Created = 1}));  // done
  ASSERT_TRUE(r.AddTask({.Name = "c", .Worker = "%3", .Created = 1}));  // running
  ASSERT_TRUE(r.AddTask({.Name = "d", .Worker = "%4", .Created = 1}));  // worker gone: running
  ASSERT_TRUE(r.AddTask({.Name = "e", .Created = 1}));                  // no deps: ready
  ASSERT_TRUE(r.AddTask({.Name = "f", .Deps = {"b"}, .Created = 1}));   // ready
  ASSERT_TRUE(r.AddTask({.Name = "g", .Deps = {"b", "a", "c", "e"}, .Created = 1}));
  ASSERT_TRUE(r.AddTask({.Name = "h", .Deps = {"g"}, .Created = 1}));
  ASSERT_TRUE(
      r.AddTask({.Name = "i", .Deps = {"a"}, .Worker = "%5", .Created = 1}));  // started anyway
  struct {
    std::string task, state;
    std::vector<std::string> waiting;
  } cases[] = {
      {"a", "blocked", {}},
      {"b", "done", {}},
      {"c", "running", {}},
      {"d", "running", {}},
      {"e", "ready", {}},
      {"f", "ready", {}},
      {"g", "waiting", {"a", "c", "e"}},
      {"h", "waiting", {"g"}},
      {"i", "blocked", {"a"}},
  };
  for (const auto& c : cases) {
    const Task* t = r.task(c.task);
    ASSERT_TRUE(t) << c.task;
    EXPECT_EQ(r.TaskState(*t), c.state) << c.task;
    EXPECT_EQ(r.WaitingFor(*t), c.waiting) << c.task;
  }
  // A task whose dependency was removed from the record by hand waits.
  orch::Run edited = r;
  edited.Tasks.erase(edited.Tasks.begin() + 1);
  EXPECT_EQ(edited.TaskState(*edited.task("f")), "waiting");
  EXPECT_EQ(edited.WaitingFor(*edited.task("f")), std::vector<std::string>{"b"});
  // A circle edited into a record by hand ends as waiting.
  orch::Run circle;
  circle.Tasks = {Task{"x", {"y"}}, Task{"y", {"x"}}};
  EXPECT_EQ(circle.TaskState(circle.Tasks[0]), "waiting");
}

// Pane ids are numbered again by a new tmux server: the id a task kept can
// be another worker's now. The key finds the one that took it.
TEST(Tasks, AStartedTaskKeepsItsWorkerByKey) {
  orch::Run r;
  r.Workers = {Worker{.ID = "%3", .Done = true, .Summary = "lexed", .Key = "k-lexer"},
               Worker{.ID = "%4", .Key = "k-parser"}};
  r.Tasks = {Task{.Name = "lexer", .Worker = "%4", .WorkerKey = "k-lexer"},
             Task{.Name = "parser", .Deps = {"lexer"}, .Worker = "%5", .WorkerKey = "k-parser"},
             Task{.Name = "review", .Deps = {"lexer", "parser"}},
             Task{.Name = "old", .Worker = "%3"}};
  EXPECT_EQ(r.TaskState(r.Tasks[0]), "done");
  EXPECT_EQ(r.TaskState(r.Tasks[1]), "running");
  EXPECT_EQ(r.WaitingFor(r.Tasks[2]), std::vector<std::string>{"parser"});
  // A record from before keys: by its pane id.
  EXPECT_EQ(r.TaskState(r.Tasks[3]), "done");
  // Following: the ids of now, and a key for the one without.
  r.KeyTasks();
  EXPECT_EQ(r.Tasks[3].WorkerKey, "k-lexer");
  r.FollowTasks();
  EXPECT_EQ(r.Tasks[0].Worker, "%3");
  EXPECT_EQ(r.Tasks[1].Worker, "%4");
  EXPECT_EQ(r.Tasks[3].Worker, "%3");
  // A worker whose entry went stays "running", whatever holds its old id.
  r.Workers.erase(r.Workers.begin());
  EXPECT_EQ(r.TaskState(r.Tasks[0]), "running");
}

// A worker closed under an earlier tmux server keeps its old id, which a
// live worker may have now: the live one is the worker of that id.
TEST(Tasks, AnIdOfAnEarlierServerFindsTheLiveWorker) {
  orch::Run r;
  r.Workers = {Worker{.ID = "%3", .Name = "beta"},
               Worker{.ID = "%3", .Name = "lexer", .Live = true}, Worker{.ID = "%4", .Name = "old"},
               Worker{.ID = "%4", .Name = "older"}};
  EXPECT_EQ(r.worker("%3")->Name, "lexer");
  EXPECT_EQ(r.worker("%4")->Name, "older");
  EXPECT_EQ(r.worker("%5"), nullptr);
  r.Tasks = {Task{.Name = "lex", .Worker = "%3"}};
  r.KeyTasks();
  EXPECT_EQ(r.Tasks[0].WorkerKey, "");
  r.Workers[1].Key = "k-lexer";
  r.KeyTasks();
  EXPECT_EQ(r.Tasks[0].WorkerKey, "k-lexer");
}

}  // namespace
}  // namespace qv::orch
