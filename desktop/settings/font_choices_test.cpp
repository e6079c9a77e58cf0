#include "desktop/settings/font_choices.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <set>

namespace desktop::settings {
namespace {

TEST(FontChoices, TheDefaultFirstThenEveryFamilyOnceInOrder) {
  std::vector<std::string> families = {"MesloLGS NF", "Consolas", "CaskaydiaCove Nerd Font",
                                       ".Hidden",     "",         "Cascadia Mono",
                                       "arial mono",  "Consolas", "MesloLGS NF",
                                       "Arial Mono"};
  EXPECT_EQ(font_choices_of(families),
            (std::vector<std::string>{"MesloLGS NF", "arial mono", "Arial Mono", "Cascadia Mono",
                                      "CaskaydiaCove Nerd Font", "Consolas"}));
  EXPECT_EQ(font_choices_of({}), std::vector<std::string>{"MesloLGS NF"});
  // Lower-casing is Unicode's, not ASCII's: "Ébène" sorts as "ébène", after
  // "Zed" ('z' < 0xC3) and beside "ébauche".
  EXPECT_EQ(font_choices_of({"\u00c9b\u00e8ne", "Zed", "\u00e9bauche"}),
            (std::vector<std::string>{"MesloLGS NF", "Zed", "\u00e9bauche", "\u00c9b\u00e8ne"}));
}

// The machine's own fonts (Debian's defaults here): fixed-pitch families
// only, each once, none with a foundry's mark.
TEST(FontChoices, TheSystemsFixedPitchFamiliesOnly) {
  auto choices = monospace_font_choices();
  ASSERT_FALSE(choices.empty());
  EXPECT_EQ(choices[0], "MesloLGS NF");
  std::set<std::string> seen;
  for (const auto& c : choices) {
    EXPECT_TRUE(seen.insert(c).second) << c << " twice";
    EXPECT_EQ(c.find(" ["), std::string::npos) << c;
    if (c != "MesloLGS NF") {
      EXPECT_TRUE(QFontDatabase::isFixedPitch(QString::fromStdString(c))) << c;
    }
  }
  EXPECT_TRUE(seen.contains("DejaVu Sans Mono"));
  EXPECT_FALSE(seen.contains("DejaVu Sans")) << "a proportional family";
}

}  // namespace
}  // namespace desktop::settings
