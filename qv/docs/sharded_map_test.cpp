#include "qv/docs/sharded_map.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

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

// A map made at once holds what one made key by key holds: every key (of
// thousands, over every shard) with the value of its last putting, and it
// tells whether a key came twice.
TEST(ShardedMap, AMapMadeAtOnceIsTheOneMadeKeyByKey) {
  for (bool repeated : {false, true}) {
    std::vector<std::string> keys;
    for (int i = 0; i < 20000; ++i)
      keys.push_back("Folder " + std::to_string(i % 37) + "/" + std::to_string(i) + ".md");
    if (repeated) keys.push_back(keys[1234]);
    ShardedMap<size_t> one;
    for (size_t i = 0; i < keys.size(); ++i) one.at(keys[i]) = i;
    bool twice = !repeated;
    auto made = ShardedMap<size_t>::made(
        keys.size(), [&](size_t i) -> std::string_view { return keys[i]; },
        [](size_t& v, size_t i) { v = i; }, &twice);
    EXPECT_EQ(twice, repeated);
    EXPECT_EQ(made.size(), one.size());
    std::map<std::string, size_t> a, b;
    one.forEach([&](std::string_view k, size_t v) { a.emplace(std::string(k), v); });
    made.forEach([&](std::string_view k, size_t v) { b.emplace(std::string(k), v); });
    EXPECT_EQ(a, b);
    if (repeated) {
      EXPECT_EQ(*made.find(keys[1234]), keys.size() - 1) << "the later one stands";
    }
    EXPECT_EQ(made.find("Folder 1/none.md"), nullptr);
  }
  auto none = ShardedMap<int>::made(
      0, [](size_t) { return std::string_view(); }, [](int&, size_t) {});
  EXPECT_EQ(none.size(), 0u);
}

// Keys put, changed and taken out in turn, thousands of times over (a
// shard's table growing, its keys moving up to fill each gap and its bytes
// let go once half are of keys gone), are found as a plain map holds them,
// and a copy made on the way keeps what it held.
TEST(ShardedMap, KeysTakenOutAndPutAgainAreFoundAsAPlainMapHoldsThem) {
  std::mt19937 random(130);
  ShardedMap<std::string> m;
  std::map<std::string, std::string> want;
  std::optional<ShardedMap<std::string>> copy;
  std::map<std::string, std::string> copied;
  auto same = [](const ShardedMap<std::string>& got, const std::map<std::string, std::string>& w) {
    EXPECT_EQ(got.size(), w.size());
    size_t told = 0;
    got.forEach([&](std::string_view k, const std::string& v) {
      ++told;
      auto it = w.find(std::string(k));
      ASSERT_NE(it, w.end()) << k;
      EXPECT_EQ(v, it->second) << k;
    });
    EXPECT_EQ(told, w.size());
    for (auto& [k, v] : w) {
      ASSERT_NE(got.find(k), nullptr) << k;
      EXPECT_EQ(*got.find(k), v);
    }
  };
  for (int step = 0; step < 60000; ++step) {
    // (few keys, so that most steps meet one already there)
    const std::string key =
        "notes/" + std::to_string(random() % 3000) + std::string(random() % 40, 'k');
    switch (random() % 3) {
      case 0:
        m.erase(key);
        want.erase(key);
        break;
      default:
        m.at(key) = "v" + std::to_string(step);
        want[key] = "v" + std::to_string(step);
    }
    if (step == 30000) {
      copy = m;
      copied = want;
    }
    if (step % 10000 == 9999) same(m, want);
  }
  same(m, want);
  same(*copy, copied);
  for (auto& [k, v] : want) m.erase(k);
  EXPECT_EQ(m.size(), 0u);
  m.forEach([](std::string_view k, const std::string&) { ADD_FAILURE() << "left: " << k; });
}

}  // namespace
}  // namespace qv::docs
