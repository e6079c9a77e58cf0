// This machine's vault index as the window keeps it: read with layout 2
// only, and read again only when the file's time moves.
#include "desktop/workspace/vault_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace desktop::workspace {
namespace {

// Sets the file's time by hand after writing, since the write itself would stamp the current time.
// The tests can then keep the time still or move it without waiting for a clock.
void write_index(const std::string& vault, const std::string& text, int64_t sec) {
  ASSERT_TRUE(base::make_dirs(base::join(vault, ".qv"), 0700));
  std::string path = base::join(vault, ".qv/index.json");
  ASSERT_TRUE(base::write_file(path, text, 0600));
  struct timespec times[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Each case overwrites the same file. A missing layout, cut-off JSON and text after the closing
// brace are all refused, while the array form reads with 2 in the layout's place.
TEST(VaultIndex, OnlyLayoutTwoReads) {
  base::testing::TempDir dir;
  std::string vault = base::join(dir.path(), "vault");
  EXPECT_FALSE(read_vault_index(vault)) << "no file";
  struct Case {
    const char* text;
    bool reads;
  } cases[] = {
      {R"({"layout":2,"dirs":{"":{"main":"main"}}})", true},
      {R"({"layout":1,"dirs":{"":{"main":"main"}}})", false},
      {R"({"dirs":{"":{"main":"main"}}})", false},
      {R"({"layout":2,"dirs":)", false},
      {R"({"layout":2} x)", false},
      {"[2,{}]", true},
  };
  for (const auto& c : cases) {
    // The time can stay at 1000 throughout, as read_vault_index doesn't compare times.
    write_index(vault, c.text, 1000);
    auto got = read_vault_index(vault);
    EXPECT_EQ(got.has_value(), c.reads) << c.text;
  }
}

TEST(VaultIndex, TheCacheReadsAgainWhenTheTimeMoves) {
  base::testing::TempDir dir;
  std::string vault = base::join(dir.path(), "vault");
  VaultIndexCache cache;
  EXPECT_FALSE(cache.refresh(vault)) << "nothing to read, nothing held";
  EXPECT_FALSE(cache.held);

  write_index(vault, R"({"layout":2,"dirs":{"":{"main":"main"}}})", 1000);
  EXPECT_TRUE(cache.refresh(vault));
  // An assert rather than an expect, because the next lines dereference held.
  ASSERT_TRUE(cache.held);
  EXPECT_EQ(cache.held->root, vault);
  EXPECT_EQ(cache.held->index.dirs.at("").at("main"), "main");
  EXPECT_FALSE(cache.refresh(vault)) << "the same time is not read again";

  // A change under the same time stays unseen; a new time is read.
  write_index(vault, R"({"layout":2,"dirs":{"":{"main":"notes"}}})", 1000);
  // Both writes carry second 1000, so refresh returns before reading and the old "main" stays
  // held.
  EXPECT_FALSE(cache.refresh(vault));
  EXPECT_EQ(cache.held->index.dirs.at("").at("main"), "main");
  write_index(vault, R"({"layout":2,"dirs":{"":{"main":"notes"}}})", 2000);
  EXPECT_TRUE(cache.refresh(vault));
  EXPECT_EQ(cache.held->index.dirs.at("").at("main"), "notes");

  // An index of another layout drops what was held; a removed file too.
  write_index(vault, R"({"layout":3,"dirs":{}})", 3000);
  // True although the read gave nothing: the result reports that the held index may have changed,
  // and here it was dropped.
  EXPECT_TRUE(cache.refresh(vault));
  EXPECT_FALSE(cache.held);
  write_index(vault, R"({"layout":2,"dirs":{}})", 4000);
  EXPECT_TRUE(cache.refresh(vault));
  EXPECT_TRUE(cache.held);
  std::error_code ec;
  std::filesystem::remove(base::join(vault, ".qv/index.json"), ec);
  // The stored time is now compared with none, which counts as a change and empties the cache. The
  // call after it finds neither file nor held index and returns false.
  EXPECT_TRUE(cache.refresh(vault));
  EXPECT_FALSE(cache.held);
  EXPECT_FALSE(cache.refresh(vault)) << "gone and nothing held: nothing to do";
}

}  // namespace
}  // namespace desktop::workspace
