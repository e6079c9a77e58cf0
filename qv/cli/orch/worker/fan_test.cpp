#include "qv/cli/orch/worker/fan.h"

#include <gtest/gtest.h>

namespace {

TEST(FanName, FromTheNameElseTheTasksFirstLineCutTo20Bytes) {
  struct Case {
    std::string name, task, want;
  } cases[] = {
      {"", "# Fix the login page redirect loop\n\nIt loops.\n", "fix-the-login-page-r"},
      {"Speed Up!", "# Anything\n", "speed-up"},
      {"!!!", "Tidy the docs\n", "tidy-the-docs"},                // a name with nothing left
      {"", "\n\n   \n", "fan"},                                   // nothing anywhere
      {"abcdefghijklmnopqrs-uvwxyz", "", "abcdefghijklmnopqrs"},  // no dash left at the cut
  };
  for (const auto& c : cases) EXPECT_EQ(qv::cli::fanName(c.name, c.task), c.want) << c.name;
}

}  // namespace
