#include "qv/agent/on_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace qv::agent {
namespace {

TEST(OnPath, TheFolderGoesInFrontOnce) {
  struct Case {
    std::string_view path, want;
  };
  for (auto c : {Case{"/usr/bin:/bin", "/q/path:/usr/bin:/bin"}, Case{"", "/q/path"},
                 Case{"/usr/bin:/q/path", "/usr/bin:/q/path"}, Case{"/q/path", "/q/path"},
                 Case{"/q/path/x:/q", "/q/path:/q/path/x:/q"}})
    EXPECT_EQ(base::path_with(c.path, "/q/path"), c.want) << c.path;
}

TEST(OnPath, TheLinkFollowsTheRunningProgram) {
  base::testing::TempDir dir;
  std::string folder = dir / "path";
  ASSERT_TRUE(LinkAsQv(folder, "/opt/one/qv"));
  EXPECT_EQ(std::filesystem::read_symlink(folder + "/qv"), "/opt/one/qv");
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // A successor from elsewhere takes the name over; nothing is left beside it.
  ASSERT_TRUE(LinkAsQv(folder, "/opt/two/qv"));
  EXPECT_EQ(std::filesystem::read_symlink(folder + "/qv"), "/opt/two/qv");
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1u);

  // The folder is never a link followed elsewhere.
  std::string other = dir / "other";
  ASSERT_TRUE(base::make_dirs(other, 0700));
  ASSERT_EQ(::symlink(other.c_str(), (dir / "linked").c_str()), 0);
  EXPECT_FALSE(LinkAsQv(dir / "linked", "/opt/one/qv"));
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(other + "/qv", ec));
}

}  // namespace
}  // namespace qv::agent
