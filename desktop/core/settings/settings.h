// The desktop program's settings: one record of 32 stored keys (the user's
// preferences and a few remembered states of views), its file settings.json
// in <home>/desktop, the reading rules of each key, the file's exact text,
// the custom themes it holds and the part of it the account carries.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "desktop/core/account/account.h"
#include "desktop/core/account/custom_theme.h"
#include "desktop/records/json_value.h"

namespace desktop::core {

enum class Appearance { System, Dark, Light };
enum class CursorShape { Block, Beam, Underline };
enum class ChartCorner { TopRight, TopLeft, BottomRight, BottomLeft };

std::string_view word_of(Appearance value);
std::string_view word_of(CursorShape value);
std::string_view word_of(ChartCorner value);
// Words are case-sensitive; any other word is an error naming the allowed ones.
base::Result<Appearance> read_appearance(std::string_view word);
base::Result<CursorShape> read_cursor_shape(std::string_view word);
base::Result<ChartCorner> read_chart_corner(std::string_view word);

inline constexpr std::string_view kDefaultFontFamily = "MesloLGS NF";

// The range a number setting takes, one for the file, the Settings page's
// steppers and every other change alike.
struct SettingRange {
  float low, high;
  float clamp(float v) const { return v < low ? low : v > high ? high : v; }
};
inline constexpr SettingRange kFontSizeRange{8, 28};
inline constexpr SettingRange kLineHeightRange{1, 2};
inline constexpr SettingRange kSidebarFontSizeRange{12, 20};
inline constexpr size_t kCustomThemeLimit = 16;

// The fields in the order of their keys in the file.
struct Settings {
  std::string font_family{kDefaultFontFamily};
  float font_size = 13.0f;
  float line_height = 1.45f;
  std::string theme = "quorvel";
  std::vector<records::Json> themes;  // as read, unchecked
  Appearance appearance = Appearance::System;
  CursorShape cursor = CursorShape::Block;
  bool cursor_blink = true;
  uint64_t scrollback = 2000;
  bool copy_on_select = true;
  bool option_as_meta = false;
  bool ui_mode = true;
  bool sidebar_open = true;
  float sidebar_width = 440.0f;
  float sidebar_font_size = 16.0f;
  bool auto_update = true;
  bool rc_updates = false;
  bool start_at_login = false;
  bool dim_inactive = false;
  bool agent_chart = true;
  ChartCorner agent_chart_corner = ChartCorner::TopRight;
  bool ci_board = true;
  bool ci_board_open = false;
  bool keep_awake = true;
  std::vector<std::string> folded_machines;
  std::map<std::string, uint64_t> machine_colors;  // by name, in byte order
  std::vector<std::string> folded_sessions;
  std::vector<std::string> open_doc_folders;
  std::string last_seen_version;
  uint32_t ghost_intro_seen = 0;
  std::string project_dir;
  bool skills_card_dismissed = false;

  // Every other key of the file with its value, in the order first met.
  records::Json extra = records::Json::object();
  // Set when the file at start was unusable: no save overwrites it this run.
  bool save_disabled = false;
};

// The 32 keys, in file order.
extern const std::vector<std::string_view> kSettingsKeys;

Settings default_settings();

// Strict: the first unusable value of one of the 32 keys makes the whole
// object an error naming it; other keys go to `extra` whatever they hold.
base::Result<Settings> deserialize_settings(const records::Json& object);

// The file's text: two-space indents, the 32 keys in order, then `extra`;
// 32-bit floats in their shortest form with a point (13.0, 1.45); no
// newline at the end.
std::string settings_file_text(const Settings& settings);

// Floats equal as numbers, `themes` equal in order, `extra` equal in any
// key order (objects inside compared without regard to key order too).
bool settings_eq(const Settings& a, const Settings& b);
// JSON values of the same kind with equal contents; objects in any order.
bool json_equal(const records::Json& a, const records::Json& b);

// The usable custom themes of `themes`: in order, the first of each id, at
// most 16; unusable elements and repeated ids do not count.
std::vector<CustomTheme> custom_themes_of(const std::vector<records::Json>& themes);

// The part of the settings the account carries.
TerminalSettings synced_settings_of(const Settings& settings);

}  // namespace desktop::core
