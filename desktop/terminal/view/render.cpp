// The view's element tree: the root with its listeners and actions, the
// grid, and over it the pane-history banner, the status overlay, the
// no-free-terminal panel, the notice line, the link menu and the find bar.
#include <cmath>

#include "desktop/core/views/pty_labels.h"
#include "desktop/terminal/scheme/scheme.h"
#include "desktop/terminal/view/grid_element.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/terminal/view/view_tree.h"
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

// Dividing by 255.f turns a channel of 255 into 1 and one of 51 into 0.2, the range ui::Rgba is
// given here. The last argument is the alpha, so the result is opaque.
Hsla hsla(Rgb c) {
  return ui::to_hsla(ui::Rgba{c.r / 255.f, c.g / 255.f, c.b / 255.f, 1});
}

// The overlay style of the view: popover background at 0.92 of its alpha,
// a 1 px border, rounded, small text.
Div card(ui::App& app, float rem) {
  // The theme is held by reference and read while the card is built. The caller adds id, position
  // and padding, so the cards share a look but not a place.
  const auto& th = ui::kit::theme(app);
  Div d = ui::div();
  // The alpha is scaled, not replaced: a theme popover of alpha 0.5 comes out at 0.46. The radius
  // is multiplied by rem by hand, so a rem of 16 gives 6 px, while the text size is passed in
  // rems.
  d.bg(th.popover.alpha(th.popover.a * 0.92f))
      .border(1)
      .border_color(th.border)
      .rounded(0.375f * rem)
      .text_size(rems(0.75f));
  return d;
}

}  // namespace

// What every step of the tree draws with: the theme, the colours, the
// scheme, and the restart the status overlay and the panel offer.
struct TerminalViewTree::RenderLook {
  // A look lives for one render call and holds references to the app and the theme. Click handlers
  // run later, so they must copy what they need (weak, restart) and must not capture the look
  // itself.
  ui::App& app;
  float rem;
  // Handlers reach the view through this weak handle, so the element tree does not own the view.
  ui::WeakEntity<TerminalView> weak;
  const ui::kit::Theme& th;
  theme::Palette palette;
  Hsla muted_text, warning_text;
  TerminalScheme scheme;
  std::function<void(EventContext&)> restart;
};

// Focus is noted first, because the tree must be built with the cursor state that note_focus
// leaves. The tree object is a temporary of this call, so the handlers it installs capture the
// weak view and not the tree.
AnyElement TerminalView::render(ui::Window& window, Context<TerminalView>& cx) {
  note_focus(window);
  return TerminalViewTree(*this).render(window, cx);
}

void TerminalView::note_focus(ui::Window& window) {
  // These two flags are as fresh as the last render. Between renders blink_tick reads both, and
  // sync_terminal_session lets a program write the clipboard only while has_focus_ is set.
  has_focus_ = focus_handle_.is_focused(window);
  window_active_ = window.is_active();
  // Without the focus in an active window the cursor goes back to its shown phase, otherwise a
  // view that loses the focus in the middle of a blink would be drawn with no cursor.
  if (!(has_focus_ && window_active_)) cursor_blink_off_ = false;
}

AnyElement TerminalViewTree::render(ui::Window& window, Context<TerminalView>& cx) {
  ui::App& app = cx.app();
  auto weak = cx.weak_entity();
  const auto& th = ui::kit::theme(app);
  // The result is used by position: entry 0 becomes muted_text and entry 4 warning_text. A new
  // order in readable_text_colors would change the colours here without a compile error.
  auto readable = theme::readable_text_colors(theme::ThemeInputs::from_kit(th));
  // The initialisers follow the order of RenderLook's fields. The two text colours share a type,
  // so swapping them would still compile; a field that moves there has to move here too.
  RenderLook look{app,
                  window.rem_size(),
                  weak,
                  th,
                  theme::app_palette(app),
                  readable[0],
                  readable[4],
                  v_.shown_scheme(),
                  [weak](EventContext& ecx) {
                    // The click hands the session a Restart and asks for a redraw. The text on
                    // screen changes when the session reports a new status, not through this
                    // handler.
                    weak.update(ecx.app, [](TerminalView& v, Context<TerminalView>& c) {
                      push_session_input(*v.session_.shared(), input::Restart{});
                      c.notify();
                    });
                  }};
  Div root = root_element(look);
  add_actions(root, weak);
  // The grid goes in first so that the cards added after it lie over it. The steps below can be
  // called without a condition, since one with nothing to show returns an empty element.
  root.child(TerminalElement(app, weak));
  root.child(history_banner(look));
  root.child(status_overlay(look));
  root.child(no_pty_panel(look));
  root.child(notice_line(look));
  root.child(link_menu_card(look));
  root.child(find_bar_card(window, look));
  return root;
}

