// The account's terminal settings: the record that travels between the
// desktop and the control plane's /api/settings, its defaults, the object a
// push sends, and the reading of the control plane's answer, which checks
// every value and takes the default for each one missing or out of range,
// so that no bad value from the control plane reaches the settings. The pull
// itself (GET /api/settings) is here too.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "desktop/core/account/custom_theme.h"
#include "desktop/core/net/http_client.h"
#include "desktop/records/json_value.h"

namespace desktop::core {

struct TerminalSettings {
  std::string font_family = "MesloLGS NF";
  float font_size = 13.0f;
  float line_height = 1.45f;
  std::string theme = "quorvel";
  std::string cursor = "block";
  bool cursor_blink = true;
  uint64_t scrollback = 2000;
  bool copy_on_select = true;
  bool option_as_meta = false;
  std::vector<CustomTheme> themes;

  friend bool operator==(const TerminalSettings&, const TerminalSettings&) = default;
};

struct SettingsAnswer {
  std::optional<int64_t> updated_at;
  TerminalSettings settings;
  bool themes_present = false;  // "terminal" is an object with a "themes" key
};

TerminalSettings default_terminal_settings();

// The object a push sends under "terminal": every field in a fixed order,
// the sizes as the shortest decimals of their 32-bit values (13.0, 1.45).
records::Json account_settings_body(const TerminalSettings& settings);
// The 64-bit float of a 32-bit float's shortest decimal text.
double json_f32(float value);

// Never fails: anything but an object gives the defaults, and each bad value
// its field's default.
TerminalSettings read_terminal_settings(const records::Json& value);
// "bad settings from the control plane" when the value is no settings record.
base::Result<SettingsAnswer> account_settings_from_json(const records::Json& value);
// 401: `SignedOut`; any other status but 200: "control plane: HTTP <status>";
// a body that is not JSON: "error decoding response body".
base::Result<SettingsAnswer> read_account_settings_answer(const HttpResponse& answer);

// GET <control>/api/settings with the bearer token.
boost::asio::awaitable<base::Result<SettingsAnswer>> fetch_account_settings();
// PUT <control>/api/settings with {"terminal": the body of these settings};
// a request that reaches no server is "could not reach the control plane".
boost::asio::awaitable<base::Result<SettingsAnswer>> push_account_settings_task(
    TerminalSettings settings);

}  // namespace desktop::core
