#include "desktop/terminal/scheme/import.h"

#include <gtest/gtest.h>

namespace desktop::terminal {
namespace {

// An iTerm2 preset with the required colours, each key with `suffix`.
std::string preset(const std::string& suffix = "", const std::string& extra = "",
                   const std::string& red = "0.5") {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n" +
      extra;
  auto colour = [&](const std::string& key, const std::string& r) {
    s += "  <key>" + key + suffix +
         "</key>\n  <dict>\n"
         "    <key>Color Space</key><string>sRGB</string>\n"
         "    <key>Red Component</key><real>" +
         r +
         "</real>\n"
         "    <key>Green Component</key><real>0.25</real>\n"
         "    <key>Blue Component</key><integer>1</integer>\n"
         "    <key>Alpha Component</key><real>1</real>\n"
         "  </dict>\n";
  };
  for (int i = 0; i < 16; ++i) colour("Ansi " + std::to_string(i) + " Color", "0");
  colour("Background Color", red);
  colour("Foreground Color", "1");
  return s + "</dict>\n</plist>\n";
}

std::string theme_v1(const std::string& extra = "") {
  std::string s = "{\"format\": \"quorvel-theme\", \"version\": 1" + extra;
  for (int i = 0; i < 16; ++i)
    s += ", \"Ansi " + std::to_string(i) + " Color\": \"#0000" + (i < 10 ? "0" : "") +
         std::to_string(i) + "\"";
  return s + ", \"Background Color\": \"#101010\", \"Foreground Color\": \"#EEEEEE\"}";
}

std::string windows_terminal(const std::string& purple_key) {
  return "{\"name\": \"Campbell\", \"background\": \"#0C0C0C\", \"foreground\": \"#CCCCCC\","
         " \"cursorColor\": \"#FFFFFF\", \"selectionBackground\": \"#FFFFFF\","
         " \"black\": \"#0C0C0C\", \"red\": \"#C50F1F\", \"green\": \"#13A10E\", \"yellow\": "
         "\"#C19C00\","
         " \"blue\": \"#0037DA\", \"" +
         purple_key +
         "\": \"#881798\", \"cyan\": \"#3A96DD\","
         " \"white\": \"#CCCCCC\", \"brightBlack\": \"#767676\", \"brightRed\": \"#E74856\","
         " \"brightGreen\": \"#16C60C\", \"brightYellow\": \"#F9F1A5\", \"brightBlue\": "
         "\"#3B78FF\","
         " \"brightPurple\": \"#B4009E\", \"brightCyan\": \"#61D6D6\", \"brightWhite\": "
         "\"#F2F2F2\"}";
}

TEST(SchemeImport, ReadsAPresetWithADocumentTypeAfterAByteOrderMark) {
  auto t =
      import_color_scheme_file("\xef\xbb\xbf\n\n" + preset(), "/x/Solarized Light.itermcolors");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->name, "Solarized Light");
  EXPECT_EQ(t->id, "custom-solarized-light");
  EXPECT_FALSE(t->appearance);
  EXPECT_EQ(t->colors.at("Background Color"), (core::Rgb{128, 64, 255}));
  EXPECT_EQ(t->colors.size(), 18u);
}

TEST(SchemeImport, DarkVariantsFillInAndLightOnesAreIgnored) {
  auto dark = import_color_scheme_file(preset(" (Dark)"), "dark.itermcolors");
  ASSERT_TRUE(dark) << dark.error().text();
  EXPECT_EQ(dark->colors.size(), 18u);
  auto light = import_color_scheme_file(preset(" (Light)"), "light.itermcolors");
  ASSERT_FALSE(light);
  EXPECT_EQ(
      light.error().text(),
      "missing Ansi 0 Color, Ansi 1 Color, Ansi 2 Color, Ansi 3 Color, Ansi 4 Color, Ansi 5 Color, "
      "Ansi 6 Color, Ansi 7 Color, Ansi 8 Color, Ansi 9 Color, Ansi 10 Color, Ansi 11 Color, "
      "Ansi 12 Color, Ansi 13 Color, Ansi 14 Color, Ansi 15 Color, Background Color, Foreground "
      "Color");
  // The plain key wins over a dark variant written before it.
  std::string both = preset(
      "",
      "  <key>Background Color (Dark)</key><dict><key>Red Component</key><real>0</real>"
      "<key>Green Component</key><real>0</real><key>Blue Component</key><real>0</real></dict>\n");
  auto t = import_color_scheme_file(both, "both.itermcolors");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->colors.at("Background Color"), (core::Rgb{128, 64, 255}));
}

