/*
 * Checks the stored channel choice, the changelog path and the upgrade status file against real
 * files in a temporary home. Each test that touches the disk first builds a Home, which points
 * QUORVEL_HOME at a folder of its own, so the tests share no state. Files are written either
 * through the code under test or by hand, the latter to cover odd and broken content.
 */
#include "qv/upgrade/channel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/upgrade/status.h"

namespace qv::upgrade {
namespace {

// dir must stay before env: env's value is built from dir, and members are destroyed in reverse,
// so env ends while dir still exists.
struct Home {
  base::testing::TempDir dir;
  base::testing::ScopedEnv env{"QUORVEL_HOME", dir / "home"};
};

// -1 for a failed stat equals no permission value, so a missing file fails the mode checks. The
// mask drops the file-type bits.
int modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

TEST(Channel, FileChoiceElseTheVersionRule) {
  Home h;
  struct Case {
    std::optional<std::string> file;
    const char* running;
    const char* channel;
  } cases[] = {
      {std::nullopt, "0.4.0", "stable"},    {std::nullopt, "0.5.0-rc.1", "rc"},
      {std::nullopt, "dev", "stable"},      {"  rc \n", "0.4.0", "rc"},
      {"stable\n", "0.5.0-rc.1", "stable"}, {"beta\n", "0.4.0", "stable"},
      {"beta\n", "0.5.0-rc.1", "rc"},
  };
  for (const Case& c : cases) {
    // Clears the file of the row before, so that a nullopt row runs without one wherever it stands
    // in the table.
    std::remove(channelFile().c_str());
    if (c.file) {
      ASSERT_TRUE(base::make_dirs(base::dirname(channelFile()), 0700));
      ASSERT_TRUE(base::write_file(channelFile(), *c.file, 0600));
    }
    EXPECT_EQ(Channel(c.running), c.channel) << c.running << " " << c.file.value_or("(none)");
  }
}

TEST(SetChannel, WritesRemovesOrRefuses) {
  Home h;
  ASSERT_TRUE(SetChannel("rc"));
  EXPECT_EQ(base::read_file(channelFile()).value_or(""), "rc\n");
  EXPECT_EQ(modeOf(channelFile()), 0600);
  EXPECT_EQ(modeOf(base::dirname(channelFile())), 0700);
  auto bad = SetChannel("beta");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "the channel is stable or rc");
  EXPECT_EQ(base::read_file(channelFile()).value_or(""), "rc\n");
  ASSERT_TRUE(SetChannel(""));
  EXPECT_FALSE(base::exists(channelFile()));
  EXPECT_TRUE(SetChannel("")) << "a missing file is no error";
}

TEST(ChangelogPath, PrereleasesReadTheCandidates) {
  EXPECT_EQ(ChangelogPath("0.5.0-rc.1"), "changelog/qv-rc.json");
  EXPECT_EQ(ChangelogPath("0.4.0"), "changelog/qv.json");
  EXPECT_EQ(ChangelogPath("dev"), "changelog/qv.json");
}

TEST(Status, RoundTripsAndReadsBrokenFilesAsEmpty) {
  Home h;
  EXPECT_EQ(Read().state, "");
  Status s;
  s.id = "00112233445566ff";
  s.state = "checking";
  s.from = "0.4.0";
  s.starts = {1, 2};
  s.log = {"a"};
  ASSERT_TRUE(Write(s));
  EXPECT_EQ(modeOf(Path()), 0600);
  Status back = Read();
  EXPECT_EQ(back.id, s.id);
  EXPECT_EQ(back.state, "checking");
  EXPECT_EQ(back.starts, s.starts);
  // The test never set updatedAt, so a positive value shows that it is filled in on the way
  // through Write and Read.
  EXPECT_GT(back.updatedAt, 0);
  EXPECT_TRUE(back.Running());
  auto text = base::read_file(Path()).value_or("");
  EXPECT_FALSE(text.ends_with("\n"));
  EXPECT_NE(text.find("\n  \"state\": \"checking\""), std::string::npos) << text;
  EXPECT_EQ(text.find("reason"), std::string::npos) << "empty keys are left out";

  ASSERT_TRUE(base::write_file(Path(), "not json", 0600));
  EXPECT_EQ(Read().state, "");
  // A pid of the wrong JSON type reads as 0 without spoiling the other keys, unlike the text
  // above, which empties the whole status.
  ASSERT_TRUE(base::write_file(Path(), R"({"state":"done","pid":"x","from":"0.4.0"})", 0600));
  Status odd = Read();
  EXPECT_EQ(odd.state, "done");
  EXPECT_EQ(odd.pid, 0);
  EXPECT_FALSE(odd.Running());
}

}  // namespace
}  // namespace qv::upgrade
