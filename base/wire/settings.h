// The account's settings as the control plane keeps them (GET and PUT
// /api/settings of the maker's service, a peer's records spelled here): the
// terminal's settings under `terminal` and when they last changed. The
// desktop writes the terminal's settings in this order and reads them back
// (desktop/core/account), each value checked on its own.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>

#include "base/record.h"
#include "base/wire/route_row.h"

namespace base::wire {

template <class B>
constexpr auto account_settings_fields() {
  return std::tuple{base::records::defaulted("terminal", B::terminal)};
}
template <class R>
struct AccountSettingsNamesOf {
  static constexpr auto terminal = &R::terminal;
};
template <class B>
constexpr auto account_settings_stamp_fields() {
  return std::tuple{base::records::optional_defaulted("updatedAt", B::updatedAt)};
}
template <class R>
struct AccountSettingsStampNamesOf {
  static constexpr auto updatedAt = &R::updatedAt;
};

template <class B>
constexpr auto terminal_settings_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("fontFamily", B::fontFamily),
                    defaulted("fontSize", B::fontSize),
                    defaulted("lineHeight", B::lineHeight),
                    defaulted("theme", B::theme),
                    defaulted("cursor", B::cursor),
                    defaulted("cursorBlink", B::cursorBlink),
                    defaulted("scrollback", B::scrollback),
                    defaulted("copyOnSelect", B::copyOnSelect),
                    defaulted("optionAsMeta", B::optionAsMeta),
                    defaulted("themes", B::themes)};
}
template <class R>
struct TerminalSettingsNamesOf {
  static constexpr auto fontFamily = &R::fontFamily;
  static constexpr auto fontSize = &R::fontSize;
  static constexpr auto lineHeight = &R::lineHeight;
  static constexpr auto theme = &R::theme;
  static constexpr auto cursor = &R::cursor;
  static constexpr auto cursorBlink = &R::cursorBlink;
  static constexpr auto scrollback = &R::scrollback;
  static constexpr auto copyOnSelect = &R::copyOnSelect;
  static constexpr auto optionAsMeta = &R::optionAsMeta;
  static constexpr auto themes = &R::themes;
};

// Every value as it came, for a reader that checks each on its own (a
// missing key reads as null).
struct TerminalSettingsValues {
  nlohmann::ordered_json fontFamily, fontSize, lineHeight, theme, cursor, cursorBlink, scrollback,
      copyOnSelect, optionAsMeta, themes;
};

// The settings as the desktop sends them (its sizes already the numbers it
// writes, null when not finite).
struct TerminalSettingsBody {
  std::string fontFamily;
  nlohmann::ordered_json fontSize, lineHeight;
  std::string theme, cursor;
  bool cursorBlink = false;
  uint64_t scrollback = 0;
  bool copyOnSelect = false, optionAsMeta = false;
  nlohmann::ordered_json themes = nlohmann::ordered_json::array();
};

// PUT /api/settings's body.
struct AccountSettingsPut {
  nlohmann::ordered_json terminal;
};

// GET and PUT /api/settings's answer: the terminal's settings and when they
// last changed (none for null or missing).
struct AccountSettingsAnswer {
  nlohmann::ordered_json terminal;
  std::optional<int64_t> updatedAt;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::TerminalSettingsValues> {
  using R = base::wire::TerminalSettingsValues;
  static constexpr std::string_view name = "TerminalSettings";
  static constexpr auto fields =
      base::wire::terminal_settings_fields<base::wire::TerminalSettingsNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::TerminalSettingsBody> {
  using R = base::wire::TerminalSettingsBody;
  static constexpr std::string_view name = "TerminalSettingsBody";
  static constexpr auto fields =
      base::wire::terminal_settings_fields<base::wire::TerminalSettingsNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::AccountSettingsPut> {
  using R = base::wire::AccountSettingsPut;
  static constexpr std::string_view name = "AccountSettingsPut";
  static constexpr auto fields =
      base::wire::account_settings_fields<base::wire::AccountSettingsNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::AccountSettingsAnswer> {
  using R = base::wire::AccountSettingsAnswer;
  static constexpr std::string_view name = "AccountSettingsAnswer";
  static constexpr auto fields = std::tuple_cat(
      base::wire::account_settings_fields<base::wire::AccountSettingsNamesOf<R>>(),
      base::wire::account_settings_stamp_fields<base::wire::AccountSettingsStampNamesOf<R>>());
};

// The routes: the share passes both on to the control plane, the PUT once
// its body is the terminal's settings.
namespace base::wire::routes {
inline constexpr Route<NoAsk, AccountSettingsAnswer> settings{"GET", "/api/settings", "settings"};
inline constexpr Route<AccountSettingsPut, AccountSettingsAnswer> settings_put{
    "PUT", "/api/settings", "settings"};
}  // namespace base::wire::routes
