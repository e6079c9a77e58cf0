#include "desktop/core/account/account.h"

#include <charconv>
#include <cmath>
#include <set>

#include "base/utf8_text.h"
#include "desktop/core/account/control_error.h"
#include "desktop/core/account/refresh.h"
#include "desktop/core/account/services.h"
#include "desktop/records/auth.h"

namespace desktop::core {

namespace {

using records::Json;

constexpr std::string_view kBuiltInThemes[] = {"light", "solarized-dark", "quorvel", "dracula"};
constexpr std::string_view kCursors[] = {"beam", "underline", "block"};
constexpr size_t kThemeLimit = 16;

// A string member, trimmed, of 1 to `most` characters.
std::optional<std::string> text_of(const Json& object, const char* key, size_t least, size_t most) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string_view t = base::trim_space(it->get_ref<const std::string&>());
  auto n = static_cast<size_t>(base::utf8_count(t));
  if (n < least || n > most) return std::nullopt;
  return std::string(t);
}

std::optional<double> number_of(const Json& object, const char* key, double least, double most) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  double v = it->get<double>();
  if (!std::isfinite(v) || v < least || v > most) return std::nullopt;
  return v;
}

std::optional<bool> flag_of(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

Json float_member(float v) {
  double d = json_f32(v);
  if (!std::isfinite(d)) return nullptr;
  return d;
}

}  // namespace

TerminalSettings default_terminal_settings() {
  return TerminalSettings{};
}

double json_f32(float value) {
  char buf[64];
  auto written = std::to_chars(buf, buf + sizeof buf, value);
  double out = 0;
  if (written.ec == std::errc()) {
    auto read = std::from_chars(buf, written.ptr, out);
    if (read.ec == std::errc() && read.ptr == written.ptr) return out;
  }
  return static_cast<double>(value);
}

Json account_settings_body(const TerminalSettings& s) {
  Json out = Json::object();
  out["fontFamily"] = s.font_family;
  out["fontSize"] = float_member(s.font_size);
  out["lineHeight"] = float_member(s.line_height);
  out["theme"] = s.theme;
  out["cursor"] = s.cursor;
  out["cursorBlink"] = s.cursor_blink;
  out["scrollback"] = s.scrollback;
  out["copyOnSelect"] = s.copy_on_select;
  out["optionAsMeta"] = s.option_as_meta;
  Json themes = Json::array();
  for (auto& t : s.themes) themes.push_back(custom_theme_json(t));
  out["themes"] = std::move(themes);
  return out;
}

TerminalSettings read_terminal_settings(const Json& value) {
  TerminalSettings s;
  if (!value.is_object()) return s;
  // The themes first: the theme may name one of them.
  bool has_themes = value.contains("themes");
  if (auto it = value.find("themes"); it != value.end() && it->is_array()) {
    std::set<std::string> ids;
    for (auto& entry : *it) {
      if (s.themes.size() >= kThemeLimit) break;
      auto theme = parse_custom_theme(entry);
      if (!theme || !ids.insert(theme->id).second) continue;
      s.themes.push_back(std::move(*theme));
    }
  }
  if (auto v = text_of(value, "fontFamily", 1, 100)) s.font_family = *v;
  if (auto v = number_of(value, "fontSize", 8, 28)) s.font_size = static_cast<float>(*v);
  if (auto v = number_of(value, "lineHeight", 1, 2)) s.line_height = static_cast<float>(*v);
  if (auto v = text_of(value, "theme", 1, 40)) {
    bool known = false;
    for (auto name : kBuiltInThemes) known |= *v == name;
    for (auto& t : s.themes) known |= *v == t.id;
    if (!has_themes && valid_custom_theme_id(*v)) known = true;
    if (known) s.theme = *v;
  }
  if (auto v = text_of(value, "cursor", 0, 20)) {
    for (auto name : kCursors)
      if (*v == name) s.cursor = *v;
  }
  if (auto v = flag_of(value, "cursorBlink")) s.cursor_blink = *v;
  if (auto v = number_of(value, "scrollback", 100, 100000); v && std::trunc(*v) == *v)
    s.scrollback = static_cast<uint64_t>(*v);
  if (auto v = flag_of(value, "copyOnSelect")) s.copy_on_select = *v;
  if (auto v = flag_of(value, "optionAsMeta")) s.option_as_meta = *v;
  return s;
}

base::Result<SettingsAnswer> account_settings_from_json(const Json& value) {
  auto wire = records::read_account_settings(value);
  if (!wire)
    return std::unexpected(base::Error("bad settings from the control plane", wire.error()));
  SettingsAnswer answer;
  answer.updated_at = wire->updatedAt;
  answer.themes_present = wire->terminal.is_object() && wire->terminal.contains("themes");
  answer.settings = read_terminal_settings(wire->terminal);
  return answer;
}

base::Result<SettingsAnswer> read_account_settings_answer(const HttpResponse& answer) {
  if (answer.status == 401) return std::unexpected(control_error(ControlError::SignedOut));
  if (answer.status != 200)
    return base::fail("control plane: HTTP " + std::to_string(answer.status));
  auto value = records::parse_json_value(answer.body);
  if (!value) return std::unexpected(base::Error("error decoding response body", value.error()));
  return account_settings_from_json(*value);
}

boost::asio::awaitable<base::Result<SettingsAnswer>> fetch_account_settings() {
  auto getting = signed_in_get("/api/settings");
  base::Result<HttpResponse> answer = co_await std::move(getting);
  if (!answer) co_return std::unexpected(answer.error());
  co_return read_account_settings_answer(*answer);
}

boost::asio::awaitable<base::Result<SettingsAnswer>> push_account_settings_task(
    TerminalSettings settings) {
  std::string address = control_address() + "/api/settings";
  if (auto safe = check_secret_address(address); !safe) co_return std::unexpected(safe.error());
  auto refreshing = refresh_sign_in();
  base::Result<std::string> token = co_await std::move(refreshing);
  if (!token) co_return std::unexpected(token.error());
  Json body = Json::object();
  body["terminal"] = account_settings_body(settings);
  HttpRequest request;
  request.method = "PUT";
  request.url = address;
  request.headers = {{"authorization", "Bearer " + *token},
                     {"accept", "application/json"},
                     {"content-type", "application/json"}};
  request.body = body.dump();
  request.body_on_success_only = true;
  HttpClient client = http_client();
  auto sending = client.send(std::move(request));
  base::Result<HttpResponse> answer = co_await std::move(sending);
  if (!answer) co_return std::unexpected(answer.error().wrap("could not reach the control plane"));
  co_return read_account_settings_answer(*answer);
}

}  // namespace desktop::core
