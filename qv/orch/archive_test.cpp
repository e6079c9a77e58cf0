// Archiving a run and bringing it back: the folder moves whole, or merges
// with what was written meanwhile; repository copies go and come back; and
// no line appended during a merge is lost.
#include "qv/orch/archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/fs.h"
#include "base/run.h"
#include "base/testing/testing.h"
#include "qv/orch/copies.h"
#include "qv/orch/events.h"
#include "qv/orch/store.h"

namespace qv::orch {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;

constexpr const char* kRun = "r-000a1c00";

class Archiving : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv home{"QUORVEL_HOME", tmp / "qv"};
  ScopedEnv user{"HOME", tmp.path()};

  void SetUp() override {
    orch::Run r{.ID = kRun, .Objective = "o", .Created = 1};
    ASSERT_TRUE(r.Save());
  }
  static Event event(const std::string& id, int64_t ts) {
    return Event{.ID = id, .TS = ts, .Run = kRun, .Kind = "send"};
  }
  static std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& e : ReadEvents(kRun)) out.push_back(e.ID);
    return out;
  }
};

TEST_F(Archiving, ArchiveWriteAndUnarchive) {
  ASSERT_TRUE(AppendEvent(event("e-1", 100)));
  ASSERT_TRUE(AppendEvent(event("e-3", 300)));
  // A repository copy of the task, one kept as written and one the agent
  // changed.
  std::string repo = tmp / "repo";
  ASSERT_TRUE(base::make_dirs(repo, 0755));
  auto git = base::run({.argv = {"git", "init", "-q", repo}});
  ASSERT_TRUE(git && git->ok());
  ASSERT_TRUE(base::write_file(RunDir(kRun) + "/task.md", "the task\n", 0600));
  ASSERT_TRUE(base::make_dirs(RunDir(kRun) + "/sent", 0700));
  ASSERT_TRUE(base::write_file(RunDir(kRun) + "/sent/doc.md", "a doc\n", 0600));
  std::string copy = ProjectCopy(repo, kRun, "task.md", "the task\n");
  std::string edited = ProjectCopy(repo, kRun, "sent/doc.md", "a doc\n");
  ASSERT_EQ(copy, repo + "/.git/qv/" + kRun + "/task.md");
  ASSERT_TRUE(base::write_file(edited, "changed by the agent\n", 0600));

  ASSERT_TRUE(Archive(kRun, "archived as the project p.md"));
  EXPECT_FALSE(base::exists(RunDir(kRun)));
  EXPECT_FALSE(base::exists(copy));
  EXPECT_TRUE(base::exists(base::dirname(copy)));  // still holds the changed copy
  EXPECT_EQ(base::read_file(edited).value_or(""), "changed by the agent\n");
  EXPECT_TRUE(Runs().empty());
  EXPECT_EQ(Unarchive(kRun + std::string("x")).error().text(),
            std::string(kRun) + "x is not archived: a run id is r- and 8 hex digits");

  // Written while archived: an event, a line that is no event, a repeat.
  ASSERT_TRUE(AppendEvent(event("e-2", 200)));
  ASSERT_TRUE(AppendEvent(event("e-1", 999)));
  {
    int fd = ::open(EventsFile(kRun).c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "not json\n\n", 10), 10);
    ::close(fd);
  }
  ASSERT_TRUE(base::write_file(RunDir(kRun) + "/task.md", "live wins\n", 0600));
  ASSERT_TRUE(Unarchive(kRun));
  EXPECT_EQ(ids(), (std::vector<std::string>{"e-1", "e-2", "e-3"}));
  EXPECT_EQ(ReadEvents(kRun)[0].TS, 100);  // the archived copy of a repeated id
  EXPECT_FALSE(base::exists(ArchiveDir() + "/" + kRun));
  EXPECT_EQ(base::read_file(RunDir(kRun) + "/task.md").value_or(""), "live wins\n");
  auto rec = base::read_file(RunDir(kRun) + "/run.json").value_or("");
  EXPECT_EQ(rec.find("retired"), std::string::npos) << rec;
  EXPECT_EQ(Runs().size(), 1u);
  // The copy is written again, from the run's own file.
  EXPECT_EQ(base::read_file(copy).value_or(""), "live wins\n");

  EXPECT_EQ(Unarchive(kRun).error().text(), std::string(kRun) + " is not archived");
  ASSERT_TRUE(Archive(kRun, "again"));
  ASSERT_TRUE(Unarchive(kRun));  // nothing written meanwhile: a plain move
  EXPECT_EQ(ids(), (std::vector<std::string>{"e-1", "e-2", "e-3"}));
}

TEST_F(Archiving, NoLineAppendedDuringAMergeIsLost) {
  std::string archived = tmp / "archived.jsonl";
  std::string text;
  for (int i = 0; i < 2000; ++i)
    text += "{\"v\":1,\"id\":\"a-" + std::to_string(i) + "\",\"ts\":" + std::to_string(i) +
            ",\"run\":\"" + kRun + "\",\"kind\":\"send\"}\n";
  ASSERT_TRUE(base::write_file(archived, text, 0600));
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    for (int i = 0; !stop && i < 100000; ++i)
      if (AppendEvent(event("w-" + std::to_string(i), 5000 + i))) ++written;
  });
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(mergeEvents(archived, EventsFile(kRun)));
  stop = true;
  writer.join();
  EXPECT_EQ(ReadEvents(kRun).size(), 2000u + written.load());
}

}  // namespace
}  // namespace qv::orch
