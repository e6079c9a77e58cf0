// What the terminal reads of the desktop settings at the moment of use on
// the UI thread: the app's settings in force (core::Settings, the defaults
// until installed). The features the download site switched off are core's
// (core/update/feature_switches.h).
#pragma once

#include "desktop/core/account/account.h"

namespace desktop::ui {
class App;
}

namespace desktop::terminal {

// The terminal's settings are the record the account also carries.
using TerminalSettings = core::TerminalSettings;

// The terminal's part of the app's settings, or the defaults.
TerminalSettings terminal_settings(ui::App& app);

}  // namespace desktop::terminal
