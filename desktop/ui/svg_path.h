// SVG path data ("M4 4h16v16H4z") read into the layer's `Path`: every
// command of the path grammar, absolute and relative, with implicit
// repeats; quadratic curves and arcs become cubic curves.
#pragma once

#include <string_view>

#include "base/error.h"
#include "desktop/ui/paint.h"

namespace desktop::ui {

// The path the data describes. Malformed data is an error naming the
// offset where reading stopped; empty data is an empty path.
base::Result<Path> parse_svg_path(std::string_view data);

}  // namespace desktop::ui
