#include "desktop/core/settings/settings.h"

#include <cmath>
#include <set>
#include <type_traits>

#include "desktop/records/json_reader.h"

namespace desktop::core {

namespace {

using records::Json;

constexpr std::string_view kAppearanceWords[] = {"system", "dark", "light"};
constexpr std::string_view kCursorWords[] = {"block", "beam", "underline"};
constexpr std::string_view kCornerWords[] = {"top-right", "top-left", "bottom-right",
                                             "bottom-left"};

template <class E, size_t N>
base::Result<E> read_word(std::string_view word, const std::string_view (&words)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (word == words[i]) return static_cast<E>(i);
  std::string allowed;
  for (size_t i = 0; i < N; ++i) {
    if (i) allowed += ", ";
    allowed += "`" + std::string(words[i]) + "`";
  }
  return base::fail("unknown variant `" + std::string(word) + "`, expected one of " + allowed);
}

// What a reader found where it wanted something else.
std::string found_text(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string:
      return "string " + records::quoted(v.get_ref<const std::string&>());
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + records::float_text(v.get<double>()) + "`";
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

base::Error invalid_type(const Json& v, std::string_view expected) {
  return base::Error("invalid type: " + found_text(v) + ", expected " + std::string(expected));
}

// An integer of 0 or more written without a point or an exponent.
base::Result<uint64_t> read_unsigned(const Json& v, std::string_view expected) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    if (v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
    return std::unexpected(
        base::Error("invalid value: " + found_text(v) + ", expected " + std::string(expected)));
  }
  return std::unexpected(invalid_type(v, expected));
}

base::Status read_into(const Json& v, std::string& out) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  out = v.get<std::string>();
  return {};
}
base::Status read_into(const Json& v, float& out) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f32"));
  out = static_cast<float>(v.get<double>());
  return {};
}
base::Status read_into(const Json& v, uint64_t& out) {
  auto n = read_unsigned(v, "u64");
  if (!n) return std::unexpected(n.error());
  out = *n;
  return {};
}
base::Status read_into(const Json& v, uint32_t& out) {
  auto n = read_unsigned(v, "u32");
  if (!n) return std::unexpected(n.error());
  if (*n > UINT32_MAX)
    return std::unexpected(base::Error("invalid value: " + found_text(v) + ", expected u32"));
  out = static_cast<uint32_t>(*n);
  return {};
}
base::Status read_into(const Json& v, bool& out) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  out = v.get<bool>();
  return {};
}
template <class E>
base::Status read_choice(const Json& v, E& out, base::Result<E> (*reader)(std::string_view),
                         std::string_view expected) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, expected));
  auto e = reader(v.get_ref<const std::string&>());
  if (!e) return std::unexpected(e.error());
  out = *e;
  return {};
}
base::Status read_into(const Json& v, Appearance& out) {
  return read_choice(v, out, read_appearance, "variant identifier");
}
base::Status read_into(const Json& v, CursorShape& out) {
  return read_choice(v, out, read_cursor_shape, "variant identifier");
}
base::Status read_into(const Json& v, ChartCorner& out) {
  return read_choice(v, out, read_chart_corner, "variant identifier");
}
base::Status read_into(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> list;
  for (auto& item : v) {
    if (!item.is_string()) return std::unexpected(invalid_type(item, "a string"));
    list.push_back(item.get<std::string>());
  }
  out = std::move(list);
  return {};
}
base::Status read_into(const Json& v, std::vector<Json>& out) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  out.assign(v.begin(), v.end());
  return {};
}
base::Status read_into(const Json& v, std::map<std::string, uint64_t>& out) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
  std::map<std::string, uint64_t> map;
  for (auto& [name, value] : v.items()) {
    auto n = read_unsigned(value, "u64");
    if (!n) return std::unexpected(n.error());
    map.insert_or_assign(name, *n);
  }
  out = std::move(map);
  return {};
}

Json float_json(float v) {
  double d = json_f32(v);
  if (!std::isfinite(d)) return nullptr;
  return d;
}

Json to_json(const std::string& v) {
  return v;
}
Json to_json(float v) {
  return float_json(v);
}
Json to_json(uint64_t v) {
  return v;
}
Json to_json(uint32_t v) {
  return static_cast<uint64_t>(v);
}
Json to_json(bool v) {
  return v;
}
Json to_json(Appearance v) {
  return std::string(word_of(v));
}
Json to_json(CursorShape v) {
  return std::string(word_of(v));
}
Json to_json(ChartCorner v) {
  return std::string(word_of(v));
}
Json to_json(const std::vector<std::string>& v) {
  Json out = Json::array();
  for (auto& s : v) out.push_back(s);
  return out;
}
Json to_json(const std::vector<Json>& v) {
  Json out = Json::array();
  for (auto& s : v) out.push_back(s);
  return out;
}
Json to_json(const std::map<std::string, uint64_t>& v) {
  Json out = Json::object();
  for (auto& [k, n] : v) out[k] = n;
  return out;
}

