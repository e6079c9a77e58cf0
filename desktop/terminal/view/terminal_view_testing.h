// What the view's tests read of its record beyond its public face, and the
// states they set by hand. Never included by the program.
#pragma once

#include "desktop/terminal/view/terminal_view.h"

namespace desktop::terminal {

struct TerminalViewProbe {
  using V = TerminalView;
  static const std::optional<PaneHistoryView>& pane_history(const V& v) { return v.pane_history_; }
  static const std::optional<HistoryRequest>& history_request(const V& v) {
    return v.history_request_;
  }
  static const std::optional<Instant>& flash_until(const V& v) { return v.flash_until_; }
  static Divider border_hover(const V& v) { return v.border_hover_; }
  static const std::optional<std::string>& close_hover_pane(const V& v) {
    return v.close_hover_pane_;
  }
  static const std::optional<TerminalLink>& hovered_link(const V& v) { return v.hovered_link_; }
  static const std::optional<LinkMenu>& link_menu(const V& v) { return v.link_menu_; }
  static const FindBar& find_bar(const V& v) { return v.find_bar_; }
  static void close_link_menu(V& v) { v.link_menu_.reset(); }
  // A local shell that behaves as a share pane (its pointer claims the size).
  static void set_local_shell(V& v, bool on) { v.local_shell_ = on; }
  // One tick of the cursor's blink in an active window, the last activity
  // long past.
  static void blink(V& v, ui::Context<V>& cx) {
    v.last_activity_ = Instant{};
    v.has_focus_ = v.window_active_ = true;
    v.blink_tick(cx);
  }
};

}  // namespace desktop::terminal
