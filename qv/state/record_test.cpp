#include "qv/state/record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace qv::state {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;

TEST(Record, WrittenInKeyOrderOwnerOnly) {
  TempDir home;
  ScopedEnv env("QUORVEL_HOME", home.path());
  ASSERT_TRUE(WriteRecord(10, 7681, "main", 1797449979000, 0, 0));
  EXPECT_EQ(RecordPath(7681), home / "agents/7681.json");
  EXPECT_EQ(base::read_file(RecordPath(7681)).value(),
            "{\n  \"pid\": 10,\n  \"port\": 7681,\n  \"session\": \"main\",\n"
            "  \"startedAt\": 1797449979000\n}");
  ASSERT_TRUE(WriteRecord(10, 7681, "main", 1, 11, 7682));
  EXPECT_NE(base::read_file(RecordPath(7681)).value().find("\"ttydPort\": 7682"),
            std::string::npos);
  struct stat st {};
  ::stat(RecordPath(7681).c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Record, LiveRecordsKeepsLiveAndCleansTheRest) {
  TempDir home;
  ScopedEnv env("QUORVEL_HOME", home.path());
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);

  ASSERT_TRUE(WriteRecord(::getpid(), 7000, "live", 1, 0, 0));
  ASSERT_TRUE(WriteRecord(1, 7001, "other-user", 1, 0, 0));  // init: cannot tell, or running
  ASSERT_TRUE(WriteRecord(dead, 7002, "gone", 1, 0, 0));
  ASSERT_TRUE(WriteRecord(0, 7003, "no-pid", 1, 0, 0));
  ASSERT_TRUE(base::write_file(home / "agents/7004.json", "{broken", 0600));
  ASSERT_TRUE(base::write_file(home / "agents/notes.txt", "keep me", 0600));

  auto live = LiveRecords();
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0].session, "live");
  EXPECT_EQ(live[1].session, "other-user");
  EXPECT_TRUE(base::exists(RecordPath(7000)));
  EXPECT_TRUE(base::exists(RecordPath(7001)));
  EXPECT_FALSE(base::exists(RecordPath(7002)));
  EXPECT_FALSE(base::exists(RecordPath(7003)));
  EXPECT_FALSE(base::exists(home / "agents/7004.json"));
  EXPECT_TRUE(base::exists(home / "agents/notes.txt"));
}

TEST(Record, NoFolderNoRecords) {
  TempDir home;
  ScopedEnv env("QUORVEL_HOME", home.path());
  EXPECT_TRUE(LiveRecords().empty());
}

}  // namespace
}  // namespace qv::state
