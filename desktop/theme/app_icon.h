// The program's icon (icons/app_icon.png, 128 x 128), carried inside the
// program and decoded once per process on first use.
#pragma once

#include <memory>
#include <string_view>

#include "desktop/ui/image.h"

namespace desktop::theme {

// The PNG's bytes as the program carries them.
std::string_view app_icon_png();
// The decoded icon; the same image at every call.
std::shared_ptr<const ui::Image> app_icon_image();

}  // namespace desktop::theme
