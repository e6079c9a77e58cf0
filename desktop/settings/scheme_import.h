// Colour-scheme files into custom themes for the Settings page: each file
// read (a regular file of at most 256 KB, never more than that read, a FIFO
// or device refused) and parsed, failures one line each, and every theme
// read stored in one settings change, the last one in use.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/core/account/custom_theme.h"

namespace desktop::ui {
class App;
}

namespace desktop::settings {

inline constexpr size_t kSchemeFileLimit = 262144;

struct SchemeFiles {
  std::vector<core::CustomTheme> themes;  // in file order
  std::vector<std::string> failures;      // "<display name>: <why>"
};

// The last component of a path as text (invalid UTF-8 replaced); empty when
// it has none.
std::string display_name_of(const std::string& path);
// Reads and parses each file; never stops at a failure.
SchemeFiles read_scheme_files(const std::vector<std::string>& paths);
// Reads the files and stores their themes (one change; none when every file
// failed). The failure lines joined with "\n", or none.
std::optional<std::string> import_color_schemes(ui::App& app,
                                                const std::vector<std::string>& paths);

}  // namespace desktop::settings
