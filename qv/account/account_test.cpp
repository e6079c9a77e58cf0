#include "qv/account/account.h"

#include <gtest/gtest.h>

#include "base/testing/testing.h"

namespace qv::account {
namespace {

using base::testing::ScopedEnv;

TEST(Account, MachineNameIsCleaned) {
  struct {
    const char* given;
    std::string want;
  } cases[] = {
      {"Build Box", "build-box"},
      {"UPPER_case.example.org", "upper-case-example-org"},
      {"--édition--", "dition"},
      {"0123456789012345678901234567890123456789", "01234567890123456789012345678901"},
  };
  for (auto& c : cases) {
    ScopedEnv m("QUORVEL_MACHINE", c.given);
    EXPECT_EQ(MachineName(), c.want) << c.given;
  }
  ScopedEnv none("QUORVEL_MACHINE", std::nullopt);
  std::string host = MachineName();
  EXPECT_FALSE(host.empty());
  EXPECT_EQ(host.find('.'), std::string::npos);
}

TEST(Account, ControlPlaneAddressIsASetting) {
  {
    ScopedEnv c("QUORVEL_CONTROL", "http://127.0.0.1:9");
    EXPECT_EQ(Control(), "http://127.0.0.1:9");
  }
  ScopedEnv c("QUORVEL_CONTROL", "");
  EXPECT_EQ(Control(), "https://quorvel.example");
}

}  // namespace
}  // namespace qv::account