// While connecting, retrying, ended or failed: what the session is doing,
// top right, with a button to try again where one helps.
AnyElement TerminalViewTree::status_overlay(const RenderLook& look) {
  ui::App& app = look.app;
  const float rem = look.rem;
  const auto& th = look.th;
  const Hsla muted_text = look.muted_text, warning_text = look.warning_text;
  // Copied out of the look, because the click handler below outlives it.
  auto restart = look.restart;
  // One copy of the status serves the whole overlay, so the attempt, the message and the button
  // belong to the same moment.
  SessionStatus status = session_status(v_.session_);
  // An unset text means no overlay at all, and an unset button means a line of text alone, as
  // while connecting.
  std::optional<std::string> text, button;
  Hsla color = muted_text;
  using K = SessionStatus::Kind;
  switch (status.kind) {
    case K::Connecting:
      text = v_.local_shell_ ? "starting the shell\u2026" : "connecting\u2026";
      break;
    case K::Retrying:
      // Attempt 3 with the message "timed out" reads "reconnecting (3/8) — timed out". The 8 is
      // written out here and does not come from the status.
      text = "reconnecting (" + std::to_string(status.attempt) + "/8) \u2014 " + status.message;
      color = warning_text;
      button = "Retry now";
      break;
    // An ended session keeps the muted colour set above, as opposed to the warning colour of a
    // retry and the danger colour of a failure.
    case K::Ended:
      text = status.message;
      button = v_.local_shell_ ? "Start again" : "Open again";
      break;
    case K::Failed:
      text = "gave up \u2014 " + status.message;
      color = th.danger;
      button = "Retry";
      break;
    // The remaining kinds leave the text unset. NoFreePty is among them, since no_pty_panel shows
    // it over the whole view.
    default:
      break;
  }
  if (!text) return {};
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
  return overlay;
}

// Over a multiplexer pane showing its history: how far it is scrolled.
AnyElement TerminalViewTree::history_banner(const RenderLook& look) {
  // The banner waits while a click is pending on the history. It also needs cell_metrics_, which
  // note_grid_layout fills in: before that there is no cell size to place it with.
  if (!v_.pane_history_ || v_.pane_history_->pending_click || !v_.cell_metrics_) return {};
  ui::App& app = look.app;
  const float rem = look.rem;
  const Hsla muted_text = look.muted_text;
  const PaneRow& p = v_.pane_history_->pane;
  // An offset of 0 means the history stands at its end, so the label speaks of selecting and not
  // of a distance.
  int n = v_.pane_history_->grid->display_offset();
  // An offset of 1 gives "↑ 1 line" and one of 12 gives "↑ 12 lines".
  std::string label = n > 0 ? "\u2191 " + std::to_string(n) + " line" + (n == 1 ? "" : "s") +
                                  " \u00b7 scroll down or type to go back"
                            : "Selecting in this pane \u00b7 type or click outside to go back";
  Div chip = card(app, rem);
  chip.px_(rems(0.5f)).py(px(2)).text_color(muted_text).whitespace_nowrap().child(ui::text(label));
  // The strip spans the pane's width and pushes the chip to its right end. Cells become pixels,
  // plus the root's padding of 6 left and 4 top: with cells 8 px wide, a pane at column 40 that is
  // 30 columns wide starts at 326 px and is 240 px wide.
  return ui::div()
      .id("history-banner")
      .absolute()
      .top(px(v_.cell_metrics_->line_height * p.top + 4))
      .left(px(v_.cell_metrics_->cell_width * p.left + 6))
      .w(px(v_.cell_metrics_->cell_width * p.width))
      .flex_row()
      .justify(ui::Justify::End)
      .p(rems(0.25f))
      .child(std::move(chip));
}

