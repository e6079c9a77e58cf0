/*
 * Reads a custom theme from JSON, checks it and writes it back as JSON. parse_custom_theme drives
 * the reading: it checks the id, cleans the name, sorts the remaining keys into known colours,
 * unlisted UI colours and keys to pass over, and at the end asks missing_required_colors whether
 * the set is complete. custom_theme_json goes the other way and checks nothing, so its output
 * reads back only when the theme already keeps those rules.
 */
#include "desktop/core/account/custom_theme.h"

#include "base/encoding.h"
#include "base/runes.h"

namespace desktop::core {

namespace {

// A theme may leave any of these out, but one it has must hold a valid colour or
// parse_custom_theme refuses the whole theme. A UI key that is not listed only loses its own
// entry, so adding a key here makes the reader stricter.
constexpr std::string_view kUiKeys[] = {
    "UI Background Color",  "UI Sidebar Color",   "UI Panel Color",   "UI Border Color",
    "UI Hover Color",       "UI Selection Color", "UI Text Color",    "UI Muted Text Color",
    "UI Accent Color",      "UI Agent Color",     "UI Success Color", "UI Error Color",
    "UI Coordinator Color", "UI Worker Color",    "UI Team Color",    "UI Subagent Color",
    "UI Session Color",     "UI Warning Color",
};
constexpr std::string_view kOtherKeys[] = {
    "Bold Color",       "Cursor Color",      "Selection Color",    "Background Color",
    "Foreground Color", "Cursor Text Color", "Selected Text Color"};
constexpr size_t kNameLimit = 60;

bool is_ui_key(std::string_view key) {
  for (auto k : kUiKeys)
    if (key == k) return true;
  return false;
}

std::optional<std::string> ansi_key(int n) {
  return "Ansi " + std::to_string(n) + " Color";
}

std::string hex_text(Rgb c) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "#";
  for (uint8_t v : {c.r, c.g, c.b}) {
    // High four bits first, and always two digits: 10 gives "0a", which keeps the text at the
    // seven characters parse_hex_color asks for.
    out += kHex[v >> 4];
    out += kHex[v & 15];
  }
  return out;
}

}  // namespace

std::optional<Rgb> parse_hex_color(std::string_view text) {
  std::string_view t = base::runes::trim(text);
  // The size is tested before t[0], so empty text is refused without reading past its end. The
  // short form "#fff" fails here too.
  if (t.size() != 7 || t[0] != '#') return std::nullopt;
  uint8_t channel[3];
  for (int i = 0; i < 3; ++i) {
    // Channel i has its digits at 1 + 2i and 2 + 2i. In "#1a2b3c" green is "2" and "b" at 3 and 4,
    // and 2 << 4 | 11 gives 43.
    int hi = base::hex_value(t[1 + 2 * i]), lo = base::hex_value(t[2 + 2 * i]);
    if (hi < 0 || lo < 0) return std::nullopt;
    channel[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return Rgb{channel[0], channel[1], channel[2]};
}

bool is_theme_color_key(std::string_view key) {
  if (is_ui_key(key)) return true;
  for (auto k : kOtherKeys)
    if (key == k) return true;
  for (int n = 0; n < 16; ++n)
    if (key == *ansi_key(n)) return true;
  return false;
}

std::optional<std::string> missing_required_colors(const std::map<std::string, Rgb>& colors) {
  std::string missing;
  auto need = [&](const std::string& key) {
    if (colors.contains(key)) return;
    missing += missing.empty() ? key : ", " + key;
  };
  for (int n = 0; n < 16; ++n) need(*ansi_key(n));
  need("Background Color");
  need("Foreground Color");
  if (missing.empty()) return std::nullopt;
  return "missing " + missing;
}

std::string strip_control_chars(std::string_view text) {
  std::string kept;
  for (size_t i = 0; i < text.size();) {
    base::runes::Rune r = base::runes::decode(text.substr(i));
    // A rune of no length would leave i where it is and the loop would never end.
    if (r.len == 0) break;
    // The test is on the code point, not on bytes: a byte such as 0x9f inside a longer UTF-8
    // character does not cost the text that character.
    if (!(r.cp < 32 || (r.cp >= 127 && r.cp <= 159))) kept.append(text.substr(i, r.len));
    i += r.len;
  }
  // Trimming comes after the filter because a dropped character can uncover a space: U+0001, a
  // space and "a" first become " a", then "a".
  std::string_view t = base::runes::trim(kept);
  return std::string(base::runes::prefix(t, kNameLimit));
}

bool valid_custom_theme_id(std::string_view id) {
  if (id.size() < 8 || id.size() > 40 || !id.starts_with("custom-")) return false;
  for (char c : id.substr(7))
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::optional<CustomTheme> parse_custom_theme(const records::Json& value) {
  if (!value.is_object()) return std::nullopt;
  CustomTheme theme;
  auto id = value.find("id");
  if (id == value.end() || !id->is_string() ||
      !valid_custom_theme_id(id->get_ref<const std::string&>()))
    return std::nullopt;
  theme.id = id->get<std::string>();
  auto name = value.find("name");
  if (name == value.end() || !name->is_string()) return std::nullopt;
  theme.name = strip_control_chars(name->get_ref<const std::string&>());
  // Tested on the cleaned name, so one made only of spaces or control characters refuses the theme
  // as well.
  if (theme.name.empty()) return std::nullopt;
  for (auto& [key, v] : value.items()) {
    std::optional<Rgb> color =
        v.is_string() ? parse_hex_color(v.get_ref<const std::string&>()) : std::nullopt;
    // "UI " and " Color" can share their space, so "UI Color" passes both affix tests; ten
    // characters leave at least one for a name between them.
    bool other_ui =
        key.size() >= 10 && key.starts_with("UI ") && key.ends_with(" Color") && !is_ui_key(key);
    if (other_ui) {
      // An unlisted UI key is kept when its colour reads and dropped when it does not, so it
      // survives a round trip through custom_theme_json without being able to refuse the theme.
      if (color) theme.colors[key] = *color;
      continue;
    }
    // "id", "name" and "appearance" come through this loop too and are passed over here, along
    // with unknown keys.
    if (!is_theme_color_key(key)) continue;
    if (!color) return std::nullopt;
    theme.colors[key] = *color;
  }
  // A missing appearance is allowed and stays unset; one that is present must be exactly "dark" or
  // "light", so null or "Dark" refuses the theme.
  if (auto appearance = value.find("appearance"); appearance != value.end()) {
    if (*appearance == "dark") {
      theme.appearance = CustomTheme::Appearance::Dark;
    } else if (*appearance == "light") {
      theme.appearance = CustomTheme::Appearance::Light;
    } else {
      return std::nullopt;
    }
  }
  if (missing_required_colors(theme.colors)) return std::nullopt;
  return theme;
}

records::Json custom_theme_json(const CustomTheme& theme) {
  records::Json out = records::Json::object();
  out["id"] = theme.id;
  out["name"] = theme.name;
  if (theme.appearance)
    out["appearance"] = *theme.appearance == CustomTheme::Appearance::Dark ? "dark" : "light";
  for (auto& [key, color] : theme.colors) out[key] = hex_text(color);
  return out;
}

}  // namespace desktop::core
