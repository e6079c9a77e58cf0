// Colour-scheme files into custom themes: an iTerm2 preset (".itermcolors",
// an XML property list), the program's own theme JSON (theme-v1), or a
// Windows Terminal scheme (JSON). Every failure is one error naming what is
// wrong, with its cause; no partial theme.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "desktop/terminal/scheme/scheme.h"

namespace desktop::terminal {

base::Result<CustomTheme> import_color_scheme_file(std::string_view bytes,
                                                   std::string_view file_name);

// "custom-" and the slug of the name (at most 40 characters in all).
std::string custom_theme_id(std::string_view name);

}  // namespace desktop::terminal
