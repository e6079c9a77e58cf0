#include "desktop/theme/tooltips.h"

#include <fmt/format.h>

#include "desktop/ui/kit.h"

namespace desktop::theme {

TooltipBuilder tip(std::string text) {
  return [text = std::move(text)](ui::Window&, ui::App& app) {
    return ui::kit::tooltip_text(app, text);
  };
}

ui::AnyElement long_text_tooltip_body(ui::App& app, std::string text) {
  return ui::kit::tooltip_lines(app, std::move(text), kLongTipWidth);
}

TooltipBuilder long_tip(std::string text) {
  return [text = std::move(text)](ui::Window&, ui::App& app) {
    return long_text_tooltip_body(app, text);
  };
}

namespace {

std::string with_keys(std::string_view text, std::string_view ctrl, std::string_view mac,
                      bool on_mac) {
  return fmt::format("{} ({})", text, on_mac ? mac : ctrl);
}

}  // namespace

std::string compose_tooltip(bool mac) {
  return with_keys("Write a message and send it to this terminal in one go", "Ctrl+Shift+K",
                   "\u21e7\u2318E", mac);
}

std::string terminal_or_chat_tooltip(bool mac) {
  return with_keys("The agent as a terminal, or as chat", "Ctrl+Alt+Shift+J", "\u21e7\u2318J", mac);
}

std::string zoomed_pane_tooltip(bool mac) {
  return with_keys("One pane is zoomed to fill the window. Show all panes", "Ctrl+Shift+Z",
                   "\u21e7\u2318\u21a9", mac);
}

std::string agent_graph_tooltip(bool mac) {
  return with_keys("This window's agents and who they handed work to", "Ctrl+Alt+Shift+G",
                   "\u21e7\u2318G", mac);
}

std::string offline_tooltip(std::string_view host) {
  return fmt::format(
      "No connection to {}. This machine's sessions keep working; other machines, sharing, and "
      "sign-in wait for it.",
      host);
}

}  // namespace desktop::theme
