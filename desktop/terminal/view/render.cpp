// The view's element tree: the root with its listeners and actions, the
// grid, and over it the pane-history banner, the status overlay, the
// no-free-terminal panel, the notice line, the link menu and the find bar.
#include <cmath>

#include "desktop/core/views/pty_labels.h"
#include "desktop/terminal/scheme/scheme.h"
#include "desktop/terminal/view/grid_element.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/theme/actions.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/clipboard.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/window.h"

namespace desktop::terminal {

using ui::AnyElement;
using ui::Context;
using ui::Div;
using ui::EventContext;
using ui::Hsla;
using ui::px;
using ui::rems;
namespace actions = desktop::theme::terminal;

namespace {

Hsla hsla(Rgb c) {
  return ui::to_hsla(ui::Rgba{c.r / 255.f, c.g / 255.f, c.b / 255.f, 1});
}

// The overlay style of the view: popover background at 0.92 of its alpha,
// a 1 px border, rounded, small text.
Div card(ui::App& app, float rem) {
  const auto& th = ui::kit::theme(app);
  Div d = ui::div();
  d.bg(th.popover.alpha(th.popover.a * 0.92f))
      .border(1)
      .border_color(th.border)
      .rounded(0.375f * rem)
      .text_size(rems(0.75f));
  return d;
}

}  // namespace

AnyElement TerminalView::render(ui::Window& window, Context<TerminalView>& cx) {
  ui::App& app = cx.app();
  const float rem = window.rem_size();
  auto weak = cx.weak_entity();

  // 1. Focus bookkeeping.
  has_focus = focus_handle.is_focused(window);
  window_active = window.is_active();
  if (!(has_focus && window_active)) cursor_blink_off = false;

  const auto& th = ui::kit::theme(app);
  theme::Palette palette = theme::app_palette(app);
  auto readable = theme::readable_text_colors(theme::ThemeInputs::from_kit(th));
  const Hsla muted_text = readable[0], warning_text = readable[4];
  TerminalScheme scheme = current_scheme();
  auto restart = [weak](EventContext& ecx) {
    weak.update(ecx.app, [](TerminalView& v, Context<TerminalView>& c) {
      push_session_input(*v.session.shared(), input::Restart{});
      c.notify();
    });
  };

  // 2. The status overlay.
  AnyElement status_overlay;
  SessionStatus status = session_status(session);
  {
    std::optional<std::string> text, button;
    Hsla color = muted_text;
    using K = SessionStatus::Kind;
    switch (status.kind) {
      case K::Connecting:
        text = local_shell ? "starting the shell\u2026" : "connecting\u2026";
        break;
      case K::Retrying:
        text = "reconnecting (" + std::to_string(status.attempt) + "/8) \u2014 " + status.message;
        color = warning_text;
        button = "Retry now";
        break;
      case K::Ended:
        text = status.message;
        button = local_shell ? "Start again" : "Open again";
        break;
      case K::Failed:
        text = "gave up \u2014 " + status.message;
        color = th.danger;
        button = "Retry";
        break;
      default:
        break;
    }
    if (text) {
      Div overlay = card(app, rem);
      overlay.id("status")
          .absolute()
          .top(px(8))
          .right(px(12))
          .flex_row()
          .items_center()
          .gap(rems(0.5f))
          .py(rems(0.25f))
          .px_(rems(0.75f));
      overlay.child(ui::div().text_color(color).child(ui::text(*text)));
      if (button) {
        overlay.child(
            ui::div()
                .id("retry")
                .px_(rems(0.5f))
                .rounded(0.25f * rem)
                .bg(th.secondary)
                .text_color(th.foreground)
                .hover({.background = th.list_hover})
                .cursor(ui::Cursor::Pointer)
                .on_click([restart](const ui::ClickEvent&, EventContext& ecx) { restart(ecx); })
                .child(ui::text(*button)));
      }
      status_overlay = std::move(overlay);
    }
  }

  // 3. The pane-history banner.
  AnyElement banner;
  if (pane_history && !pane_history->pending_click && cell_metrics) {
    const PaneRow& p = pane_history->pane;
    int n = pane_history->grid->display_offset();
    std::string label = n > 0 ? "\u2191 " + std::to_string(n) + " line" + (n == 1 ? "" : "s") +
                                    " \u00b7 scroll down or type to go back"
                              : "Selecting in this pane \u00b7 type or click outside to go back";
    Div chip = card(app, rem);
    chip.px_(rems(0.5f))
        .py(px(2))
        .text_color(muted_text)
        .whitespace_nowrap()
        .child(ui::text(label));
    banner = ui::div()
                 .id("history-banner")
                 .absolute()
                 .top(px(cell_metrics->line_height * p.top + 4))
                 .left(px(cell_metrics->cell_width * p.left + 6))
                 .w(px(cell_metrics->cell_width * p.width))
                 .flex_row()
                 .justify(ui::Justify::End)
                 .p(rems(0.25f))
                 .child(std::move(chip));
  }

  // 4. The no-free-terminal panel.
  AnyElement no_pty;
  if (session_status(session).kind == SessionStatus::Kind::NoFreePty) {
    std::string label = no_pty_context ? no_pty_context->label : "This computer";
    auto ptys = no_pty_context ? no_pty_context->ptys : std::nullopt;
    core::PtyExhausted t = core::pty_exhausted_text(label, ptys);
    auto panel_button = [&](std::string id, std::string text, bool primary,
                            std::function<void(EventContext&)> f) {
      Div b = ui::div();
      b.id(std::move(id))
          .h(px(24))
          .px_(px(10))
          .flex_row()
          .items_center()
          .rounded(6)
          .text_size(rems(0.75f))
          .cursor(ui::Cursor::Pointer)
          .on_click([f](const ui::ClickEvent&, EventContext& ecx) { f(ecx); });
      if (primary) {
        bool light = palette.accent.l > 0.6f;
        b.bg(palette.accent).text_color(light ? ui::black() : ui::white());
      } else {
        b.border(1)
            .border_color(palette.border)
            .text_color(palette.text)
            .hover({.background = palette.hover});
      }
      b.child(ui::text(std::move(text)));
      return b;
    };
    Div buttons = ui::div();
    buttons.flex_row().gap(rems(0.5f)).pt(rems(0.5f));
    if (t.offer_review) {
      buttons.child(
          panel_button("no-pty-review", "Review ghost shells", true, [weak](EventContext& ecx) {
            weak.update(ecx.app, [](TerminalView& v, Context<TerminalView>& c) {
              v.emit(TerminalViewEvent::Kind::ReviewGhostShells, c);
            });
          }));
    }
    buttons.child(panel_button("no-pty-retry", "Try again", !t.offer_review, restart));
    no_pty = ui::div()
                 .id("no-pty")
                 .absolute()
                 .inset(px(0))
                 .flex()
                 .items_center()
                 .justify_center()
                 .bg(palette.background)
                 .child(ui::div()
                            .flex_col()
                            .max_w(px(440))
                            .p(rems(1))
                            .gap(rems(0.5f))
                            .child(ui::div()
                                       .text_size(rems(0.875f))
                                       .text_color(palette.text)
                                       .child(ui::text(t.title)))
                            .child(ui::div()
                                       .text_size(rems(0.75f))
                                       .text_color(palette.muted_text)
                                       .child(ui::text(t.detail)))
                            .child(std::move(buttons)));
  }

  // 5. The notice line.
  AnyElement notice_line;
  {
    std::optional<std::string> text;
    Hsla color = warning_text;
    if (hovered_link) {
      text = hovered_link->openable ? hovered_link->text : "not opened: " + hovered_link->text;
      color = hovered_link->openable ? muted_text : warning_text;
    } else if (notice) {
      text = *notice;
    }
    if (text) {
      Div line = card(app, rem);
      line.id("notice")
          .absolute()
          .bottom(px(6))
          .left(px(8))
          .max_w(ui::relative(0.9f))
          .px_(rems(0.5f))
          .py(px(2))
          .flex_row()
          .child(ui::div().min_w(px(0)).text_color(color).truncate().overflow_hidden().child(
              ui::text(*text)));
      notice_line = std::move(line);
    }
  }

  // 6. The link menu.
  AnyElement menu;
  if (link_menu) {
    auto row = [&](std::string id, std::string label,
                   std::function<void(TerminalView&, Context<TerminalView>&, ui::Window&)> f)
        -> AnyElement {
      return ui::div()
          .id(std::move(id))
          .px_(rems(0.5f))
          .py(rems(0.25f))
          .rounded(0.25f * rem)
          .text_size(rems(0.75f))
          .text_color(th.foreground)
          .cursor(ui::Cursor::Pointer)
          .hover({.background = th.list_hover})
          .on_click([weak, f](const ui::ClickEvent&, EventContext& ecx) {
            weak.update(ecx.app, [&](TerminalView& v, Context<TerminalView>& c) {
              f(v, c, ecx.window);
              v.link_menu.reset();
              c.notify();
            });
          })
          .child(ui::text(std::move(label)));
    };
    const LinkMenu& lm = *link_menu;
    Div m = card(app, rem);
    m.id("link-menu")
        .absolute()
        .left(px(lm.position.x - grid_origin.x + 6))
        .top(px(lm.position.y - grid_origin.y + 4 + 14))
        .min_w(px(180))
        .max_w(px(420))
        .p(rems(0.25f))
        .flex_col()
        .shadow({ui::black().alpha(0.1f), {0, 4}, 6, -1})
        .shadow({ui::black().alpha(0.1f), {0, 2}, 4, -2})
        .block_mouse()
        .on_mouse_down(ui::MouseButton::Left, [](const ui::MouseDownEvent&, EventContext& ecx) {
          ecx.stop_propagation();
        });
    m.child(ui::div()
                .text_size(rems(0.75f))
                .text_color(muted_text)
                .px_(rems(0.5f))
                .py(rems(0.25f))
                .truncate()
                .overflow_hidden()
                .child(ui::text(lm.link.text)));
    if (lm.link.openable) {
      TerminalLink link = lm.link;
      m.child(row("link-open", "Open link",
                  [link, column = lm.column, line = lm.row](
                      TerminalView& v, Context<TerminalView>& c, ui::Window& w) {
                    v.open_link(link, column, line, w, c);
                  }));
    } else {
      m.child(ui::div()
                  .text_size(rems(0.75f))
                  .text_color(warning_text)
                  .px_(rems(0.5f))
                  .py(rems(0.25f))
                  .child(ui::text("Not opened from here (scheme or another machine's file)")));
    }
    std::string text = lm.link.text;
    m.child(row(
        "link-copy", "Copy link",
        [text](TerminalView&, Context<TerminalView>&, ui::Window&) { ui::write_clipboard(text); }));
    menu = std::move(m);
  }

  // The find bar.
  AnyElement find;
  if (find_bar.status != FindBar::Status::Closed && find_bar.input) {
    bool no_match = find_bar.status == FindBar::Status::NoMatch;
    auto glyph = [&](std::string id, std::string g, std::string tip,
                     std::function<void(TerminalView&, Context<TerminalView>&, ui::Window&)> f)
        -> AnyElement {
      return ui::div()
          .id(std::move(id))
          .px_(rems(0.375f))
          .rounded(0.25f * rem)
          .text_size(rems(0.75f))
          .text_color(palette.muted_text)
          .cursor(ui::Cursor::Pointer)
          .hover({.background = palette.hover, .text_color = palette.text})
          .tooltip([tip](ui::Window&, ui::App& a) { return ui::kit::tooltip_text(a, tip); })
          .on_click([weak, f](const ui::ClickEvent&, EventContext& ecx) {
            weak.update(ecx.app, [&](TerminalView& v, Context<TerminalView>& c) {
              f(v, c, ecx.window);
              // The press focused the terminal: the typing goes on in the input.
              if (v.find_bar.input) v.find_bar.input.read(ecx.app).focus_handle().focus(ecx.window);
            });
          })
          .child(ui::text(std::move(g)));
    };
    Div bar = ui::div();
    bar.id("find-bar")
        .absolute()
        .top(px(8))
        .right(px(12))
        .w(px(280))
        .h(px(28))
        .px_(px(6))
        .flex_row()
        .items_center()
        .gap(rems(0.25f))
        .rounded(6)
        .border(1)
        .border_color(no_match ? palette.error : palette.border)
        .bg(palette.panel)
        .text_size(rems(0.75f))
        .text_color(palette.text)
        // A press on the bar stays there: the terminal neither takes the
        // focus from the input nor starts a selection under the bar.
        .on_mouse_down(ui::MouseButton::Left,
                       [](const ui::MouseDownEvent&, EventContext& ecx) { ecx.stop_propagation(); })
        .on_action<ui::input::Escape>([weak](const ui::input::Escape&, EventContext& ecx) {
          weak.update(ecx.app, [&](TerminalView& v, Context<TerminalView>& c) {
            v.close_find_bar(ecx.window, c);
          });
        });
    bar.child(ui::div().flex_1().min_w(px(0)).child(window.render_view(find_bar.input)));
    if (no_match)
      bar.child(ui::div().flex_shrink_0().text_color(palette.error).child(ui::text("No match")));
    bar.child(glyph("find-up", "\u2191", "Older match (Enter or F3)",
                    [](TerminalView& v, Context<TerminalView>& c, ui::Window&) {
                      v.search_terminal(Direction::Older, c);
                    }));
    bar.child(glyph("find-down", "\u2193", "Newer match (Shift+Enter or Shift+F3)",
                    [](TerminalView& v, Context<TerminalView>& c, ui::Window&) {
                      v.search_terminal(Direction::Newer, c);
                    }));
    bar.child(glyph(
        "find-close", "\u00d7", "Close (Esc)",
        [](TerminalView& v, Context<TerminalView>& c, ui::Window& w) { v.close_find_bar(w, c); }));
    find = std::move(bar);
  }

  // 7. The root, its listeners and actions.
  ui::Cursor pointer = ui::Cursor::Text;
  if (border_drag.axis != Divider::Axis::None) {
    pointer = ui::Cursor::Grab;
  } else if (close_hover_pane || (hovered_link && hovered_link->openable)) {
    pointer = ui::Cursor::Pointer;
  } else if (border_hover.axis == Divider::Axis::Vertical) {
    pointer = ui::Cursor::ResizeColumn;
  } else if (border_hover.axis == Divider::Axis::Horizontal) {
    pointer = ui::Cursor::ResizeRow;
  }
  Div root = ui::div();
  root.id("terminal")
      .size_full()
      .relative_pos()
      .pt(px(4))
      .pb(px(4))
      .pl(px(6))
      .pr(px(6))
      .bg(hsla(scheme.background))
      .track_focus(focus_handle)
      .key_context("Terminal")
      .cursor(pointer)
      .on_key_down([weak](const ui::KeyDownEvent& e, EventContext& ecx) {
        weak.update(ecx.app,
                    [&](TerminalView& v, Context<TerminalView>& c) { v.on_key_down(e, ecx, c); });
      })
      .on_mouse_down(ui::MouseButton::Left,
                     [weak](const ui::MouseDownEvent& e, EventContext& ecx) {
                       weak.update(ecx.app, [&](TerminalView& v, Context<TerminalView>& c) {
                         v.on_pointer_down(e, ecx.window, c);
                       });
                     })
      .on_mouse_up_anywhere([weak](const ui::MouseUpEvent& e, EventContext& ecx) {
        if (e.button != ui::MouseButton::Left) return;
        weak.update(ecx.app, [&](TerminalView& v, Context<TerminalView>& c) {
          v.on_pointer_up(e, ecx.window, c);
        });
      })
      .on_mouse_move([weak](const ui::MouseMoveEvent& e, EventContext& ecx) {
        weak.update(ecx.app, [&](TerminalView& v, Context<TerminalView>& c) {
          v.on_pointer_move(e, ecx.window, c);
        });
      })
      .on_scroll_wheel([weak](const ui::ScrollWheelEvent& e, EventContext& ecx) {
        weak.update(ecx.app,
                    [&](TerminalView& v, Context<TerminalView>& c) { v.on_scroll_wheel(e, c); });
      })
      .on_modifiers_changed([weak](const ui::ModifiersChangedEvent& e, EventContext& ecx) {
        weak.update(ecx.app, [&](TerminalView& v, Context<TerminalView>& c) {
          v.update_hovered_link(v.last_pointer, e.modifiers.ctrl, c);
        });
      });

  // The twelve actions, in the key context "Terminal".
  auto act = [&](auto action, auto body) {
    using A = decltype(action);
    root.on_action<A>([weak, body](const A&, EventContext& ecx) {
      weak.update(ecx.app,
                  [&](TerminalView& v, Context<TerminalView>& c) { body(v, c, ecx.window); });
    });
  };
  using V = TerminalView;
  using C = Context<TerminalView>;
  act(actions::Copy{}, [](V& v, C&, ui::Window&) { v.copy_selection(); });
  act(actions::Paste{}, [](V& v, C& c, ui::Window&) { v.paste_clipboard(c); });
  act(actions::SendTab{}, [](V& v, C& c, ui::Window&) { v.send_input("\t", c); });
  act(actions::SendBackTab{}, [](V& v, C& c, ui::Window&) { v.send_input("\x1b[Z", c); });
  act(actions::ScrollPageUp{}, [](V& v, C& c, ui::Window&) { v.scroll_page(true, c); });
  act(actions::ScrollPageDown{}, [](V& v, C& c, ui::Window&) { v.scroll_page(false, c); });
  act(actions::ClearSelection{}, [](V& v, C& c, ui::Window&) {
    v.clear_selection(c);
    c.notify();
  });
  act(actions::Find{}, [](V& v, C& c, ui::Window& w) { v.open_find_bar(w, c); });
  act(actions::FindNext{}, [](V& v, C& c, ui::Window&) { v.search_terminal(Direction::Older, c); });
  act(actions::FindPrev{}, [](V& v, C& c, ui::Window&) { v.search_terminal(Direction::Newer, c); });
  act(actions::ClearBuffer{}, [](V& v, C& c, ui::Window&) { v.clear_buffer(c); });
  act(actions::SelectAll{}, [](V& v, C& c, ui::Window&) { v.select_all(c); });
  if (this_machine) {
    root.on_drop_paths([weak](const std::vector<std::string>& paths, EventContext& ecx) {
      weak.update(ecx.app, [&](TerminalView& v, Context<TerminalView>& c) {
        v.drop_paths(paths, ecx.window, c);
      });
    });
  }

  root.child(TerminalElement(app, weak));
  root.child(std::move(banner));
  root.child(std::move(status_overlay));
  root.child(std::move(no_pty));
  root.child(std::move(notice_line));
  root.child(std::move(menu));
  root.child(std::move(find));
  return root;
}

}  // namespace desktop::terminal
