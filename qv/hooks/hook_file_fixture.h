// Tests of one agent's hook file: a temporary home, an Env over it with a
// fixed qv path and clock, and the file's text put, read, installed and
// removed through the agent's two functions.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/hooks/hooks.h"

namespace qv::hooks::testing {

template <auto File, auto Install, auto Uninstall>
class HookFileTest : public ::testing::Test {
 protected:
  base::testing::TempDir home_;
  Env env_;
  void SetUp() override {
    env_.Home = home_.path();
    env_.Qv = "/opt/qv/bin/qv";
    env_.StateDir = home_ / ".quorvel";
    env_.Now = [] { return int64_t{1781000000000}; };
  }
  std::string file() { return (env_.*File)(); }
  void put(const std::string& text) {
    ASSERT_TRUE(base::make_dirs(base::dirname(file()), 0755));
    ASSERT_TRUE(base::write_file(file(), text, 0644));
  }
  std::string text() { return base::read_file(file()).value_or("<missing>"); }
  Result install() {
    auto [r, st] = Install(env_);
    EXPECT_TRUE(st) << st.error().text();
    return r;
  }
  Result uninstall() {
    auto [r, st] = Uninstall(env_);
    EXPECT_TRUE(st) << st.error().text();
    return r;
  }
};

}  // namespace qv::hooks::testing
