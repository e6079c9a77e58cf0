// The switched-off list: names compared exactly, an empty list switching
// nothing off, a later list replacing the earlier.
#include "desktop/core/update/feature_switches.h"

#include <gtest/gtest.h>

namespace desktop::core {
namespace {

TEST(FeatureSwitches, NamesAreComparedExactly) {
  set_feature_switches({});
  EXPECT_FALSE(is_switched_off("keepAwake"));
  set_feature_switches(
      {"keepawake", " keepAwake", "keepAwake ", "unknown", "claimSize", "claimSize"});
  struct Case {
    const char* name;
    bool off;
  };
  for (auto [name, off] : std::vector<Case>{{"keepAwake", false},
                                            {"keepawake", true},
                                            {"claimSize", true},
                                            {"linkMenu", false},
                                            {"", false}})
    EXPECT_EQ(is_switched_off(name), off) << name;
  set_feature_switches({"linkMenu"});
  EXPECT_FALSE(is_switched_off("claimSize")) << "the later list replaces the earlier";
  EXPECT_TRUE(is_switched_off("linkMenu"));
  set_feature_switches({});
}

}  // namespace
}  // namespace desktop::core
