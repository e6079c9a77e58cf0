#include "qv/docs/sharded_map.h"

#include <gtest/gtest.h>

#include <map>

namespace qv::docs {
namespace {

// Keys of every length (none, short, long, bytes past ASCII, a zero byte)
// are found again as they were put, a copy keeps what it was copied from
// while either changes, and each key is told once.
TEST(ShardedMap, KeysComeBackAsPutAndCopiesStayApart) {
  const std::vector<std::string> keys = {"",
                                         "a",
                                         "0123456789abcdef01234567",
                                         "Area 3/plan 2/Budget review 12345.md",
                                         std::string(300, 'x'),
                                         "café/日本.md",
                                         std::string("nul\0inside", 10)};
  ShardedMap<std::string> m;
  for (const auto& k : keys) m.at(k) = "to " + k;
  EXPECT_EQ(m.size(), keys.size());
  ShardedMap<std::string> copy = m;
  copy.at("a") = "changed";
  copy.erase(keys[3]);
  copy.at("new") = "only in the copy";
  for (const auto& k : keys) {
    ASSERT_NE(m.find(k), nullptr) << k;
    EXPECT_EQ(*m.find(k), "to " + k);
  }
  EXPECT_EQ(m.find("new"), nullptr);
  EXPECT_EQ(m.find("nul"), nullptr) << "a key ends where its length says";
  EXPECT_EQ(*copy.find("a"), "changed");
  EXPECT_EQ(copy.find(keys[3]), nullptr);
  EXPECT_EQ(copy.size(), keys.size());
  std::map<std::string, std::string> told;
  copy.forEach([&](std::string_view k, const std::string& v) {
    EXPECT_TRUE(told.emplace(std::string(k), v).second) << k;
  });
  std::map<std::string, std::string> want;
  for (const auto& k : keys) want[k] = "to " + k;
  want.erase(keys[3]);
  want["a"] = "changed";
  want["new"] = "only in the copy";
  EXPECT_EQ(told, want);
}

}  // namespace
}  // namespace qv::docs
