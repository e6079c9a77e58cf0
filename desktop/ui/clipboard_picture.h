// A picture on the system clipboard: its encoded bytes and their format
// ("png", "jpeg", "gif", "webp", "bmp", "tiff", "svg"), when the clipboard
// holds a picture and no text. A picture the system holds only decoded is
// encoded as PNG.
#pragma once

#include <optional>
#include <string>

namespace desktop::ui {

struct ClipboardPicture {
  std::string bytes;
  std::string format;
};

std::optional<ClipboardPicture> read_clipboard_picture();
// Puts encoded picture bytes on the clipboard under their image type
// (tests, and a copy of a picture).
void write_clipboard_picture(const ClipboardPicture& picture);

}  // namespace desktop::ui
