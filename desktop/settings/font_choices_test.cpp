#include "desktop/settings/font_choices.h"

#include <gtest/gtest.h>

namespace desktop::settings {
namespace {

TEST(FontChoices, GroupsOverAGivenFamilyList) {
  std::vector<std::string> families = {
      "Segoe UI", "MesloLGS NF", "Consolas", "CaskaydiaCove Nerd Font",
      "Hackney",  ".Hidden",     "",         "Cascadia Mono",
      "arial",    "Arial",       "Consolas", "MesloLGS NF"};
  EXPECT_EQ(font_choices_of(families),
            (std::vector<std::string>{"MesloLGS NF", "Cascadia Mono", "CaskaydiaCove Nerd Font",
                                      "Consolas", "Hackney", "arial", "Arial", "Segoe UI"}));
  EXPECT_EQ(font_choices_of({}), std::vector<std::string>{"MesloLGS NF"});
  // Lower-casing is Unicode's, not ASCII's: "Ébène" sorts as "ébène", after
  // "Zed" ('z' < 0xC3) and beside "ébauche".
  EXPECT_EQ(font_choices_of({"\u00c9b\u00e8ne", "Zed", "\u00e9bauche"}),
            (std::vector<std::string>{"MesloLGS NF", "Zed", "\u00e9bauche", "\u00c9b\u00e8ne"}));
}

TEST(FontChoices, MonospaceWords) {
  struct Case {
    const char* family;
    bool mono;
  };
  for (auto c : std::vector<Case>{{"Cascadia Mono", true},
                                  {"CaskaydiaCove Nerd Font", true},
                                  {"Consolas", true},
                                  {"Hackney", true},
                                  {"Segoe UI", false},
                                  {"Foo NF", true},
                                  {"NFoo", false},
                                  {"IBM Plex Mono", true},
                                  {"Noto Sans", false}})
    EXPECT_EQ(is_monospace_family(c.family), c.mono) << c.family;
}

}  // namespace
}  // namespace desktop::settings
