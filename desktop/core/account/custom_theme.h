// A custom terminal theme as it travels in the settings and with the
// account: its id ("custom-" and 1 to 33 of a-z, 0-9 and "-"), its name,
// its appearance when set, and its colours by key. The JSON form and its
// reader, which refuses a theme rather than taking part of it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "desktop/records/json_value.h"

namespace desktop::core {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct CustomTheme {
  enum class Appearance { Dark, Light };
  std::string id;
  std::string name;
  std::optional<Appearance> appearance;
  std::map<std::string, Rgb> colors;  // by key, in byte order

  friend bool operator==(const CustomTheme&, const CustomTheme&) = default;
};

// "#" and six hexadecimal digits, white space around them allowed.
std::optional<Rgb> parse_hex_color(std::string_view text);
// "Bold Color", "Cursor Color", ..., "Ansi N Color" (N below 16) and the 18
// UI colour keys.
bool is_theme_color_key(std::string_view key);
// "missing Ansi 7 Color, Foreground Color" for the required keys a map
// lacks; none when it has them all.
std::optional<std::string> missing_required_colors(const std::map<std::string, Rgb>& colors);
// Control characters dropped, white space trimmed, cut to 60 characters.
std::string strip_control_chars(std::string_view text);
// A theme id: 8 to 40 characters, "custom-" then a-z, 0-9 and "-".
bool valid_custom_theme_id(std::string_view id);

// The theme of a JSON value, or none when any of its rules fails.
std::optional<CustomTheme> parse_custom_theme(const records::Json& value);
// id, name, appearance (when set), then the colours as "#rrggbb" by key.
records::Json custom_theme_json(const CustomTheme& theme);

}  // namespace desktop::core
