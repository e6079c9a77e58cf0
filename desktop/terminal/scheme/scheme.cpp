#include "desktop/terminal/scheme/scheme.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <shared_mutex>

namespace desktop::terminal {

const std::array<std::string_view, kUiSlots> kUiColorKeys = {
    "UI Background Color",  "UI Sidebar Color",   "UI Panel Color",   "UI Border Color",
    "UI Hover Color",       "UI Selection Color", "UI Text Color",    "UI Muted Text Color",
    "UI Accent Color",      "UI Agent Color",     "UI Success Color", "UI Error Color",
    "UI Coordinator Color", "UI Worker Color",    "UI Team Color",    "UI Subagent Color",
    "UI Session Color",     "UI Warning Color",
};

namespace {

constexpr Rgb hex(uint32_t v) {
  return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

struct BuiltIn {
  std::string_view id, name;
  Appearance appearance;
  uint32_t background, foreground, cursor, selection;
  std::array<uint32_t, 16> ansi;
  std::array<int64_t, 12> ui;  // -1: derived
};

// The four built-in schemes.
const BuiltIn kBuiltIns[] = {
    {"quorvel",
     "quorvel",
     Appearance::Dark,
     0x1e1e1e,
     0xdadada,
     0xdadada,
     0x392e54,
     {0x363636, 0xfb464c, 0x44cf6e, 0xe0de71, 0x2382fe, 0xa882ff, 0x53dfdd, 0xb3b3b3, 0x999999,
      0xfe7874, 0x5fe684, 0xf7f588, 0x579cfe, 0xbaa1ff, 0x6ef6f4, 0xffffff},
     {0x1e1e1e, 0x262626, 0x262626, 0x363636, 0x363636, 0x352e45, 0xdadada, 0xb3b3b3, 0x8a5cf5,
      0xe9973f, 0x44cf6e, 0xfb464c}},
    {"solarized-dark",
     "Solarized Dark",
     Appearance::Dark,
     0x002b36,
     0x839496,
     0x93a1a1,
     0x073642,
     {0x073642, 0xdc322f, 0x859900, 0xb58900, 0x268bd2, 0xd33682, 0x2aa198, 0xeee8d5, 0x002b36,
      0xcb4b16, 0x586e75, 0x657b83, 0x839496, 0x6c71c4, 0x93a1a1, 0xfdf6e3},
     {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {"dracula",
     "Dracula",
     Appearance::Dark,
     0x282a36,
     0xf8f8f2,
     0xf8f8f2,
     0x44475a,
     {0x21222c, 0xff5555, 0x50fa7b, 0xf1fa8c, 0xbd93f9, 0xff79c6, 0x8be9fd, 0xf8f8f2, 0x6272a4,
      0xff6e6e, 0x69ff94, 0xffffa5, 0xd6acff, 0xff92df, 0xa4ffff, 0xffffff},
     {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {"light",
     "Light",
     Appearance::Light,
     0xffffff,
     0x222222,
     0x222222,
     0xe8defd,
     {0x222222, 0xe22841, 0x038938, 0x947000, 0x086ddd, 0x7852ee, 0x008381, 0xe0e0e0, 0x707070,
      0xe93147, 0x01ab47, 0xba8e08, 0x086ddd, 0x7852ee, 0x09a5a2, 0xffffff},
     {0xffffff, 0xf6f6f6, 0xf6f6f6, 0xe0e0e0, 0xe4e4e4, 0xe6dff6, 0x222222, 0x5c5c5c, 0x9873f7,
      0xec7500, 0x08b94e, 0xe93147}},
};

TerminalScheme from_builtin(const BuiltIn& b) {
  TerminalScheme s;
  s.id = b.id;
  s.name = b.name;
  s.appearance = b.appearance;
  s.background = hex(b.background);
  s.foreground = hex(b.foreground);
  s.cursor = hex(b.cursor);
  s.selection = hex(b.selection);
  for (int i = 0; i < 16; ++i) s.ansi[size_t(i)] = hex(b.ansi[size_t(i)]);
  for (int i = 0; i < 12; ++i)
    if (b.ui[size_t(i)] >= 0) s.ui[size_t(i)] = hex(uint32_t(b.ui[size_t(i)]));
  return s;
}

uint8_t clamp_round(float v) {
  return uint8_t(std::clamp(std::round(v), 0.0f, 255.0f));
}

// background + (foreground - background) * t per channel, single precision.
Rgb mix(Rgb bg, Rgb fg, float t) {
  auto ch = [t](uint8_t b, uint8_t f) { return clamp_round(float(b) + (float(f) - float(b)) * t); };
  return {ch(bg.r, fg.r), ch(bg.g, fg.g), ch(bg.b, fg.b)};
}

struct Globals {
  std::shared_mutex current_mu;
  TerminalScheme current = resolve_scheme(from_builtin(kBuiltIns[0]));
  std::shared_mutex custom_mu;
  std::vector<TerminalScheme> custom;
  std::mutex text_mu;
  std::set<std::string, std::less<>> texts;
};

Globals& globals() {
  static Globals* g = new Globals();  // lives for the whole run, like its texts
  return *g;
}

}  // namespace

std::string_view intern_text(std::string_view text) {
  Globals& g = globals();
  std::lock_guard lock(g.text_mu);
  auto it = g.texts.find(text);
  if (it == g.texts.end()) it = g.texts.emplace(text).first;
  return *it;
}

TerminalScheme resolve_scheme(TerminalScheme s) {
  const Rgb fills[12] = {
      s.background,
      s.background,
      mix(s.background, s.foreground, 0.05f),
      mix(s.background, s.foreground, 0.14f),
      mix(s.background, s.foreground, 0.08f),
      s.selection,
      s.foreground,
      mix(s.background, s.foreground, 0.62f),
      s.ansi[4],
      s.ansi[3],
      s.ansi[2],
      s.ansi[1],
  };
  for (int i = 0; i < 12; ++i)
    if (!s.ui[size_t(i)]) s.ui[size_t(i)] = fills[i];
  return s;
}

TerminalScheme terminal_scheme_by_name(std::string_view name) {
  for (const auto& b : kBuiltIns)
    if (b.id == name) return resolve_scheme(from_builtin(b));
  Globals& g = globals();
  {
    std::shared_lock lock(g.custom_mu);
    for (const auto& s : g.custom)
      if (s.id == name) return resolve_scheme(s);
  }
  return resolve_scheme(from_builtin(kBuiltIns[0]));
}

std::vector<TerminalScheme> all_terminal_schemes() {
  std::vector<TerminalScheme> out;
  for (const auto& b : kBuiltIns) out.push_back(resolve_scheme(from_builtin(b)));
  Globals& g = globals();
  std::shared_lock lock(g.custom_mu);
  for (const auto& s : g.custom) out.push_back(resolve_scheme(s));
  return out;
}

void register_custom_schemes(const std::vector<CustomTheme>& themes) {
  std::vector<TerminalScheme> converted;
  for (const auto& t : themes) converted.push_back(custom_theme_to_scheme(t));
  Globals& g = globals();
  std::unique_lock lock(g.custom_mu);
  g.custom = std::move(converted);
}

TerminalScheme current_scheme() {
  Globals& g = globals();
  std::shared_lock lock(g.current_mu);
  return g.current;
}

void set_current_scheme(const TerminalScheme& scheme) {
  Globals& g = globals();
  std::unique_lock lock(g.current_mu);
  g.current = scheme;
}

std::string hex_color(Rgb c) {
  static const char* digits = "0123456789abcdef";
  std::string s = "#";
  for (uint8_t v : {c.r, c.g, c.b}) {
    s.push_back(digits[v >> 4]);
    s.push_back(digits[v & 15]);
  }
  return s;
}

core::Rgb scheme_selection_color(const std::map<std::string, core::Rgb>& colours) {
  if (auto it = colours.find("Selection Color"); it != colours.end()) return it->second;
  auto get = [&](const char* key, core::Rgb fallback) {
    auto it = colours.find(key);
    return it == colours.end() ? fallback : it->second;
  };
  core::Rgb bg = get("Background Color", core::Rgb{0, 0, 0});
  core::Rgb fg = get("Foreground Color", core::Rgb{255, 255, 255});
  auto mix = [](uint8_t b, uint8_t f) {
    double v = std::round(b + (static_cast<double>(f) - b) * 0.25);
    return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
  };
  return core::Rgb{mix(bg.r, fg.r), mix(bg.g, fg.g), mix(bg.b, fg.b)};
}

Rgb custom_theme_selection(const CustomTheme& theme) {
  return rgb_of(scheme_selection_color(theme.colors));
}

TerminalScheme custom_theme_to_scheme(const CustomTheme& theme) {
  auto get = [&](const std::string& key) -> std::optional<Rgb> {
    auto it = theme.colors.find(key);
    if (it == theme.colors.end()) return std::nullopt;
    return rgb_of(it->second);
  };
  TerminalScheme s;
  for (int i = 0; i < 16; ++i)
    s.ansi[size_t(i)] = get("Ansi " + std::to_string(i) + " Color").value_or(Rgb{0, 0, 0});
  s.background = get("Background Color").value_or(Rgb{0, 0, 0});
  s.foreground = get("Foreground Color").value_or(Rgb{255, 255, 255});
  s.cursor = get("Cursor Color").value_or(s.foreground);
  s.selection = custom_theme_selection(theme);
  if (theme.appearance) {
    s.appearance =
        *theme.appearance == CustomTheme::Appearance::Dark ? Appearance::Dark : Appearance::Light;
  } else {
    double l = (0.2126 * s.background.r + 0.7152 * s.background.g + 0.0722 * s.background.b) / 255;
    s.appearance = l > 0.5 ? Appearance::Light : Appearance::Dark;
  }
  for (int i = 0; i < kUiSlots; ++i) s.ui[size_t(i)] = get(std::string(kUiColorKeys[size_t(i)]));
  s.id = intern_text(theme.id);
  s.name = intern_text(theme.name);
  return s;
}

Rgb palette_rgb(const TerminalScheme& s, uint16_t index) {
  auto dim = [](Rgb c) {
    auto d = [](uint8_t v) { return uint8_t(uint32_t(v) * 43692 / 65536); };
    return Rgb{d(c.r), d(c.g), d(c.b)};
  };
  if (index < 16) return s.ansi[index];
  if (index < 232) {
    int n = index - 16;
    auto level = [](int l) { return uint8_t(l == 0 ? 0 : 40 * l + 55); };
    return {level(n / 36), level((n / 6) % 6), level(n % 6)};
  }
  if (index < 256) {
    uint8_t v = uint8_t(8 + 10 * (index - 232));
    return {v, v, v};
  }
  switch (index) {
    case kForeground:
    case kBrightForeground:
      return s.foreground;
    case kBackground:
      return s.background;
    case kCursorColor:
      return s.cursor;
    case kDimForeground:
      return dim(s.foreground);
    default:
      if (index >= kDimBlack && index < kDimBlack + 8) return dim(s.ansi[index - kDimBlack]);
      return s.foreground;
  }
}

}  // namespace desktop::terminal
