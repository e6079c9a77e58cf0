#include "base/log.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace base::log {
namespace {

TEST(Log, LineFormTable) {
  struct Case {
    int64_t ms;
    Level level;
    const char* msg;
    const char* want;
  };
  const Case cases[] = {
      {0, Level::Info, "quorvel terminal 0.2.0 starting",
       "00:00:00 [INFO] quorvel terminal 0.2.0 starting\n"},
      {(13 * 3600 + 5 * 60 + 9) * 1000LL + 999, Level::Error, "panic: x",
       "13:05:09 [ERROR] panic: x\n"},
      {86400000LL + 61000, Level::Warn, "w", "00:01:01 [WARN] w\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_line(c.ms, c.level, c.msg), c.want);
}

TEST(Log, FiltersByLevelAndAppends) {
  base::testing::TempDir dir;
  std::string path = base::join(dir.path(), "x.log");
  ASSERT_TRUE(base::write_file(path, "old\n", 0644).has_value());
  EXPECT_FALSE(enabled(Level::Error));
  ASSERT_TRUE(install_file(path, Level::Info));
  info("t", "hello {}", 1);
  debug("t", "dropped");
  warn("t", "careful");
  uninstall();
  info("t", "after");
  auto text = base::read_file(path);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->substr(0, 4), "old\n");
  EXPECT_NE(text->find("[INFO] hello 1\n"), std::string::npos);
  EXPECT_NE(text->find("[WARN] careful\n"), std::string::npos);
  EXPECT_EQ(text->find("dropped"), std::string::npos);
  EXPECT_EQ(text->find("after"), std::string::npos);
}

TEST(Log, MissingFolderLeavesLoggerOff) {
  EXPECT_FALSE(install_file("/nonexistent-folder-qv/x.log", Level::Info));
  EXPECT_FALSE(enabled(Level::Error));
}

}  // namespace
}  // namespace base::log
