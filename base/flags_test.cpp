#include "base/flags.h"

#include <gtest/gtest.h>

namespace base::flags {
namespace {

using Words = std::vector<std::string>;

TEST(Flags, PartsSplitAtTheFirstEqualsOfAFlagOnly) {
  struct {
    std::string word, name;
    std::optional<std::string> value;
  } cases[] = {
      {"--title=a=b", "--title", "a=b"},
      {"--title=", "--title", ""},
      {"--title", "--title", std::nullopt},
      {"a=b", "a=b", std::nullopt},
      {"-o=x", "-o", "x"},
  };
  for (auto& c : cases) {
    auto [name, value] = parts(c.word);
    EXPECT_EQ(name, c.name) << c.word;
    EXPECT_EQ(value, c.value) << c.word;
  }
}

TEST(Flags, ValueAtTakesTheNextWordOrWhatFollowsEquals) {
  const Words args = {"--port", "--bind", "--port=9", "--portal=1", "--bind"};
  EXPECT_EQ(valueAt(args, 0, "--port"), "--bind");  // whatever it is
  EXPECT_EQ(valueAt(args, 2, "--port"), "9");
  EXPECT_EQ(valueAt(args, 3, "--port"), std::nullopt);  // another flag
  EXPECT_EQ(valueAt(args, 4, "--bind"), std::nullopt);  // standing last
}

TEST(Flags, ReadGivesTheTablesFlagsInOrder) {
  const Spec spec = {{"--port", true}, {"-p", true}, {"--tunnel", false}};
  struct {
    Words args;
    std::vector<Given> want;
  } cases[] = {
      {{}, {}},
      {{"stray", "-p", "9000"}, {{"-p", "9000"}}},
      {{"--port=1", "--port", "2"}, {{"--port", "1"}, {"--port", "2"}}},
      {{"--port", "--tunnel"}, {{"--port", "--tunnel"}}},  // the value is no flag of its own
      {{"--tunnel", "--port"}, {{"--tunnel", std::nullopt}, {"--port", ""}}},
      {{"--tunnel=yes", "--other", "x"}, {{"--tunnel", "yes"}}},
  };
  for (auto& c : cases) {
    auto got = read(c.args, spec);
    ASSERT_EQ(got.size(), c.want.size()) << ::testing::PrintToString(c.args);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].flag, c.want[i].flag) << ::testing::PrintToString(c.args);
      EXPECT_EQ(got[i].value, c.want[i].value) << ::testing::PrintToString(c.args);
    }
  }
}

}  // namespace
}  // namespace base::flags
