// settings.json read at start and written after every change. Loading
// never fails: each unusable value takes its default with a warning, and a
// file that cannot be read or parsed at all gives the defaults and is not
// written again this run. Saving writes a temporary file beside it and
// renames it over, inside the desktop folder, never through a link. A
// stamp (device, inode, size, modification time) tells whether the file is
// still the one the program last read or wrote, so that a person's edit
// from outside is taken rather than written over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/core/settings/settings.h"

namespace desktop::core {

inline constexpr std::string_view kSettingsLogTarget = "quorvel_terminal::settings";

// <home>/desktop/settings.json.
std::string settings_path();

// The file as it stands: none when it does not exist (or cannot be
// looked at).
struct SettingsStamp {
  bool exists = false;
  uint64_t dev = 0, ino = 0;
  int64_t size = 0, mtime_ns = 0;
  friend bool operator==(const SettingsStamp&, const SettingsStamp&) = default;
};
SettingsStamp settings_stamp();

Settings load_settings();
// The settings and the stamp of the file they were read from, taken before
// the read: a write that lands during the read shows as a change later.
struct LoadedSettings {
  Settings settings;
  SettingsStamp stamp;
};
LoadedSettings load_settings_stamped();
// Failures are silent: the record in memory stays what it is.
void save_settings(const Settings& settings);
// The same, telling what failed (tests and callers that want to know).
base::Status save_settings_checked(const Settings& settings);
// The same, giving the stamp of the file written (a disabled save gives the
// file's stamp as it stands).
base::Result<SettingsStamp> save_settings_stamped(const Settings& settings);

// Loading from a text already read (`path` only names the file in log lines).
Settings settings_from_text(std::string_view text, const std::string& path);

// Brings a float into low..high, logging the warning when it had to.
void clamp_setting(const std::string& path, std::string_view key, float& value, SettingRange range);
// Logs the error line and gives the defaults with saving turned off.
Settings unusable_file_defaults(const std::string& path, std::string_view problem);

// A float as the log shows it: shortest form, no ".0" (8, 1.45).
std::string log_number(float value);

}  // namespace desktop::core
