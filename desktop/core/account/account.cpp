/*
 * Turns the account's terminal settings into the JSON the control plane stores, and its answers
 * back into settings. Pull and push both end in the same answer reader, which checks the HTTP
 * status, parses the body and hands the "terminal" value to a field-by-field reader. That reader
 * starts from the defaults and overwrites a field only with a value that passes its check, so one
 * bad field does not cost the others. Transport, status and record failures come back as errors
 * instead.
 */
#include "desktop/core/account/account.h"

#include <charconv>
#include <cmath>
#include <set>

#include "base/record.h"
#include "base/utf8_text.h"
#include "base/wire/settings.h"
#include "desktop/core/account/control_error.h"
#include "desktop/core/account/refresh.h"
#include "desktop/core/account/services.h"
#include "desktop/records/auth.h"

namespace desktop::core {

namespace {

using records::Json;

// The default theme is in this list, so falling back to it always gives a known name.
constexpr std::string_view kBuiltInThemes[] = {"light", "solarized-dark", "quorvel", "dracula"};
constexpr std::string_view kCursors[] = {"beam", "underline", "block"};
constexpr size_t kThemeLimit = 16;

// A text, trimmed, of `least` to `most` characters.
std::optional<std::string> text_of(const Json& v, size_t least, size_t most) {
  if (!v.is_string()) return std::nullopt;
  std::string_view t = base::trim_space(v.get_ref<const std::string&>());
  // The limits apply to UTF-8 characters after trimming, not bytes: " ab " counts as 2.
  auto n = static_cast<size_t>(base::utf8_count(t));
  if (n < least || n > most) return std::nullopt;
  return std::string(t);
}

// Both bounds are allowed. A number outside them is refused, not clamped: a font size of 30 leaves
// the default 13, not 28.
std::optional<double> number_of(const Json& v, double least, double most) {
  if (!v.is_number()) return std::nullopt;
  double d = v.get<double>();
  if (!std::isfinite(d) || d < least || d > most) return std::nullopt;
  return d;
}

// Takes JSON booleans alone; 1 or "true" is refused and the default stays.
std::optional<bool> flag_of(const Json& v) {
  if (!v.is_boolean()) return std::nullopt;
  return v.get<bool>();
}

// JSON has no form for infinity or NaN, so such a size is sent as null.
Json float_member(float v) {
  double d = json_f32(v);
  if (!std::isfinite(d)) return nullptr;
  return d;
}

}  // namespace

TerminalSettings default_terminal_settings() {
  return TerminalSettings{};
}

// Goes through the shortest text so the sent number looks as it was set: widening 1.45f directly
// gives 1.4500000476837158, while the text "1.45" read back as a double prints as 1.45. If either
// conversion fails, the plain widening is used.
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
  base::wire::TerminalSettingsBody out{.fontFamily = s.font_family,
                                       .fontSize = float_member(s.font_size),
                                       .lineHeight = float_member(s.line_height),
                                       .theme = s.theme,
                                       .cursor = s.cursor,
                                       .cursorBlink = s.cursor_blink,
                                       .scrollback = s.scrollback,
                                       .copyOnSelect = s.copy_on_select,
                                       .optionAsMeta = s.option_as_meta};
  // The themes are added in their stored order, after the plain fields are set.
  for (auto& t : s.themes) out.themes.push_back(custom_theme_json(t));
  return base::records::write(out);
}

TerminalSettings read_terminal_settings(const Json& value) {
  TerminalSettings s;
  if (!value.is_object()) return s;
  auto v = base::records::read<base::wire::TerminalSettingsValues>(value).value_or(
      base::wire::TerminalSettingsValues{});
  // The themes first: the theme may name one of them.
  bool has_themes = value.contains("themes");
  if (v.themes.is_array()) {
    std::set<std::string> ids;
    for (auto& entry : v.themes) {
      // Counts accepted themes, so malformed or repeated entries do not use up the 16 places.
      if (s.themes.size() >= kThemeLimit) break;
      auto theme = parse_custom_theme(entry);
      // A theme that does not parse is skipped before its id is read. Of two themes with the same
      // id the first wins.
      if (!theme || !ids.insert(theme->id).second) continue;
      s.themes.push_back(std::move(*theme));
    }
  }
  if (auto t = text_of(v.fontFamily, 1, 100)) s.font_family = *t;
  if (auto n = number_of(v.fontSize, 8, 28)) s.font_size = static_cast<float>(*n);
  if (auto n = number_of(v.lineHeight, 1, 2)) s.line_height = static_cast<float>(*n);
  if (auto t = text_of(v.theme, 1, 40)) {
    bool known = false;
    for (auto name : kBuiltInThemes) known |= *t == name;
    for (auto& theme : s.themes) known |= *t == theme.id;
    // An answer without the key cannot confirm a custom theme, so a well-formed custom id is kept
    // even though its definition is absent. With the key present, the id must be built in or among
    // the themes accepted above; otherwise the default stays.
    if (!has_themes && valid_custom_theme_id(*t)) known = true;
    if (known) s.theme = *t;
  }
  if (auto t = text_of(v.cursor, 0, 20)) {
    for (auto name : kCursors)
      if (*t == name) s.cursor = *t;
  }
  if (auto f = flag_of(v.cursorBlink)) s.cursor_blink = *f;
  // The range is checked before the cast to an unsigned integer, which would be undefined for a
  // negative or huge double. 2000.0 is taken, 2000.5 is not.
  if (auto n = number_of(v.scrollback, 100, 100000); n && std::trunc(*n) == *n)
    s.scrollback = static_cast<uint64_t>(*n);
  if (auto f = flag_of(v.copyOnSelect)) s.copy_on_select = *f;
  if (auto f = flag_of(v.optionAsMeta)) s.option_as_meta = *f;
  return s;
}

base::Result<SettingsAnswer> account_settings_from_json(const Json& value) {
  auto wire = records::read_account_settings(value);
  if (!wire)
    return std::unexpected(base::Error("bad settings from the control plane", wire.error()));
  SettingsAnswer answer;
  answer.updated_at = wire->updatedAt;
  // Recorded separately because the settings alone cannot tell a missing list from an empty one:
  // both leave no themes.
  answer.themes_present = wire->terminal.is_object() && wire->terminal.contains("themes");
  answer.settings = read_terminal_settings(wire->terminal);
  return answer;
}

base::Result<SettingsAnswer> read_account_settings_answer(const HttpResponse& answer) {
  // Has its own error so that callers can tell a lapsed sign-in from other failures. The body is
  // parsed only after a 200.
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

// The settings are taken by value: the coroutine suspends for the token before it reads them, and
// a reference could dangle by then.
boost::asio::awaitable<base::Result<SettingsAnswer>> push_account_settings_task(
    TerminalSettings settings) {
  std::string address = control_address() + "/api/settings";
  // Comes before the token is refreshed, so a refused address ends the push before any bearer
  // token is fetched or sent.
  if (auto safe = check_secret_address(address); !safe) co_return std::unexpected(safe.error());
  auto refreshing = refresh_sign_in();
  base::Result<std::string> token = co_await std::move(refreshing);
  if (!token) co_return std::unexpected(token.error());
  Json body = base::records::write(base::wire::AccountSettingsPut{account_settings_body(settings)});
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
  // The reply to the PUT goes through the same checks as a pull, so the caller gets the settings
  // as the control plane reports them, not an echo of its argument.
  co_return read_account_settings_answer(*answer);
}

}  // namespace desktop::core
