#include "desktop/terminal/scheme/scheme.h"

#include <gtest/gtest.h>

namespace desktop::terminal {
namespace {

using Json = nlohmann::ordered_json;

std::string ui(const TerminalScheme& s, UiSlot slot) {
  return hex_color(*s.ui[slot]);
}

CustomTheme required_only(std::string bg, std::string fg) {
  CustomTheme t;
  t.id = "custom-test";
  t.name = "Test";
  for (int i = 0; i < 16; ++i)
    t.colors["Ansi " + std::to_string(i) + " Color"] = core::Rgb{uint8_t(i), 0, 0};
  t.colors["Background Color"] = *parse_hex_color(bg);
  t.colors["Foreground Color"] = *parse_hex_color(fg);
  return t;
}

TEST(TerminalSchemes, BuiltInsByExactIdAndTheirDerivedColours) {
  EXPECT_EQ(terminal_scheme_by_name("Dracula").id, "quorvel");  // names and case do not count
  EXPECT_EQ(terminal_scheme_by_name("nope").id, "quorvel");
  auto sol = terminal_scheme_by_name("solarized-dark");
  EXPECT_EQ(ui(sol, kUiPanel), "#07303b");
  EXPECT_EQ(ui(sol, kUiBorder), "#123a43");
  EXPECT_EQ(ui(sol, kUiHover), "#0a333e");
  EXPECT_EQ(ui(sol, kUiMutedText), "#516c72");
  EXPECT_EQ(ui(sol, kUiAccent), "#268bd2");
  auto dra = terminal_scheme_by_name("dracula");
  EXPECT_EQ(ui(dra, kUiPanel), "#32343f");
  EXPECT_EQ(ui(dra, kUiBorder), "#454750");
  EXPECT_EQ(ui(dra, kUiHover), "#393a45");
  EXPECT_EQ(ui(dra, kUiMutedText), "#a9aaab");
  EXPECT_FALSE(dra.ui[kUiWarning]);  // the role slots are never derived
  auto light = terminal_scheme_by_name("light");
  EXPECT_EQ(light.appearance, Appearance::Light);
  EXPECT_EQ(ui(light, kUiSidebar), "#f6f6f6");
  std::vector<std::string> ids;
  for (auto& s : all_terminal_schemes()) ids.emplace_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"quorvel", "solarized-dark", "dracula", "light"}));
}

TEST(TerminalSchemes, CustomThemesBecomeSchemes) {
  auto grey = required_only("#808080", "#000000");
  EXPECT_EQ(custom_theme_to_scheme(grey).appearance, Appearance::Light);  // 128/255 > 0.5
  auto darker = required_only("#7f7f7f", "#000000");
  EXPECT_EQ(custom_theme_to_scheme(darker).appearance, Appearance::Dark);
  auto t = required_only("#000000", "#ffffff");
  auto s = custom_theme_to_scheme(t);
  EXPECT_EQ(s.cursor, (Rgb{255, 255, 255}));
  EXPECT_EQ(s.selection, (Rgb{64, 64, 64}));  // 25 % toward the foreground, rounded
  t.id = "custom-mine";
  register_custom_schemes({t});
  EXPECT_EQ(terminal_scheme_by_name("custom-mine").id, "custom-mine");
  EXPECT_EQ(all_terminal_schemes().size(), 5u);
  register_custom_schemes({});
  EXPECT_EQ(terminal_scheme_by_name("custom-mine").id, "quorvel");
}

TEST(TerminalSchemes, ParseCustomThemeRefusesWhatTheRulesRefuse) {
  auto base = custom_theme_json(required_only("#101010", "#eeeeee"));
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    bool accepted;
  };
  const Case cases[] = {
      {"as written", [](Json&) {}, true},
      {"id only custom-", [](Json& j) { j["id"] = "custom-"; }, false},
      {"id upper case", [](Json& j) { j["id"] = "custom-Abc"; }, false},
      {"id 41 characters", [](Json& j) { j["id"] = "custom-" + std::string(34, 'a'); }, false},
      {"name of control characters", [](Json& j) { j["name"] = "\x01\x02\x7f"; }, false},
      {"short cursor colour", [](Json& j) { j["Cursor Color"] = "#12345"; }, false},
      {"bad appearance", [](Json& j) { j["appearance"] = "dim"; }, false},
      {"a required key missing", [](Json& j) { j.erase("Ansi 7 Color"); }, false},
      {"unknown key", [](Json& j) { j["Whatever"] = 3; }, true},
      {"not an object", [](Json& j) { j = Json::array(); }, false},
  };
  for (const auto& c : cases) {
    Json j = base;
    c.change(j);
    EXPECT_EQ(parse_custom_theme(j).has_value(), c.accepted) << c.what;
  }
  Json extra = base;
  extra["UI Fancy Color"] = "#ABCDEF";
  extra["UI Other Color"] = "blue";
  auto t = parse_custom_theme(extra);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->colors.at("UI Fancy Color"), (core::Rgb{0xab, 0xcd, 0xef}));
  EXPECT_FALSE(t->colors.count("UI Other Color"));
  // Round trip: unchanged, written in lower case.
  auto again = parse_custom_theme(custom_theme_json(*t));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *t);
  EXPECT_EQ(custom_theme_json(*t)["UI Fancy Color"], "#abcdef");
}

TEST(TerminalSchemes, MissingRequiredColoursAreListedInOrder) {
  auto t = required_only("#000000", "#ffffff");
  t.colors.erase("Ansi 7 Color");
  t.colors.erase("Foreground Color");
  auto err = missing_required_colors(t.colors);
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, "missing Ansi 7 Color, Foreground Color");
  EXPECT_FALSE(missing_required_colors(required_only("#000000", "#ffffff").colors));
}