// In place of the grid when the machine has no free terminal.
AnyElement TerminalViewTree::no_pty_panel(const RenderLook& look) {
  if (session_status(v_.session_).kind != SessionStatus::Kind::NoFreePty) return {};
  const theme::Palette& palette = look.palette;
  auto weak = look.weak;
  auto restart = look.restart;
  // Until set_no_pty_context has been called the panel speaks of this computer and passes no
  // terminal figures to the text.
  std::string label = v_.no_pty_context_ ? v_.no_pty_context_->label : "This computer";
  auto ptys = v_.no_pty_context_ ? v_.no_pty_context_->ptys : std::nullopt;
  core::PtyExhausted t = core::pty_exhausted_text(label, ptys);
  // The helper captures by reference because it is called within this function alone. The click
  // handler inside it takes f by value, as it runs after the function has returned.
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
      // The text has to stand out from the accent: a lightness of 0.7 gets black text, 0.5 gets
      // white, and exactly 0.6 still counts as dark.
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
          // The view does not do the review itself: it emits an event and leaves the rest to
          // whoever listens.
          weak.update(ecx.app, [](TerminalView& v, Context<TerminalView>& c) {
            v.emit(TerminalViewEvent::Kind::ReviewGhostShells, c);
          });
        }));
  }
  // Retry takes the accent colour when no review is offered, so exactly one button is primary in
  // either case.
  buttons.child(panel_button("no-pty-retry", "Try again", !t.offer_review, restart));
  // With an inset of 0 and a background of its own the panel covers the grid instead of floating
  // over it.
  return ui::div()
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

// Bottom left: the link under the pointer, or the notice of the moment.
AnyElement TerminalViewTree::notice_line(const RenderLook& look) {
  ui::App& app = look.app;
  const float rem = look.rem;
  const Hsla muted_text = look.muted_text, warning_text = look.warning_text;
  std::optional<std::string> text;
  Hsla color = warning_text;
  // A hovered link wins over a notice. The notice is not cleared by that: it shows again once the
  // pointer leaves the link, if its 5 second timer has not removed it by then.
  if (v_.hovered_link_) {
    text = v_.hovered_link_->openable ? v_.hovered_link_->text
                                      : "not opened: " + v_.hovered_link_->text;
    color = v_.hovered_link_->openable ? muted_text : warning_text;
  } else if (v_.notice_) {
    text = *v_.notice_;
  }
  if (!text) return {};
  Div line = card(app, rem);
  // The line takes at most nine tenths of the view. The inner text needs its minimum width of 0,
  // or a long link would refuse to shrink and would overflow instead of being cut.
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
  return line;
}

// The menu of the link clicked: open it (when it may be) and copy it.
AnyElement TerminalViewTree::link_menu_card(const RenderLook& look) {
  if (!v_.link_menu_) return {};
  ui::App& app = look.app;
  const float rem = look.rem;
  const auto& th = look.th;
  const Hsla muted_text = look.muted_text, warning_text = look.warning_text;
  auto weak = look.weak;
  // Builds a menu entry that runs f, then closes the menu and redraws, so an entry's own code need
  // not close it. As f runs before the reset, it still finds link_menu_ set.
  auto row =
      [&](std::string id, std::string label,
          std::function<void(TerminalView&, Context<TerminalView>&, ui::Window&)> f) -> AnyElement {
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
            v.link_menu_.reset();
            c.notify();
          });
        })
        .child(ui::text(std::move(label)));
  };
  // A reference into the view's optional, good for building the card only. A click resets that
  // optional, so the entries below carry copies of what they use.
  const LinkMenu& lm = *v_.link_menu_;
  Div m = card(app, rem);
  // Taking off the grid's origin and adding the root's padding (6 and 4) places the card in the
  // root, and 14 px more drops it below the click. A click at (300, 200) with the origin at (206,
  // 104) gives left 100 and top 114. Left presses stop at the card, otherwise the root would pass
  // them to on_pointer_down.
  m.id("link-menu")
      .absolute()
      .left(px(lm.position.x - v_.grid_origin_.x + 6))
      .top(px(lm.position.y - v_.grid_origin_.y + 4 + 14))
      .min_w(px(180))
      .max_w(px(420))
      .p(rems(0.25f))
      .flex_col()
      .shadow({ui::black().alpha(0.1f), {0, 4}, 6, -1})
      .shadow({ui::black().alpha(0.1f), {0, 2}, 4, -2})
      .block_mouse()
      .on_mouse_down(ui::MouseButton::Left,
                     [](const ui::MouseDownEvent&, EventContext& ecx) { ecx.stop_propagation(); });
  m.child(ui::div()
              .text_size(rems(0.75f))
              .text_color(muted_text)
              .px_(rems(0.5f))
              .py(rems(0.25f))
              .truncate()
              .overflow_hidden()
              .child(ui::text(lm.link.text)));
  if (lm.link.openable) {
    // A copy, captured with the clicked column and row, so opening does not depend on the menu's
    // state at the time of the click.
    TerminalLink link = lm.link;
    m.child(row("link-open", "Open link",
                [link, column = lm.column, line = lm.row](TerminalView& v, Context<TerminalView>& c,
                                                          ui::Window& w) {
                  v.open_link(link, column, line, w, c);
                }));
  } else {
    // A plain line takes the place of the entry, with no handler; copying the link is still
    // offered below.
    m.child(ui::div()
                .text_size(rems(0.75f))
                .text_color(warning_text)
                .px_(rems(0.5f))
                .py(rems(0.25f))
                .child(ui::text("Not opened from here (scheme or another machine's file)")));
  }
  std::string text = lm.link.text;
  m.child(row("link-copy", "Copy link", [text](TerminalView&, Context<TerminalView>&, ui::Window&) {
    ui::write_clipboard(text);
  }));
  return m;
}

