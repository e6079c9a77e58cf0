// Hover texts: the two tooltip bodies the views register (a short tip, and
// a long one that wraps within 420 px), and the texts that name a key the
// platform spells differently or that carry a host.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "desktop/ui/element.h"

namespace desktop::ui {
class App;
class Window;
}  // namespace desktop::ui

namespace desktop::theme {

// The keys the hover texts name: macOS's on a macOS build, else the Ctrl
// keys; fixed per build, never a setting.
#ifdef __APPLE__
inline constexpr bool kMacKeys = true;
#else
inline constexpr bool kMacKeys = false;
#endif

inline constexpr float kLongTipWidth = 420;

using TooltipBuilder = std::function<ui::AnyElement(ui::Window&, ui::App&)>;
// A small box in the theme's colours holding the text on one line.
TooltipBuilder tip(std::string text);
// The same box, the text wrapping within kLongTipWidth.
TooltipBuilder long_tip(std::string text);
ui::AnyElement long_text_tooltip_body(ui::App& app, std::string text);

// The pane bar's compose button, terminal/chat switch, "Zoomed" mark and
// graph button.
std::string compose_tooltip(bool mac);
std::string terminal_or_chat_tooltip(bool mac);
std::string zoomed_pane_tooltip(bool mac);
std::string agent_graph_tooltip(bool mac);
// The tab strip's offline mark, naming the control plane's host.
std::string offline_tooltip(std::string_view host);

}  // namespace desktop::theme
