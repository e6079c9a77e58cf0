#include "desktop/terminal/scheme/import.h"

#include <charconv>
#include <cmath>
#include <variant>

#include "base/runes.h"
#include "base/utf8_text.h"
#include "desktop/terminal/scheme/xml.h"

namespace desktop::terminal {

namespace {

using base::Error;
using Json = nlohmann::ordered_json;

// A value of a colour dictionary: text, a number, or neither.
using DictValue = std::variant<std::monostate, std::string, double>;

base::Result<core::Rgb> color_from_components(
    const std::vector<std::pair<std::string, DictValue>>& entries) {
  static constexpr std::string_view kComponents[] = {"Red Component", "Green Component",
                                                     "Blue Component"};
  std::optional<std::string> space;
  std::optional<double> rgb[3];
  for (const auto& [key, value] : entries) {
    if (key == "Color Space") {
      const auto* s = std::get_if<std::string>(&value);
      if (!s || (*s != "sRGB" && *s != "Calibrated" && *s != "P3"))
        return std::unexpected(Error("Color Space: sRGB, Calibrated or P3"));
      space = *s;
      continue;
    }
    int index = -1;
    for (int i = 0; i < 3; ++i)
      if (key == kComponents[i]) index = i;
    if (index < 0 && key != "Alpha Component")
      return std::unexpected(Error("\"" + key + "\" is not part of a color"));
    const auto* d = std::get_if<double>(&value);
    if (!d || !(*d >= 0 && *d <= 1)) return std::unexpected(Error(key + ": a number from 0 to 1"));
    if (index >= 0) rgb[index] = *d;
  }
  for (int i = 0; i < 3; ++i)
    if (!rgb[i]) return std::unexpected(Error("no " + std::string(kComponents[i])));
  double r = *rgb[0], g = *rgb[1], b = *rgb[2];
  if (space == "P3") {
    auto lin = [](double c) {
      return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    auto enc = [](double c) {
      return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
    };
    double R = lin(r), G = lin(g), B = lin(b);
    double r2 = std::clamp(1.2249402 * R - 0.2249402 * G, 0.0, 1.0);
    double g2 = std::clamp(-0.0420569 * R + 1.0420569 * G, 0.0, 1.0);
    double b2 = std::clamp(-0.0196376 * R - 0.0786361 * G + 1.0982737 * B, 0.0, 1.0);
    r = enc(r2);
    g = enc(g2);
    b = enc(b2);
  }
  auto ch = [](double c) {
    return uint8_t(std::clamp(std::round(std::clamp(c, 0.0, 1.0) * 255), 0.0, 255.0));
  };
  return core::Rgb{ch(r), ch(g), ch(b)};
}

std::optional<double> parse_decimal(std::string_view t) {
  double v = 0;
  if (t.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  if (ec != std::errc() || p != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string base_name(std::string_view file_name) {
  size_t slash = file_name.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  return std::string(base.substr(0, base.find('.')));
}

bool is_ui_color(std::string_view key) {
  return key.starts_with("UI ") && key.ends_with(" Color") && key.size() >= 10;
}

bool is_known_ui(std::string_view key) {
  return std::find(kUiColorKeys.begin(), kUiColorKeys.end(), key) != kUiColorKeys.end();
}

// Finishing, for every format.
base::Result<CustomTheme> finish(std::optional<std::string> name, std::string_view file_name,
                                 std::optional<CustomTheme::Appearance> appearance,
                                 std::map<std::string, core::Rgb> colors) {
  if (!name || base::is_blank(*name)) name = base_name(file_name);
  std::string clean = strip_control_chars(*name);
  if (clean.empty()) clean = "Imported";
  if (auto missing = missing_required_colors(colors)) return std::unexpected(Error(*missing));
  CustomTheme t;
  t.id = custom_theme_id(clean);
  t.name = clean;
  t.appearance = appearance;
  t.colors = std::move(colors);
  return t;
}

base::Result<CustomTheme> read_itermcolors(std::string_view text, std::string_view file_name) {
  auto doc = xml::parse(text);
  if (!doc) return std::unexpected(Error("not a readable .itermcolors file", doc.error()));
  const xml::Node* dict = xml::find_first(**doc, "dict");
  if (!dict) return std::unexpected(Error("the property list has no dictionary"));
  std::map<std::string, core::Rgb> colors;
  auto items = dict->elements();
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    const xml::Node* k = items[i];
    const xml::Node* v = items[i + 1];
    if (k->name != "key") continue;
    std::string key = k->first_text();
    if (key.ends_with(" (Light)")) continue;
    bool variant = key.ends_with(" (Dark)");
    std::string base = variant ? key.substr(0, key.size() - 7) : key;
    if (!is_theme_color_key(base) || v->name != "dict") continue;
    std::vector<std::pair<std::string, DictValue>> entries;
    auto parts = v->elements();
    for (size_t j = 0; j + 1 < parts.size(); j += 2) {
      if (parts[j]->name != "key") continue;
      std::string value_text(base::runes::trim(parts[j + 1]->first_text()));
      DictValue value;
      if (parts[j + 1]->name == "string") {
        value = value_text;
      } else if (auto d = parse_decimal(value_text)) {
        value = *d;
      }
      entries.emplace_back(parts[j]->first_text(), std::move(value));
    }
    auto colour = color_from_components(entries);
    if (!colour) return std::unexpected(Error(key, colour.error()));
    // The plain key wins whatever the order; a dark variant only fills in.
    if (!variant) {
      colors[base] = *colour;
    } else if (!colors.count(base)) {
      colors[base] = *colour;
    }
  }
  return finish(std::nullopt, file_name, std::nullopt, std::move(colors));
}

constexpr std::string_view kAllowedOnly[] = {
    "Tab Color",
    "Link Color",
    "Badge Color",
    "Underline Color",
    "IME Cursor Color",
    "Cursor Guide Color",
    "Match Background Color",
    "Active Pane Border Color",
};

bool is_v1_color_key(std::string_view key) {
  if (is_theme_color_key(key) || is_ui_color(key)) return true;
  for (auto k : kAllowedOnly)
    if (k == key) return true;
  return false;
}

bool v1_key_allowed(std::string_view key) {
  static constexpr std::string_view kPlain[] = {"format", "version",     "$schema",   "name",
                                                "author", "description", "appearance"};
  for (auto k : kPlain)
    if (k == key) return true;
  if (is_v1_color_key(key)) return true;
  if (key.ends_with(" (Dark)")) return is_v1_color_key(key.substr(0, key.size() - 7));
  if (key.ends_with(" (Light)")) return is_v1_color_key(key.substr(0, key.size() - 8));
  return false;
}

base::Result<core::Rgb> json_color(const Json& value) {
  if (value.is_string()) {
    if (auto c = parse_hex_color(value.get<std::string>())) return *c;
    return std::unexpected(Error("text"));
  }
  if (value.is_object()) {
    std::vector<std::pair<std::string, DictValue>> entries;
    for (auto it = value.begin(); it != value.end(); ++it) {
      DictValue v;
      if (it->is_string()) {
        v = it->get<std::string>();
      } else if (it->is_number()) {
        v = it->get<double>();
      }
      entries.emplace_back(it.key(), std::move(v));
    }
    return color_from_components(entries);
  }
  return std::unexpected(Error("type"));
}

base::Result<CustomTheme> read_theme_v1(const Json& j, std::string_view file_name) {
  for (auto it = j.begin(); it != j.end(); ++it)
    if (!v1_key_allowed(it.key()))
      return std::unexpected(Error("\"" + it.key() + "\" is not a key of a theme (theme-v1)"));
  if (!j.contains("format") || j["format"] != "quorvel-theme")
    return std::unexpected(Error("\"format\": \"quorvel-theme\""));
  if (j.contains("version") && !(j["version"].is_number_integer() && j["version"] == 1))
    return std::unexpected(Error("\"version\": 1 (this app reads version 1)"));
  if (j.contains("$schema") && !j["$schema"].is_string())
    return std::unexpected(Error("\"$schema\": text"));
  struct Limit {
    const char* key;
    int max;
  };
  for (auto [key, max] : {Limit{"name", 60}, Limit{"author", 100}, Limit{"description", 300}}) {
    if (!j.contains(key)) continue;
    const Json& v = j[key];
    int64_t n = v.is_string() ? base::utf8_count(base::runes::trim(v.get<std::string>())) : -1;
    if (n < 1 || n > max)
      return std::unexpected(Error("\"" + std::string(key) + "\": text of 1 to " +
                                   std::to_string(max) + " characters"));
  }
  std::optional<CustomTheme::Appearance> appearance;
  if (j.contains("appearance")) {
    if (j["appearance"] == "dark") {
      appearance = CustomTheme::Appearance::Dark;
    } else if (j["appearance"] == "light") {
      appearance = CustomTheme::Appearance::Light;
    } else {
      return std::unexpected(Error("\"appearance\": \"dark\" or \"light\""));
    }
  }
  std::map<std::string, core::Rgb> colors, dark;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    bool is_dark = key.ends_with(" Color (Dark)");
    bool is_light = key.ends_with(" Color (Light)");
    if (!key.ends_with(" Color") && !is_dark && !is_light) continue;
    if (is_ui_color(key) && !is_known_ui(key)) {
      if (auto c = json_color(*it)) colors[key] = *c;
      continue;
    }
    core::Rgb colour;
    if (it->is_string()) {
      auto c = parse_hex_color(it->get<std::string>());
      if (!c) return std::unexpected(Error("\"" + key + "\": not a #rrggbb color"));
      colour = *c;
    } else if (it->is_object()) {
      auto c = json_color(*it);
      if (!c) return std::unexpected(Error("\"" + key + "\"", c.error()));
      colour = *c;
    } else {
      return std::unexpected(Error("\"" + key + "\": #rrggbb or iTerm2's color dictionary"));
    }
    if (is_dark) {
      std::string base = key.substr(0, key.size() - 7);
      if (is_theme_color_key(base)) dark[base] = colour;
    } else if (!is_light && is_theme_color_key(key)) {
      colors[key] = colour;
    }
  }
  for (auto& [key, c] : dark) colors.try_emplace(key, c);
  std::optional<std::string> name;
  if (j.contains("name")) name = j["name"].get<std::string>();
  return finish(name, file_name, appearance, std::move(colors));
}

base::Result<CustomTheme> read_windows_terminal(const Json& j, std::string_view file_name) {
  static constexpr std::string_view kAnsi[] = {
      "black",      "red",          "green",       "yellow",      "blue",        "purple",
      "cyan",       "white",        "brightBlack", "brightRed",   "brightGreen", "brightYellow",
      "brightBlue", "brightPurple", "brightCyan",  "brightWhite",
  };
  std::map<std::string, core::Rgb> colors;
  auto take = [&](std::string_view name, const std::string& key) -> base::Status {
    if (!j.contains(name)) return {};
    const Json& v = j[std::string(name)];
    std::optional<core::Rgb> c;
    if (v.is_string()) c = parse_hex_color(v.get<std::string>());
    if (!c) return std::unexpected(Error(std::string(name) + ": not a #rrggbb color"));
    colors[key] = *c;
    return {};
  };
  for (int i = 0; i < 16; ++i) {
    std::string key = "Ansi " + std::to_string(i) + " Color";
    std::string_view name = kAnsi[i];
    std::string alt;
    if (!j.contains(name) && (name == "purple" || name == "brightPurple"))
      alt = name == "purple" ? "magenta" : "brightMagenta";
    if (auto st = take(alt.empty() ? name : std::string_view(alt), key); !st)
      return std::unexpected(st.error());
  }
  struct Named {
    std::string_view name;
    const char* key;
  };
  for (auto [name, key] :
       {Named{"background", "Background Color"}, Named{"foreground", "Foreground Color"},
        Named{"cursorColor", "Cursor Color"}, Named{"selectionBackground", "Selection Color"}})
    if (auto st = take(name, key); !st) return std::unexpected(st.error());
  std::optional<std::string> name;
  if (j.contains("name") && j["name"].is_string()) name = j["name"].get<std::string>();
  return finish(name, file_name, std::nullopt, std::move(colors));
}

bool has_ansi_key(const Json& j) {
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& k = it.key();
    if (k.starts_with("Ansi ") && k.ends_with(" Color") && is_theme_color_key(k)) return true;
  }
  return false;
}

}  // namespace

std::string custom_theme_id(std::string_view name) {
  std::string slug;
  bool pending_dash = false;
  for (size_t i = 0; i < name.size();) {
    auto r = base::runes::decode(name.substr(i));
    i += r.len ? r.len : 1;
    char32_t c = r.cp;
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    if (letter || digit) {
      if (pending_dash && !slug.empty()) slug.push_back('-');
      pending_dash = false;
      slug.push_back(letter ? char(c | 0x20) : char(c));
    } else {
      pending_dash = true;
    }
  }
  if (slug.size() > 33) slug.resize(33);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.empty()) slug = "theme";
  return "custom-" + slug;
}

base::Result<CustomTheme> import_color_scheme_file(std::string_view bytes,
                                                   std::string_view file_name) {
  if (!base::utf8_is_valid(bytes)) {
    size_t bad = 0;
    while (bad < bytes.size()) {
      auto r = base::runes::decode(bytes.substr(bad));
      if (!r.valid) break;
      bad += r.len;
    }
    return std::unexpected(
        Error("not a text file", Error("invalid UTF-8 at byte " + std::to_string(bad))));
  }
  std::string_view text = bytes;
  while (text.starts_with("\xef\xbb\xbf")) text.remove_prefix(3);
  text = base::runes::trim_left(text);
  if (text.starts_with("<")) return read_itermcolors(text, file_name);
  Json j;
  try {
    j = Json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(Error("neither an .itermcolors file nor JSON", Error(e.what())));
  }
  if (!j.is_object()) return std::unexpected(Error("the JSON is not an object"));
  if (j.contains("Background Color") || has_ansi_key(j) ||
      (j.contains("format") && j["format"] == "quorvel-theme"))
    return read_theme_v1(j, file_name);
  if (j.contains("background") && j.contains("black")) return read_windows_terminal(j, file_name);
  return std::unexpected(
      Error("the JSON has neither iTerm2's keys (\"Background Color\", \"Ansi 0 Color\" \u2026) "
            "nor Windows "
            "Terminal's (\"background\", \"black\" \u2026)"));
}

}  // namespace desktop::terminal
