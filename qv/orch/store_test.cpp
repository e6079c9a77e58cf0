/*
 * Runs the store against real files, in a temporary home that QUORVEL_HOME names during each test.
 * `make` saves a small run as a starting point; the tests then go through Load, Update, Runs,
 * RunOf, FindWorker and WriteTask, or read and write run.json directly, to see its bytes or to
 * plant a record that Save would not produce. One test forks child processes to exercise the run
 * lock.
 */
#include "qv/orch/store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace qv::orch {
namespace {

class Store : public ::testing::Test {
 protected:
  // Declared before `env`, which reads its path: members are built in declaration order.
  base::testing::TempDir home;
  base::testing::ScopedEnv env{"QUORVEL_HOME", home.path()};

  orch::Run make(const std::string& id, int64_t created, const std::string& coord = "%1",
                 const std::string& key = "") {
    orch::Run r;
    r.ID = id;
    r.Coordinator = coord;
    r.CoordinatorKey = key;
    r.Created = created;
    EXPECT_TRUE(r.Save());
    return r;
  }
};

TEST_F(Store, BadIdsNeverTouchTheDisk) {
  // The first id fails only by its last character, g, which is no hexadecimal digit.
  for (const char* id : {"r-0123abcg", "..", "r-../x", ""}) {
    auto r = Load(id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().text(), "bad run id");
    EXPECT_FALSE(Update(id, [](orch::Run&) -> base::Status { return {}; })) << id;
  }
  // Not even the parent folder is made: Update checks the id before it creates anything.
  EXPECT_FALSE(base::exists(Dir()));
}

TEST_F(Store, SaveAndLoadKeepEveryField) {
  orch::Run r = make("r-00000001", 5);
  Worker w;
  w.ID = "%4";
  w.Name = "tests";
  w.Adopted = true;
  w.Worktree = Worktree{"/repo", "/wt", "qv/r/x", "abc", "/wt", "r/x", "", 0};
  w.About = "writes tests";
  w.BriefAt = 9;
  r.Workers.push_back(w);
  // Filled by position: `true` is `Worktree`, the empty string after it `Worker` and 3 `Created`,
  // so reordering the members of Task changes what this sets.
  r.Tasks.push_back(Task{"t", {"u"}, "/f", "", {}, true, "", 3});
  ASSERT_TRUE(r.Save());
  auto back = Load(r.ID);
  ASSERT_TRUE(back);
  EXPECT_EQ(toJSON(*back), toJSON(r));
  auto text = base::read_file(RunDir(r.ID) + "/run.json");
  EXPECT_TRUE(text->starts_with("{\n  \"id\": \"r-00000001\",\n  \"objective\""));
  EXPECT_NE(text->back(), '\n');
}

// A worker's summary and the run's objective are an agent's words: run.json
// keeps them without control characters (a summary keeps its lines), and a
// record written before that loads without them.
TEST_F(Store, AgentsWordsAreKeptWithoutControlCharacters) {
  orch::Run r = make("r-00000009", 5);
  // Only the control characters go: \x1b and \x07 are removed, and the printable rest of the
  // sequence, "]0;retitled", stays in the text.
  r.Objective = "ship\x1b]0;retitled\x07 it";
  Worker w;
  w.ID = "%4";
  w.Summary = "fixed\x1b[2J\x01 it\nsecond\tline\r\x1b]52;c;cXY=\x07";
  r.Workers.push_back(w);
  ASSERT_TRUE(r.Save());
  std::string text = base::read_file(RunDir(r.ID) + "/run.json").value_or("");
  // JSON writes control characters as escapes, so the search is for the escaped forms.
  for (const char* escaped : {"\\u001b", "\\u0007", "\\u0001", "\\r"})
    EXPECT_EQ(text.find(escaped), std::string::npos) << escaped << " in " << text;
  auto back = Load(r.ID);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Objective, "ship]0;retitled it");
  EXPECT_EQ(back->Workers[0].Summary, "fixed[2J it\nsecond\tline]52;c;cXY=");

