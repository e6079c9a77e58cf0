// The settings record: reading rules, comparison, the usable custom themes,
// the account's part, and the changes of the update routine as a table.
#include "desktop/core/settings/settings.h"

#include <gtest/gtest.h>

#include "desktop/core/settings/settings_changes.h"

namespace desktop::core {
namespace {

using records::Json;

Json theme_json(const std::string& id, const std::string& name = "") {
  Json t = {{"id", id}, {"name", name.empty() ? "T " + id : name}};
  for (int n = 0; n < 16; ++n) t["Ansi " + std::to_string(n) + " Color"] = "#0a0b0c";
  t["Background Color"] = "#000000";
  t["Foreground Color"] = "#ffffff";
  return t;
}

CustomTheme theme(const std::string& id, const std::string& name = "") {
  auto t = parse_custom_theme(theme_json(id, name));
  EXPECT_TRUE(t) << id;
  return t ? *t : CustomTheme{};
}

std::vector<std::string> ids_of(const Settings& s) {
  std::vector<std::string> out;
  for (auto& t : custom_themes_of(s.themes)) out.push_back(t.id);
  return out;
}

TEST(SettingsRecord, AnObjectOfOtherKeysGivesTheDefaultsWithThemInExtra) {
  auto s = deserialize_settings(Json::parse(R"({"b": 1, "a": [true]})"));
  ASSERT_TRUE(s);
  Settings want = default_settings();
  want.extra = Json::parse(R"({"b": 1, "a": [true]})");
  EXPECT_TRUE(settings_eq(*s, want));
  EXPECT_EQ(s->extra.begin().key(), "b");
}

TEST(SettingsRecord, OneBadValueSpoilsTheWholeObject) {
  auto s = deserialize_settings(Json::parse(R"({"fontSize": 14, "cursor": "Beam"})"));
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().text().find("`Beam`"), std::string::npos);
  EXPECT_NE(s.error().text().find("`cursor`"), std::string::npos);
  EXPECT_FALSE(deserialize_settings(Json::array()));
}

TEST(SettingsRecord, ChoiceWords) {
  EXPECT_EQ(*read_cursor_shape("beam"), CursorShape::Beam);
  EXPECT_EQ(*read_chart_corner("bottom-left"), ChartCorner::BottomLeft);
  EXPECT_EQ(*read_appearance("light"), Appearance::Light);
  EXPECT_EQ(read_appearance("Light").error().text(),
            "unknown variant `Light`, expected one of `system`, `dark`, `light`");
  EXPECT_EQ(word_of(ChartCorner::TopLeft), "top-left");
}

TEST(SettingsRecord, Comparison) {
  Settings a = default_settings(), b = default_settings();
  a.extra = Json::parse(R"({"x": {"p": 1, "q": 2}, "y": 2})");
  b.extra = Json::parse(R"({"y": 2, "x": {"q": 2, "p": 1}})");
  EXPECT_TRUE(settings_eq(a, b));
  b.save_disabled = true;
  EXPECT_FALSE(settings_eq(a, b));
  b = a;
  b.font_size = -0.0f;
  a.font_size = 0.0f;
  EXPECT_TRUE(settings_eq(a, b));
  a.font_size = b.font_size = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(settings_eq(a, b));
  b = a = default_settings();
  a.themes = {Json(1)};
  b.themes = {Json(1.0)};
  EXPECT_FALSE(settings_eq(a, b));
  b.themes = {Json(1)};
  EXPECT_TRUE(settings_eq(a, b));
  b.machine_colors["m"] = 1;
  EXPECT_FALSE(settings_eq(a, b));
}

TEST(SettingsRecord, UsableCustomThemes) {
  std::vector<Json> themes = {Json("x"), Json::parse(R"({"id": "custom-zz"})"),
                              theme_json("custom-one", "first"),
                              theme_json("custom-one", "second")};
  auto usable = custom_themes_of(themes);
  ASSERT_EQ(usable.size(), 1u);
  EXPECT_EQ(usable[0].name, "first");

  themes.clear();
  for (int i = 0; i < 20; ++i) themes.push_back(theme_json("custom-t" + std::to_string(i)));
  usable = custom_themes_of(themes);
  ASSERT_EQ(usable.size(), 16u);
  EXPECT_EQ(usable.back().id, "custom-t15");
}

TEST(SettingsRecord, SyncedPartOfTheDefaults) {
  auto synced = synced_settings_of(default_settings());
  EXPECT_EQ(synced, default_terminal_settings());
  EXPECT_EQ(synced.cursor, "block");
  Settings s = default_settings();
  s.cursor = CursorShape::Underline;
  s.themes = {Json(3), theme_json("custom-a1")};
  synced = synced_settings_of(s);
  EXPECT_EQ(synced.cursor, "underline");
  ASSERT_EQ(synced.themes.size(), 1u);
  EXPECT_EQ(synced.themes[0].id, "custom-a1");
}

// Each change on a starting record: what the copy holds, or that nothing
// changed (no save, no install, no redraw follow).
TEST(SettingsUpdate, ChangesTable) {
  struct Case {
    const char* name;
    std::function<void(Settings&)> start;
    SettingsChange change;
    std::function<void(const Settings&)> check;  // empty: nothing changed
  };
  auto with_themes = [](int n) {
    return [n](Settings& s) {
      for (int i = 0; i < n; ++i) s.themes.push_back(theme_json("custom-t" + std::to_string(i)));
    };
  };
  auto none = [](Settings&) {};
  std::vector<Case> cases = {
      {"sidebar open again", none, [](Settings& s) { s.sidebar_open = true; }, {}},
      {"bigger at 28", [](Settings& s) { s.font_size = 28; }, font_bigger, {}},
      {"bigger at 27.5", [](Settings& s) { s.font_size = 27.5f; }, font_bigger,
       [](const Settings& s) { EXPECT_EQ(s.font_size, 28.0f); }},
      {"smaller at 8.5", [](Settings& s) { s.font_size = 8.5f; }, font_smaller,
       [](const Settings& s) { EXPECT_EQ(s.font_size, 8.0f); }},
      {"reset at 13", none, font_reset, {}},
      {"reset at 20", [](Settings& s) { s.font_size = 20; }, font_reset,
       [](const Settings& s) { EXPECT_EQ(s.font_size, 13.0f); }},
      {"line height past 2", none, [](Settings& s) { s.line_height = 5; },
       [](const Settings& s) { EXPECT_EQ(s.line_height, 2.0f); }},
      {"sidebar width 600 kept", none, [](Settings& s) { s.sidebar_width = 600; },
       [](const Settings& s) { EXPECT_EQ(s.sidebar_width, 600.0f); }},
      {"sidebar text size below 12", none, [](Settings& s) { s.sidebar_font_size = 3; },
       [](const Settings& s) { EXPECT_EQ(s.sidebar_font_size, 12.0f); }},
      {"ghost count", none, count_ghost_intro,
       [](const Settings& s) { EXPECT_EQ(s.ghost_intro_seen, 1u); }},
      {"ghost count at its maximum",
       [](Settings& s) { s.ghost_intro_seen = UINT32_MAX; },
       count_ghost_intro,
       {}},
      {"remove the theme in use",
       [&](Settings& s) {
         with_themes(3)(s);
         s.theme = "custom-t1";
       },
       [](Settings& s) { remove_custom_theme(s, "custom-t1"); },
       [](const Settings& s) {
         EXPECT_EQ(ids_of(s), (std::vector<std::string>{"custom-t0", "custom-t2"}));
         EXPECT_EQ(s.theme, "quorvel");
       }},
      {"remove an unknown id with a stray element",
       [](Settings& s) {
         s.themes = {Json("stray"), theme_json("custom-a1")};
         s.theme = "dracula";
       },
       [](Settings& s) { remove_custom_theme(s, "custom-none"); },
       [](const Settings& s) {
         ASSERT_EQ(s.themes.size(), 1u);
         EXPECT_EQ(s.themes[0]["id"], "custom-a1");
         EXPECT_EQ(s.theme, "dracula");
       }},
      {"import an id already stored keeps its place", with_themes(3),
       [](Settings& s) { import_theme_into_settings(s, {theme("custom-t0", "renamed")}); },
       [](const Settings& s) {
         auto list = custom_themes_of(s.themes);
         ASSERT_EQ(list.size(), 3u);
         EXPECT_EQ(list[0].id, "custom-t0");
         EXPECT_EQ(list[0].name, "renamed");
         EXPECT_EQ(s.theme, "custom-t0");
       }},
      {"a 17th theme drops the first", with_themes(16),
       [](Settings& s) { import_theme_into_settings(s, {theme("custom-new")}); },
       [](const Settings& s) {
         auto ids = ids_of(s);
         ASSERT_EQ(ids.size(), 16u);
         EXPECT_EQ(ids.front(), "custom-t1");
         EXPECT_EQ(ids.back(), "custom-new");
       }},
      {"three imported at once, the third in use", none,
       [](Settings& s) {
         import_theme_into_settings(s, {theme("custom-a"), theme("custom-b"), theme("custom-c")});
       },
       [](const Settings& s) {
         EXPECT_EQ(ids_of(s), (std::vector<std::string>{"custom-a", "custom-b", "custom-c"}));
         EXPECT_EQ(s.theme, "custom-c");
       }},
      {"toggle the first of three twice",
       [](Settings& s) {
         s.folded_machines = {"a", "b", "c"};
       },
       [](Settings& s) {
         toggle_entry(s.folded_machines, "a");
         toggle_entry(s.folded_machines, "a");
       },
       [](const Settings& s) {
         EXPECT_EQ(s.folded_machines, (std::vector<std::string>{"b", "c", "a"}));
       }},
      {"machine colours already given",
       [](Settings& s) {
         s.machine_colors = {{"m", 3}};
       },
       [](Settings& s) {
         store_machine_colors(s, {{"m", 5}});
       },
       {}},
      {"machine colours, one new",
       [](Settings& s) {
         s.machine_colors = {{"m", 3}};
       },
       [](Settings& s) {
         store_machine_colors(s, {{"m", 5}, {"n", 1}});
       },
       [](const Settings& s) {
         EXPECT_EQ(s.machine_colors, (std::map<std::string, uint64_t>{{"m", 3}, {"n", 1}}));
       }},
      {"corner four times",
       none,
       [](Settings& s) {
         for (int i = 0; i < 4; ++i) cycle_agent_chart_corner(s);
       },
       {}},
      {"corner once", none, cycle_agent_chart_corner,
       [](const Settings& s) { EXPECT_EQ(s.agent_chart_corner, ChartCorner::BottomRight); }},
      {"account cursor Beam gives a block", [](Settings& s) { s.cursor = CursorShape::Underline; },
       [](Settings& s) {
         TerminalSettings account;
         account.cursor = "Beam";
         account.scrollback = 5000;
         account.themes = {theme("custom-acc")};
         apply_account_settings(s, account);
       },
       [](const Settings& s) {
         EXPECT_EQ(s.cursor, CursorShape::Block);
         EXPECT_EQ(s.scrollback, 5000u);
         EXPECT_EQ(ids_of(s), std::vector<std::string>{"custom-acc"});
       }},
      {"a change under save_disabled still takes effect",
       [](Settings& s) { s.save_disabled = true; }, [](Settings& s) { s.keep_awake = false; },
       [](const Settings& s) {
         EXPECT_FALSE(s.keep_awake);
         EXPECT_TRUE(s.save_disabled);
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings start = default_settings();
    c.start(start);
    auto after = settings_after(start, c.change);
    if (!c.check) {
      EXPECT_FALSE(after);
      continue;
    }
    ASSERT_TRUE(after);
    c.check(*after);
  }
}

}  // namespace
}  // namespace desktop::core
