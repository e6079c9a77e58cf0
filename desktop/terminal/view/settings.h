// What the terminal reads of the desktop settings and of the download
// site's nudge, at the moment of use on the UI thread: the app's settings
// in force (core::Settings, the defaults until installed). Until the update
// check exists no feature is disabled.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/core/account/account.h"

namespace desktop::ui {
class App;
}

namespace desktop::terminal {

// The terminal's settings are the record the account also carries.
using TerminalSettings = core::TerminalSettings;

// The terminal's part of the app's settings, or the defaults.
TerminalSettings terminal_settings(ui::App& app);

// The feature names the download site disabled ("linkMenu", "claimSize").
bool feature_disabled(std::string_view name);
void set_disabled_features(std::vector<std::string> names);

}  // namespace desktop::terminal