// Calls f(key, field) for each of the 32 fields in file order.
template <class S, class F>
void for_each_field(S& s, F&& f) {
  f("fontFamily", s.font_family);
  f("fontSize", s.font_size);
  f("lineHeight", s.line_height);
  f("theme", s.theme);
  f("themes", s.themes);
  f("appearance", s.appearance);
  f("cursor", s.cursor);
  f("cursorBlink", s.cursor_blink);
  f("scrollback", s.scrollback);
  f("copyOnSelect", s.copy_on_select);
  f("optionAsMeta", s.option_as_meta);
  f("uiMode", s.ui_mode);
  f("sidebarOpen", s.sidebar_open);
  f("sidebarWidth", s.sidebar_width);
  f("sidebarFontSize", s.sidebar_font_size);
  f("autoUpdate", s.auto_update);
  f("rcUpdates", s.rc_updates);
  f("startAtLogin", s.start_at_login);
  f("dimInactive", s.dim_inactive);
  f("agentChart", s.agent_chart);
  f("agentChartCorner", s.agent_chart_corner);
  f("ciBoard", s.ci_board);
  f("ciBoardOpen", s.ci_board_open);
  f("keepAwake", s.keep_awake);
  f("foldedMachines", s.folded_machines);
  f("machineColors", s.machine_colors);
  f("foldedSessions", s.folded_sessions);
  f("openDocFolders", s.open_doc_folders);
  f("lastSeenVersion", s.last_seen_version);
  f("ghostIntroSeen", s.ghost_intro_seen);
  f("projectDir", s.project_dir);
  f("skillsCardDismissed", s.skills_card_dismissed);
}

bool field_eq(float a, float b) {
  return a == b;  // NaN equals nothing, 0 equals -0
}
bool field_eq(const std::vector<Json>& a, const std::vector<Json>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!json_equal(a[i], b[i])) return false;
  return true;
}
template <class T>
bool field_eq(const T& a, const T& b) {
  return a == b;
}

}  // namespace

std::string_view word_of(Appearance value) {
  return kAppearanceWords[static_cast<size_t>(value)];
}
std::string_view word_of(CursorShape value) {
  return kCursorWords[static_cast<size_t>(value)];
}
std::string_view word_of(ChartCorner value) {
  return kCornerWords[static_cast<size_t>(value)];
}
base::Result<Appearance> read_appearance(std::string_view word) {
  return read_word<Appearance>(word, kAppearanceWords);
}
base::Result<CursorShape> read_cursor_shape(std::string_view word) {
  return read_word<CursorShape>(word, kCursorWords);
}
base::Result<ChartCorner> read_chart_corner(std::string_view word) {
  return read_word<ChartCorner>(word, kCornerWords);
}

const std::vector<std::string_view> kSettingsKeys = [] {
  std::vector<std::string_view> keys;
  Settings s;
  for_each_field(s, [&](std::string_view key, auto&) { keys.push_back(key); });
  return keys;
}();

Settings default_settings() {
  return Settings{};
}

base::Result<Settings> deserialize_settings(const Json& object) {
  if (!object.is_object()) return std::unexpected(invalid_type(object, "struct Settings"));
  Settings s;
  for (auto& [key, value] : object.items()) {
    bool known = false;
    base::Status status;
    for_each_field(s, [&](std::string_view name, auto& field) {
      if (known || name != key) return;
      known = true;
      status = read_into(value, field);
    });
    if (!known) {
      s.extra[key] = value;
      continue;
    }
    if (!status) return std::unexpected(base::Error(status.error().text() + " for `" + key + "`"));
  }
  return s;
}

std::string settings_file_text(const Settings& s) {
  Json out = Json::object();
  for_each_field(
      s, [&](std::string_view key, const auto& field) { out[std::string(key)] = to_json(field); });
  for (auto& [key, value] : s.extra.items()) out[key] = value;
  return out.dump(2, ' ', false, Json::error_handler_t::replace);
}

bool json_equal(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto& [key, value] : a.items()) {
      auto it = b.find(key);
      if (it == b.end() || !json_equal(value, *it)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!json_equal(a[i], b[i])) return false;
    return true;
  }
  // A float and an integer are different kinds; the two integer kinds are one.
  if (a.is_number_float() != b.is_number_float()) return false;
  return a == b;
}

bool settings_eq(const Settings& a, const Settings& b) {
  bool same = true;
  // Walk both records in step; the field of `b` is found by its key's index.
  size_t index = 0;
  std::vector<const void*> b_fields;
  for_each_field(b, [&](std::string_view, const auto& field) { b_fields.push_back(&field); });
  for_each_field(a, [&](std::string_view, const auto& field) {
    using T = std::decay_t<decltype(field)>;
    if (same && !field_eq(field, *static_cast<const T*>(b_fields[index]))) same = false;
    ++index;
  });
  return same && a.save_disabled == b.save_disabled && json_equal(a.extra, b.extra);
}

std::vector<CustomTheme> custom_themes_of(const std::vector<Json>& themes) {
  std::vector<CustomTheme> out;
  std::set<std::string> ids;
  for (auto& value : themes) {
    auto theme = parse_custom_theme(value);
    if (!theme || out.size() >= kCustomThemeLimit || ids.count(theme->id)) continue;
    ids.insert(theme->id);
    out.push_back(std::move(*theme));
  }
  return out;
}

TerminalSettings synced_settings_of(const Settings& s) {
  TerminalSettings t;
  t.font_family = s.font_family;
  t.font_size = s.font_size;
  t.line_height = s.line_height;
  t.theme = s.theme;
  t.cursor = std::string(word_of(s.cursor));
  t.cursor_blink = s.cursor_blink;
  t.scrollback = s.scrollback;
  t.copy_on_select = s.copy_on_select;
  t.option_as_meta = s.option_as_meta;
  t.themes = custom_themes_of(s.themes);
  return t;
}

}  // namespace desktop::core
