// The program's one keep-awake hold against the stand-in systemd-inhibit:
// quick requests end in the last one's state with one inhibitor at most,
// and a system that refuses is told once.
#include "desktop/core/local/keep_awake.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/fs.h"
#include "base/log.h"
#include "base/testing/testing.h"
#include "tests/inhibit_stand_in.h"

namespace desktop::core {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;

TEST(SystemAwake, TheLastRequestWinsWithOneInhibitorAtMost) {
  qvtest::InhibitStandIn s;
  auto awake = std::make_unique<SystemAwake>();
  for (bool on : {true, false, true, true}) awake->request(on);
  EXPECT_TRUE(awake->settle());
  ASSERT_EQ(s.live().size(), 1u);
  EXPECT_NE(s.options(s.live()[0]).find("--what=sleep:idle"), std::string::npos);

  for (bool on : {false, true, false}) awake->request(on);
  EXPECT_FALSE(awake->settle());
  EXPECT_TRUE(s.live().empty());

  // Still held when the program ends: its end releases the hold.
  awake->request(true);
  ASSERT_TRUE(awake->settle());
  ASSERT_EQ(s.live().size(), 1u);
  awake.reset();
  EXPECT_TRUE(s.live().empty());
}

TEST(SystemAwake, ARefusingSystemIsToldOnce) {
  qvtest::InhibitStandIn s;
  ScopedEnv refuse("FAKE_INHIBIT", "refuse");
  TempDir logs;
  ASSERT_TRUE(base::log::install_file(logs / "log", base::log::Level::Info));
  {
    SystemAwake awake;
    for (int i = 0; i < 3; ++i) {
      awake.request(true);
      EXPECT_FALSE(awake.settle());
      awake.request(false);
      awake.settle();
    }
  }
  base::log::uninstall();
  std::string log = base::read_file(logs / "log").value_or("");
  size_t at = log.find("cannot keep this machine awake: Failed to connect to bus");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find("cannot keep this machine awake", at + 1), std::string::npos) << log;
  EXPECT_TRUE(s.live().empty());
}

}  // namespace
}  // namespace desktop::core