TEST(TerminalSchemes, ColourKeysAndHexColours) {
  for (auto key :
       {"Ansi 0 Color", "Ansi 15 Color", "Bold Color", "UI Warning Color", "Cursor Text Color"})
    EXPECT_TRUE(is_theme_color_key(key)) << key;
  for (auto key : {"Ansi 16 Color", "Ansi Color", "UI Fancy Color", "Tab Color"})
    EXPECT_FALSE(is_theme_color_key(key)) << key;
  EXPECT_EQ(parse_hex_color("  #A0b1C2 "), (core::Rgb{0xa0, 0xb1, 0xc2}));
  EXPECT_FALSE(parse_hex_color("#a0b1c"));
  EXPECT_FALSE(parse_hex_color("a0b1c2"));
  EXPECT_FALSE(parse_hex_color("#a0b1cg"));
}

TEST(TerminalSchemes, SelectionColourOfColoursByKey) {
  using Scheme = std::map<std::string, core::Rgb>;
  EXPECT_EQ(scheme_selection_color(
                Scheme{{"Selection Color", {1, 2, 3}}, {"Background Color", {9, 9, 9}}}),
            (core::Rgb{1, 2, 3}));
  EXPECT_EQ(scheme_selection_color(
                Scheme{{"Background Color", {0, 0, 0}}, {"Foreground Color", {255, 255, 255}}}),
            (core::Rgb{64, 64, 64}));
  EXPECT_EQ(scheme_selection_color(
                Scheme{{"Background Color", {40, 40, 40}}, {"Foreground Color", {200, 200, 200}}}),
            (core::Rgb{80, 80, 80}));
  EXPECT_EQ(scheme_selection_color(Scheme{}), (core::Rgb{64, 64, 64}));
  EXPECT_EQ(scheme_selection_color(Scheme{{"selection color", {1, 2, 3}},
                                          {"Background Color", {255, 0, 10}},
                                          {"Foreground Color", {0, 255, 10}}}),
            (core::Rgb{191, 64, 10}));
}

TEST(TerminalSchemes, PaletteColours) {
  auto s = terminal_scheme_by_name("quorvel");
  EXPECT_EQ(palette_rgb(s, 100), (Rgb{135, 135, 0}));
  EXPECT_EQ(palette_rgb(s, 16), (Rgb{0, 0, 0}));
  EXPECT_EQ(palette_rgb(s, 231), (Rgb{255, 255, 255}));
  EXPECT_EQ(palette_rgb(s, 255), (Rgb{238, 238, 238}));
  EXPECT_EQ(palette_rgb(s, 1), (Rgb{0xfb, 0x46, 0x4c}));
  EXPECT_EQ(palette_rgb(s, kForeground), s.foreground);
  EXPECT_EQ(palette_rgb(s, kBackground), s.background);
  EXPECT_EQ(palette_rgb(s, kCursorColor), s.cursor);
  EXPECT_EQ(palette_rgb(s, kDimBlack + 7), (Rgb{119, 119, 119}));  // dim of #b3b3b3
  TerminalScheme white = s;
  white.ansi[7] = {255, 255, 255};
  EXPECT_EQ(palette_rgb(white, kDimBlack + 7), (Rgb{170, 170, 170}));
}

TEST(TerminalSchemes, CurrentSchemeStartsAsQuorvel) {
  EXPECT_EQ(current_scheme().id, "quorvel");
  auto d = terminal_scheme_by_name("dracula");
  set_current_scheme(d);
  EXPECT_EQ(current_scheme().id, "dracula");
  set_current_scheme(terminal_scheme_by_name("quorvel"));
}

TEST(TerminalSchemes, StripControlChars) {
  EXPECT_EQ(strip_control_chars("  a\x01"
                                "b\xc2\x85"
                                "c  "),
            "abc");
  EXPECT_EQ(strip_control_chars(std::string(70, 'x')), std::string(60, 'x'));
  EXPECT_EQ(strip_control_chars("\x1b\x7f"), "");
  auto times = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Case {
    const char* name;
    std::string in, out;
  };
  std::vector<Case> cases = {
      {"empty", "", ""},
      {"controls and white space only", " \t\u00a0\x01\u3000 ", ""},
      {"a tab inside joins the words", "two\twords", "twowords"},
      {"a line break inside", "a\nb\r\nc", "abc"},
      {"U+0085 first is a control", "\u0085name", "name"},
      {"U+00A0 around is white space", "\u00a0name\u00a0", "name"},
      {"U+FEFF stops the trim", "\ufeff name", "\ufeff name"},
      {"format and private-use characters stay", "a\u200bb\u200ec\ue000", "a\u200bb\u200ec\ue000"},
      {"other white space trimmed", "\u2002\u2028\u202f\u205fx\u1680\u3000", "x"},
      {"61 letters give 60", std::string(61, 'a'), std::string(60, 'a')},
      {"60 two-byte letters all stay", times("\u00e9", 60), times("\u00e9", 60)},
      {"61 two-byte letters give 60", times("\u00e9", 61), times("\u00e9", 60)},
      {"trim before the cut", std::string(100, ' ') + "z", "z"},
      {"no trim after the cut", std::string(59, 'a') + " bbb", std::string(59, 'a') + " "},
      {"a control between leading spaces", " \x07 name", "name"},
      {"a joined emoji cut in the middle", std::string(59, 'a') + "\U0001f469\u200d\U0001f4bb",
       std::string(59, 'a') + "\U0001f469"},
  };
  for (auto& c : cases) EXPECT_EQ(strip_control_chars(c.in), c.out) << c.name;
  EXPECT_EQ(intern_text("same").data(), intern_text(std::string("same")).data());
}

}  // namespace
}  // namespace desktop::terminal
