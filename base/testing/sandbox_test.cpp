#include "base/testing/sandbox.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "base/run.h"
#include "base/testing/eventually.h"

namespace base::testing {
namespace {

using namespace std::chrono_literals;

// A test program's child that outlives the test writes into a temporary
// folder already removed: whatever it makes again is removed with the
// sandbox, and nothing is left in TMPDIR.
TEST(Sandbox, WhatAChildWritesLateIsRemovedWithTheSandbox) {
  TempDir tmp;
  auto r = base::run(
      {.argv = {program("sandbox_leaver")}, .timeout = 20s, .env_set = {"TMPDIR=" + tmp.path()}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->exit_code, 0) << r->err;
  const pid_t child = std::atoi(r->out.c_str());
  ASSERT_GT(child, 0);
  auto left = [&] {
    std::vector<std::string> paths;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path()))
      paths.push_back(e.path().string());
    return paths;
  };
  // The child writes 0.3 s after the program exits, then ends.
  ASSERT_TRUE(eventually([&] { return ::kill(child, 0) != 0; }, 10s));
  EXPECT_TRUE(eventually([&] { return left().empty(); }, 10s));
  EXPECT_EQ(left(), std::vector<std::string>{});
}

}  // namespace
}  // namespace base::testing
