/*
 * Checks the saved mode on real files in temporary folders: what Load makes of good and bad
 * contents, what Save leaves on disk, and how it fails.
 */
#include "qv/awake/modes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace qv::awake {
namespace {

using base::testing::TempDir;

TEST(AwakeModes, LoadReadsOnlyAKnownMode) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file
    std::string mode;
  } cases[] = {
      {"missing", std::nullopt, "off"},
      {"empty", "", "off"},
      {"not JSON", "working", "off"},
      {"unknown mode", R"({"mode":"always"})", "off"},
      {"capital letter", R"({"mode":"Agents"})", "off"},
      {"not a text", R"({"mode":1})", "off"},
      {"an array", R"(["working"])", "off"},
      {"working", R"({"mode":"working"})", "working"},
      {"agents, indented", "{\n  \"mode\": \"agents\"\n}\n", "agents"},
  };
  // Each case gets its own folder, so no file is left over from the one before.
  for (const auto& c : cases) {
    TempDir home;
    if (c.file) {
      ASSERT_TRUE(base::write_file(home / "awake.json", *c.file, 0600));
    }
    EXPECT_EQ(Load(home.path()), c.mode) << c.name;
  }
}

TEST(AwakeModes, SaveWritesThePrivateFileWhole) {
  TempDir root;
  std::string home = root / "home";
  ASSERT_TRUE(Save(home, "working"));
  EXPECT_EQ(base::read_file(home + "/awake.json").value_or(""), "{\n  \"mode\": \"working\"\n}\n");
  struct stat st {};
  ASSERT_EQ(::stat((home + "/awake.json").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(home.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The temporary name is gone once the rename has succeeded.
  EXPECT_FALSE(base::exists(home + "/awake.json.tmp"));
  EXPECT_EQ(Load(home), "working");

  // A mode outside the list stores nothing, and the message quotes it.
  for (const char* bad : {"Agents", "", "sleepy \"now\""}) {
    auto r = Save(home, bad);
    ASSERT_FALSE(r) << bad;
    // The JSON dump supplies the expected quoting, so the inner quotes of the third name are
    // expected with backslashes.
    EXPECT_EQ(r.error().text(), "no such mode: " + nlohmann::json(bad).dump()) << bad;
  }
  EXPECT_EQ(Load(home), "working");
}

TEST(AwakeModes, SaveFailsWhereTheFolderCannotBe) {
  TempDir root;
  // A plain file stands where the folder should be, so Save cannot put awake.json below it.
  ASSERT_TRUE(base::write_file(root / "file", "", 0600));
  EXPECT_FALSE(Save(root / "file", "agents"));
}

}  // namespace
}  // namespace qv::awake