// Top right while finding: the input, "No match", older, newer and close.
AnyElement TerminalViewTree::find_bar_card(ui::Window& window, const RenderLook& look) {
  // Both are needed: a bar that is not closed but has no input would leave nothing to render in
  // it.
  if (v_.find_bar_.status == FindBar::Status::Closed || !v_.find_bar_.input) return {};
  const float rem = look.rem;
  const theme::Palette& palette = look.palette;
  auto weak = look.weak;
  bool no_match = v_.find_bar_.status == FindBar::Status::NoMatch;
  // Like the link menu's row, but it gives the focus back to the input after f, so that a click on
  // an arrow does not interrupt typing.
  auto glyph =
      [&](std::string id, std::string g, std::string tip,
          std::function<void(TerminalView&, Context<TerminalView>&, ui::Window&)> f) -> AnyElement {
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
            if (v.find_bar_.input) v.find_bar_.input.read(ecx.app).focus_handle().focus(ecx.window);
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
        // Escape is handled on the bar's own element, so it applies to key presses that come from
        // within the bar, such as those in the input.
        weak.update(ecx.app, [&](TerminalView& v, Context<TerminalView>& c) {
          v.close_find_bar(ecx.window, c);
        });
      });
  // The input takes the room the other items leave, and its minimum width of 0 lets it shrink when
  // "No match" appears. That label does not shrink.
  bar.child(ui::div().flex_1().min_w(px(0)).child(window.render_view(v_.find_bar_.input)));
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
  return bar;
}

ui::Cursor TerminalViewTree::pointer_cursor() const {
  // The order sets the priority. A drag in progress comes first, so the cursor stays the same
  // while the pointer crosses links or leaves the border.
  if (v_.border_drag_.axis != Divider::Axis::None) return ui::Cursor::Grab;
  // A link that may not be opened does not get the hand, in line with the warning that notice_line
  // shows for it.
  if (v_.close_hover_pane_ || (v_.hovered_link_ && v_.hovered_link_->openable))
    return ui::Cursor::Pointer;
  // A vertical divider moves sideways, hence the column cursor; a horizontal one moves up and
  // down.
  if (v_.border_hover_.axis == Divider::Axis::Vertical) return ui::Cursor::ResizeColumn;
  if (v_.border_hover_.axis == Divider::Axis::Horizontal) return ui::Cursor::ResizeRow;
  return ui::Cursor::Text;
}

