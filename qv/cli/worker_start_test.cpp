#include "qv/cli/worker_start.h"

#include <gtest/gtest.h>

namespace {

TEST(FreeName, CountsEveryWorkerOfTheRunNotOnlyTheSameNames) {
  struct Case {
    std::string name;
    std::vector<std::string> taken;
    std::string want;
  } cases[] = {
      {"fix-login", {}, "fix-login"},
      {"fix-login", {"fix-login"}, "fix-login-2"},
      {"fix-login", {"a", "fix-login", "b"}, "fix-login-4"},
      {"", {"a", "b"}, "worker-3"},
      {"", {"worker-1"}, "worker-2"},
      {"x", {"x", "x-3", "y"}, "x-4"},  // one pass over the workers in order
  };
  for (const auto& c : cases)
    EXPECT_EQ(qv::cli::freeName(c.name, c.taken), c.want) << c.name << " " << c.taken.size();
}

}  // namespace
