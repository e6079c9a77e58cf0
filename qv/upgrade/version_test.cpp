/*
 * Runs tables of version texts through parsing, ordering and sameness. Each expectation prints its
 * input, so a failing row can be told from the others.
 */
#include "qv/upgrade/version.h"

#include <gtest/gtest.h>

namespace qv::upgrade {
namespace {

// Invalid rows leave the numbers and identifiers at their defaults, and only `valid` is compared
// for them. A lower-case "v", outer white space and leading zeros are accepted; a capital "V" and
// empty identifiers are not.
TEST(ParseFull, ReadsOrRefusesEachForm) {
  struct Case {
    const char* text;
    bool valid;
    long long major, minor, patch;
    std::vector<std::string> pre;
  } cases[] = {
      {"1.2.3", true, 1, 2, 3, {}},
      {"v1.2.3", true, 1, 2, 3, {}},
      {"  1.2.3\n", true, 1, 2, 3, {}},
      {"1.2.3+build.7", true, 1, 2, 3, {}},
      {"01.2.3", true, 1, 2, 3, {}},
      {"1.2.3-rc-1", true, 1, 2, 3, {"rc-1"}},
      {"0.5.0-rc.2", true, 0, 5, 0, {"rc", "2"}},
      {"1.2", false},
      {"1.2.3.4", false},
      {"V1.2.3", false},
      {"1.2.x", false},
      {"1.2.3-", false},
      {"1.2.3-a..b", false},
      {"1.2.3-.a", false},
      {"dev", false},
      {"", false},
  };
  for (const Case& c : cases) {
    Parsed p = parseFull(c.text);
    EXPECT_EQ(p.valid, c.valid) << c.text;
    if (!c.valid) continue;
    EXPECT_EQ(p.major, c.major) << c.text;
    EXPECT_EQ(p.minor, c.minor) << c.text;
    EXPECT_EQ(p.patch, c.patch) << c.text;
    EXPECT_EQ(p.pre, c.pre) << c.text;
  }
}

// Some pairs appear in both directions with false twice: rc.01 and rc.1, or builds b1 and b2, have
// no newer side. A lone false would also fit a version that is simply older.
TEST(Newer, OrdersVersionsAndNeverAnInvalidOne) {
  struct Case {
    const char *a, *b;
    bool newer;
  } cases[] = {
      {"0.4.1", "v0.4.0", true},
      {"0.4.0", "0.4.1", false},
      {"0.5.0", "0.5.0-rc.2", true},
      {"0.5.0-rc.2", "0.5.0", false},
      {"0.5.0-rc.10", "0.5.0-rc.9", true},
      {"0.5.0-rc.1.1", "0.5.0-rc.1", true},
      {"0.5.0-rc", "0.5.0-9", true},
      {"0.5.0-rc.01", "0.5.0-rc.1", false},
      {"0.5.0-rc.1", "0.5.0-rc.01", false},
      {"1.2.3+b2", "1.2.3+b1", false},
      {"1.2.3+b1", "1.2.3+b2", false},
      {"1.2.3", "dev", false},
      {"dev", "1.2.3", false},
      {"1.10.0", "1.9.9", true},
      {"0.5.0-beta", "0.5.0-alpha", true},
  };
  for (const Case& c : cases) EXPECT_EQ(Newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(Same, ComparesBareTexts) {
  EXPECT_FALSE(Same("", ""));
  EXPECT_TRUE(Same("v0.4.0", "0.4.0"));
  EXPECT_TRUE(Same("0.4.0", " v0.4.0 "));
  // Neither of these two is newer, yet they are not the same, because the metadata stays in the
  // compared text.
  EXPECT_FALSE(Same("1.2.3+x", "1.2.3"));
  EXPECT_EQ(Bare(" v1.2.3 "), "1.2.3");
  EXPECT_TRUE(IsPrerelease("0.5.0-rc.1"));
  EXPECT_FALSE(IsPrerelease("0.5.0"));
  EXPECT_FALSE(IsPrerelease("dev"));
}

}  // namespace
}  // namespace qv::upgrade