TEST(SchemeImport, ColourDictionaries) {
  auto bad = import_color_scheme_file(preset("", "", "1.2"), "x.itermcolors");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Background Color");
  EXPECT_EQ(bad.error().text(), "Background Color: Red Component: a number from 0 to 1");
  std::string p3 = preset();
  size_t at = p3.find("<string>sRGB</string>", p3.find("Background Color"));
  p3.replace(at, 21, "<string>P3</string>");
  at = p3.find("<real>0.25</real>", at);
  p3.replace(at, 17, "<real>0</real>");
  at = p3.find("<integer>1</integer>", at);
  p3.replace(at, 20, "<real>0</real>");
  at = p3.find("<real>0.5</real>", p3.find("Background Color"));
  p3.replace(at, 16, "<real>1</real>");
  auto t = import_color_scheme_file(p3, "p3.itermcolors");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->colors.at("Background Color"), (core::Rgb{255, 0, 0}));
  struct Case {
    const char* dict;
    const char* error;
  };
  const Case cases[] = {
      {"{\"Color Space\": \"Lab\", \"Red Component\": 0, \"Green Component\": 0, \"Blue "
       "Component\": 0}",
       "\"Background Color\": Color Space: sRGB, Calibrated or P3"},
      {"{\"Hue\": 1}", "\"Background Color\": \"Hue\" is not part of a color"},
      {"{\"Red Component\": 0, \"Blue Component\": 0}", "\"Background Color\": no Green Component"},
      {"{\"Red Component\": \"0\", \"Green Component\": 0, \"Blue Component\": 0}",
       "\"Background Color\": Red Component: a number from 0 to 1"},
  };
  for (const auto& c : cases) {
    std::string json = theme_v1();
    json.replace(json.find("\"#101010\""), 9, c.dict);
    auto r = import_color_scheme_file(json, "t.json");
    ASSERT_FALSE(r) << c.dict;
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST(SchemeImport, ThemeV1Rules) {
  auto t = import_color_scheme_file(
      theme_v1(", \"name\": \" Mine \", \"appearance\": \"light\", \"Tab Color\": \"#123456\","
               " \"UI Fancy Color\": \"nope\", \"Cursor Color (Dark)\": \"#aaaaaa\","
               " \"Bold Color (Light)\": \"#bbbbbb\""),
      "t.json");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->name, "Mine");
  EXPECT_EQ(t->appearance, CustomTheme::Appearance::Light);
  EXPECT_FALSE(t->colors.count("Tab Color"));
  EXPECT_FALSE(t->colors.count("UI Fancy Color"));
  EXPECT_FALSE(t->colors.count("Bold Color"));
  EXPECT_EQ(t->colors.at("Cursor Color"), (core::Rgb{0xaa, 0xaa, 0xaa}));
  EXPECT_EQ(t->colors.at("Foreground Color"), (core::Rgb{0xee, 0xee, 0xee}));
  struct Case {
    std::string json;
    std::string error;
  };
  std::string no_format = theme_v1();
  no_format.replace(no_format.find("\"format\": \"quorvel-theme\", "), 26, "");
  std::string with_id = no_format;
  with_id.insert(1, "\"id\": \"custom-x\", ");
  const Case cases[] = {
      {no_format, "\"format\": \"quorvel-theme\""},
      {with_id, "\"id\" is not a key of a theme (theme-v1)"},
      {theme_v1(", \"name\": \"" + std::string(61, 'n') + "\""),
       "\"name\": text of 1 to 60 characters"},
      {theme_v1(", \"author\": \"  \""), "\"author\": text of 1 to 100 characters"},
      {theme_v1(", \"$schema\": 3"), "\"$schema\": text"},
      {theme_v1(", \"appearance\": \"dim\""), "\"appearance\": \"dark\" or \"light\""},
      {theme_v1(", \"Cursor Color\": \"red\""), "\"Cursor Color\": not a #rrggbb color"},
      {theme_v1(", \"Cursor Color\": 7"), "\"Cursor Color\": #rrggbb or iTerm2's color dictionary"},
  };
  for (const auto& c : cases) {
    auto r = import_color_scheme_file(c.json, "t.json");
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().text(), c.error);
  }
  std::string v10 = theme_v1();
  v10.replace(v10.find("\"version\": 1"), 12, "\"version\": 1.0");
  auto r = import_color_scheme_file(v10, "t.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "\"version\": 1 (this app reads version 1)");
}