  // An older record that kept the bytes.
  ASSERT_TRUE(base::write_file(RunDir(r.ID) + "/run.json",
                               R"({"id":"r-00000009","objective":"a\u001b[2Jb","workers":[)"
                               R"({"id":"%4","summary":"c\u001b]52;c;eA==\u0007d"}]})",
                               0600));
  back = Load(r.ID);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Objective, "a[2Jb");
  EXPECT_EQ(back->Workers[0].Summary, "c]52;c;eA==d");
}

TEST_F(Store, NullOrEmptyWorkersLoadAsNone) {
  for (const char* list : {"null", "[]"}) {
    ASSERT_TRUE(base::make_dirs(RunDir("r-0000000a"), 0700));
    ASSERT_TRUE(base::write_file(RunDir("r-0000000a") + "/run.json",
                                 std::string(R"({"id":"r-0000000a","workers":)") + list + "}",
                                 0600));
    auto r = Load("r-0000000a");
    ASSERT_TRUE(r) << list;
    EXPECT_TRUE(r->Workers.empty());
  }
}

TEST_F(Store, AFailedChangeLeavesTheRecord) {
  make("r-00000002", 1);
  auto before = base::read_file(RunDir("r-00000002") + "/run.json");
  auto st = Update("r-00000002", [](orch::Run& r) -> base::Status {
    // Changes the loaded copy before failing, to show that the copy is dropped and not saved.
    r.Objective = "changed";
    return base::fail("no");
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "no");
  EXPECT_EQ(base::read_file(RunDir("r-00000002") + "/run.json").value(), before.value());
}

TEST_F(Store, UpdatesFromManyProcessesLoseNothing) {
  make("r-00000003", 1);
  constexpr int kProcs = 4, kEach = 25;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = ::fork();
    if (pid == 0) {
      for (int i = 0; i < kEach; ++i) {
        // Each update rereads the record under the lock. Without the lock two children could load
        // the same list, and the later save would drop the other's task; the total would then fall
        // short of 4 * 25 = 100.
        auto st = Update("r-00000003", [&](orch::Run& r) -> base::Status {
          r.Tasks.push_back(Task{"p" + std::to_string(p) + "-" + std::to_string(i)});
          return {};
        });
        // _exit ends the child without running the destructors of the fixture it copied from the
        // parent, whose folder is still in use.
        if (!st) ::_exit(1);
      }
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t k : kids) {
    int status = 0;
    ::waitpid(k, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(Load("r-00000003")->Tasks.size(), size_t(kProcs * kEach));
}

TEST_F(Store, RunsRunOfAndFindWorker) {
  make("r-00000010", 10, "%1");
  make("r-00000020", 20, "%1");
  make("r-00000030", 30, "%1", "k-000000000001");
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].ID, "r-00000030");
  // Without a key the pane id counts among runs without keys; with one, only the key.
  EXPECT_EQ(RunOf("%1", "")->ID, "r-00000020");
  EXPECT_EQ(RunOf("%1", "k-000000000001")->ID, "r-00000030");
  // An unknown key finds nothing, although "%1" coordinates two runs without keys.
  EXPECT_FALSE(RunOf("%1", "k-000000000009"));

  for (const char* id : {"r-00000010", "r-00000020"})
    ASSERT_TRUE(Update(id, [](orch::Run& r) -> base::Status {
      r.Workers.push_back(Worker{.ID = "%9", .Name = r.ID});
      return {};
    }));
  // Raises the older run to 20, level with r-00000020, so that the order of names decides.
  ASSERT_TRUE(Update("r-00000010", [](orch::Run& r) -> base::Status {
    r.Created = 20;
    return {};
  }));
  auto found = FindWorker("%9");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->run.ID, "r-00000010");  // equal times: the first name wins
  EXPECT_FALSE(FindWorker("%8"));
}

TEST_F(Store, TaskFilesEndWithTheFooter) {
  // No run is saved first: WriteTask makes the folder itself.
  auto path = WriteTask("r-00000001", "tests", "Do it\n\n\n");
  ASSERT_TRUE(path);
  auto text = base::read_file(*path);
  EXPECT_TRUE(text->starts_with("Do it\n\n---\nYou are a worker started by qv orchestration."));
  EXPECT_TRUE(text->ends_with("More: qv skills get worker\n"));
}

}  // namespace
}  // namespace qv::orch
