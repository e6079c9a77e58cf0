// What the terminal reads of the desktop settings and of the download
// site's nudge, at the moment of use on the UI thread. Until the settings
// file and the update check exist, the settings are their defaults (an app
// may set the global) and no feature is disabled.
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

// The app's TerminalSettings global, or the defaults.
TerminalSettings terminal_settings(ui::App& app);

// The feature names the download site disabled ("linkMenu", "claimSize").
bool feature_disabled(std::string_view name);
void set_disabled_features(std::vector<std::string> names);

}  // namespace desktop::terminal
