#include "base/interfaces.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(Interfaces, EveryListedAddressIsOneInAnySpelling) {
  auto all = base::interface_addresses();
  ASSERT_NE(std::find(all.begin(), all.end(), "127.0.0.1"), all.end())
      << "the loopback interface has its address";
  for (const auto& ip : all) EXPECT_TRUE(base::is_interface_address(ip)) << ip;
  for (const char* ip : {"127.0.0.1", "[127.0.0.1]", "::ffff:127.0.0.1", "[::ffff:127.0.0.1]"})
    EXPECT_TRUE(base::is_interface_address(ip)) << ip;
  // Another loopback address is no interface's: the range is another rule's.
  for (const char* ip : {"127.0.0.2", "", "not an address", "127.0.0.1:80", "::ffff:127.0.0.2"})
    EXPECT_FALSE(base::is_interface_address(ip)) << ip;
}

}  // namespace
