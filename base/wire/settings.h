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

namespace base::wire {

constexpr auto account_settings_fields(auto terminal) {
  return std::tuple{base::records::defaulted("terminal", terminal)};
}
constexpr auto account_settings_stamp_fields(auto updatedAt) {
  return std::tuple{base::records::optional_defaulted("updatedAt", updatedAt)};
}

constexpr auto terminal_settings_fields(auto fontFamily, auto fontSize, auto lineHeight, auto theme,
                                        auto cursor, auto cursorBlink, auto scrollback,
                                        auto copyOnSelect, auto optionAsMeta, auto themes) {
  using base::records::defaulted;
  return std::tuple{defaulted("fontFamily", fontFamily),
                    defaulted("fontSize", fontSize),
                    defaulted("lineHeight", lineHeight),
                    defaulted("theme", theme),
                    defaulted("cursor", cursor),
                    defaulted("cursorBlink", cursorBlink),
                    defaulted("scrollback", scrollback),
                    defaulted("copyOnSelect", copyOnSelect),
                    defaulted("optionAsMeta", optionAsMeta),
                    defaulted("themes", themes)};
}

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
  static constexpr auto fields = base::wire::terminal_settings_fields(
      &R::fontFamily, &R::fontSize, &R::lineHeight, &R::theme, &R::cursor, &R::cursorBlink,
      &R::scrollback, &R::copyOnSelect, &R::optionAsMeta, &R::themes);
};

template <>
struct base::records::Decl<base::wire::TerminalSettingsBody> {
  using R = base::wire::TerminalSettingsBody;
  static constexpr std::string_view name = "TerminalSettingsBody";
  static constexpr auto fields = base::wire::terminal_settings_fields(
      &R::fontFamily, &R::fontSize, &R::lineHeight, &R::theme, &R::cursor, &R::cursorBlink,
      &R::scrollback, &R::copyOnSelect, &R::optionAsMeta, &R::themes);
};

template <>
struct base::records::Decl<base::wire::AccountSettingsPut> {
  using R = base::wire::AccountSettingsPut;
  static constexpr std::string_view name = "AccountSettingsPut";
  static constexpr auto fields = base::wire::account_settings_fields(&R::terminal);
};

template <>
struct base::records::Decl<base::wire::AccountSettingsAnswer> {
  using R = base::wire::AccountSettingsAnswer;
  static constexpr std::string_view name = "AccountSettingsAnswer";
  static constexpr auto fields =
      std::tuple_cat(base::wire::account_settings_fields(&R::terminal),
                     base::wire::account_settings_stamp_fields(&R::updatedAt));
};
