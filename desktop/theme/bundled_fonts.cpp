/*
 * Presents the font data linked into the program as spans and hands them to the text system in two
 * groups. The spans point straight at the program's constant data, so nothing is copied or freed
 * here and they stay valid for the whole run. A refused group is logged and stops neither the
 * other group nor the alias set after them.
 */
#include "desktop/theme/bundled_fonts.h"

#include <string>

#include "base/log.h"
#include "desktop/ui/text_system.h"

extern "C" {
// Declares a block's first byte and the position just past its last. They are arrays, not
// pointers, so the name itself is the address; a pointer declaration would read the font's first
// bytes as one. Both names must match the linked symbols exactly.
#define CARRIED(name)                \
  extern const unsigned char name[]; \
  extern const unsigned char name##_end[];
CARRIED(desktop_font_mono_regular)
CARRIED(desktop_font_mono_bold)
CARRIED(desktop_font_symbols)
CARRIED(desktop_font_geist_regular)
CARRIED(desktop_font_geist_medium)
CARRIED(desktop_font_geist_semibold)
CARRIED(desktop_font_geist_bold)
CARRIED(desktop_font_geist_italic)
#undef CARRIED
}

namespace desktop::theme {
namespace {

constexpr const char* kLogTarget = "quorvel_terminal";

// `end` is one past the last byte, so the difference is the size as it stands.
std::span<const unsigned char> block(const unsigned char* begin, const unsigned char* end) {
  return {begin, static_cast<size_t>(end - begin)};
}

}  // namespace

std::vector<std::span<const unsigned char>> terminal_font_blocks() {
  return {block(desktop_font_mono_regular, desktop_font_mono_regular_end),
          block(desktop_font_mono_bold, desktop_font_mono_bold_end),
          block(desktop_font_symbols, desktop_font_symbols_end)};
}

std::vector<std::span<const unsigned char>> ui_font_blocks() {
  return {block(desktop_font_geist_regular, desktop_font_geist_regular_end),
          block(desktop_font_geist_medium, desktop_font_geist_medium_end),
          block(desktop_font_geist_semibold, desktop_font_geist_semibold_end),
          block(desktop_font_geist_bold, desktop_font_geist_bold_end),
          block(desktop_font_geist_italic, desktop_font_geist_italic_end)};
}

void register_bundled_fonts() {
  auto& ts = ui::TextSystem::get();
  if (auto st = ts.register_fonts(terminal_font_blocks()); !st)
    base::log::warn(kLogTarget, "bundled font: {}", st.error().text());
  if (auto st = ts.register_fonts(ui_font_blocks()); !st)
    base::log::warn(kLogTarget, "bundled UI font: {}", st.error().text());
  // MesloLGS NF itself is not carried: the stored default keeps its name
  // and is drawn in the carried monospace (a real MesloLGS NF installed on
  // the system still wins).
  ts.alias_family("MesloLGS NF", {std::string(kCarriedMonoFamily), std::string(kSymbolsFamily)});
}

}  // namespace desktop::theme