// The root: the scheme's background, the focus, and the listeners of keys,
// presses, moves, the wheel and the modifiers.
Div TerminalViewTree::root_element(const RenderLook& look) {
  auto weak = look.weak;
  // This is the result of shown_scheme, which swaps background and foreground in reverse screen
  // mode, so the padding around the grid changes colour with it.
  const TerminalScheme& scheme = look.scheme;
  Div root = ui::div();
  // history_banner and link_menu_card repeat the top padding of 4 and the left padding of 6 in
  // their own sums. A change here has to be made there as well, or the banner and the menu drift
  // away from the cells.
  root.id("terminal")
      .size_full()
      .relative_pos()
      .pt(px(4))
      .pb(px(4))
      .pl(px(6))
      .pr(px(6))
      .bg(hsla(scheme.background))
      .track_focus(v_.focus_handle_)
      .key_context("Terminal")
      .cursor(pointer_cursor())
      .on_key_down([weak](const ui::KeyDownEvent& e, EventContext& ecx) {
        weak.update(ecx.app,
                    [&](TerminalView& v, Context<TerminalView>& c) { v.on_key_down(e, ecx, c); });
      })
      .on_mouse_up_anywhere([weak](const ui::MouseUpEvent& e, EventContext& ecx) {
        // Releases are heard anywhere, so a press that began in the grid gets its end even when
        // the pointer has left the view.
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
        // Pressing or releasing Ctrl sends no pointer move, so the link is worked out again at the
        // last known position.
        weak.update(ecx.app, [&](TerminalView& v, Context<TerminalView>& c) {
          v.update_hovered_link(v.last_pointer_, e.modifiers.ctrl, c);
        });
      });
  // Every button: the right and middle ones reach a program that tracks the mouse.
  for (auto button : {ui::MouseButton::Left, ui::MouseButton::Right, ui::MouseButton::Middle})
    root.on_mouse_down(button, [weak](const ui::MouseDownEvent& e, EventContext& ecx) {
      weak.update(ecx.app, [&](TerminalView& v, Context<TerminalView>& c) {
        v.on_pointer_down(e, ecx.window, c);
      });
    });
  // Dropped files are paths on this computer, so a terminal on another machine gets no drop
  // handler. A local shell has the flag set.
  if (v_.this_machine_) {
    root.on_drop_paths([weak](const std::vector<std::string>& paths, EventContext& ecx) {
      weak.update(ecx.app, [&](TerminalView& v, Context<TerminalView>& c) {
        v.drop_paths(paths, ecx.window, c);
      });
    });
  }
  return root;
}

// The twelve actions, in the key context "Terminal".
void TerminalViewTree::add_actions(Div& root, ui::WeakEntity<TerminalView> weak) {
  // The action argument serves only to name the type A; its value is not used. The body is copied
  // into the handler, which outlives this function.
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
  // The escape sequence that terminals send for Shift+Tab.
  act(actions::SendBackTab{}, [](V& v, C& c, ui::Window&) { v.send_input("\x1b[Z", c); });
  act(actions::ScrollPageUp{}, [](V& v, C& c, ui::Window&) { v.scroll_page(true, c); });
  act(actions::ScrollPageDown{}, [](V& v, C& c, ui::Window&) { v.scroll_page(false, c); });
  act(actions::ClearSelection{}, [](V& v, C& c, ui::Window&) {
    v.clear_selection(c);
    c.notify();
  });
  act(actions::Find{}, [](V& v, C& c, ui::Window& w) { v.open_find_bar(w, c); });
  // The find keys act only while the find bar is open; else the key is the
  // program's (F3 views a file in mc and searches in htop).
  auto find_key = [&](auto action, Direction direction) {
    using A = decltype(action);
    root.on_action<A>([weak, direction](const A&, EventContext& ecx) {
      // Starts as false, so the key is passed on as well when the view is gone and the update does
      // not run.
      bool open = false;
      weak.update(ecx.app, [&](TerminalView& v, Context<TerminalView>& c) {
        open = v.find_bar_.status != FindBar::Status::Closed;
        if (open) v.search_terminal(direction, c);
      });
      // Without this call the handler would swallow the key, and the program in the terminal would
      // not see it while the bar is closed.
      if (!open) ecx.propagate();
    });
  };
  // Next means older here: the pairing matches the bar's tooltips, F3 for the up arrow and
  // Shift+F3 for the down arrow, and has to change together with them.
  find_key(actions::FindNext{}, Direction::Older);
  find_key(actions::FindPrev{}, Direction::Newer);
  act(actions::ClearBuffer{}, [](V& v, C& c, ui::Window&) { v.clear_buffer(c); });
  act(actions::SelectAll{}, [](V& v, C& c, ui::Window&) { v.select_all(c); });
}

}  // namespace desktop::terminal