TEST(SchemeImport, WindowsTerminalSchemes) {
  auto t = import_color_scheme_file(windows_terminal("magenta"), "campbell.json");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->name, "Campbell");
  EXPECT_EQ(t->colors.at("Ansi 5 Color"), (core::Rgb{0x88, 0x17, 0x98}));
  EXPECT_EQ(t->colors.at("Selection Color"), (core::Rgb{255, 255, 255}));
  std::string bad = windows_terminal("purple");
  bad.replace(bad.find("\"#13A10E\""), 9, "\"green\"");
  auto r = import_color_scheme_file(bad, "c.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "green: not a #rrggbb color");
}

TEST(SchemeImport, FilesThatAreNoScheme) {
  struct Case {
    std::string bytes;
    std::string message;  // the error's own sentence
  };
  const Case cases[] = {
      {"\xff\xfe\x00", "not a text file"},
      {"this is not json", "neither an .itermcolors file nor JSON"},
      {"[1, 2]", "the JSON is not an object"},
      {"{\"a\": 1}",
       "the JSON has neither iTerm2's keys (\"Background Color\", \"Ansi 0 Color\" \u2026) nor "
       "Windows Terminal's (\"background\", \"black\" \u2026)"},
      {"<plist><array/></plist>", "the property list has no dictionary"},
      {"<plist><dict></plist>", "not a readable .itermcolors file"},
      {"<plist>&bogus;</plist>", "not a readable .itermcolors file"},
  };
  for (const auto& c : cases) {
    auto r = import_color_scheme_file(c.bytes, "f.itermcolors");
    ASSERT_FALSE(r) << c.bytes;
    EXPECT_EQ(r.error().message(), c.message) << r.error().text();
  }
}

TEST(SchemeImport, NamesAndIds) {
  auto hidden = import_color_scheme_file(preset(), "/a/.itermcolors");
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->name, "Imported");
  EXPECT_EQ(hidden->id, "custom-imported");
  EXPECT_EQ(custom_theme_id(std::string(40, 'A')), "custom-" + std::string(33, 'a'));
  EXPECT_EQ(custom_theme_id("  Größe -- Nacht 2!"), "custom-gr-e-nacht-2");
  EXPECT_EQ(custom_theme_id("***"), "custom-theme");
  EXPECT_EQ(custom_theme_id(std::string(32, 'a') + " b"), "custom-" + std::string(32, 'a'));
  // An imported theme goes through the settings' JSON unchanged.
  auto t = import_color_scheme_file(preset(), "Round Trip.itermcolors");
  ASSERT_TRUE(t);
  auto again = parse_custom_theme(custom_theme_json(*t));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *t);
}

}  // namespace
}  // namespace desktop::terminal
