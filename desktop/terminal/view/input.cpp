// Keys, text, pointer and wheel: bytes for the program (keys, pastes, SGR
// mouse reports), the view's own state (selection, scroll position, links),
// pane-history requests, and events for the workspace.
#include <algorithm>
#include <cmath>
#include <limits>

#include "desktop/core/update/feature_switches.h"
#include "desktop/terminal/view/keys.h"
#include "desktop/terminal/view/mouse_report.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/ui/clipboard.h"
#include "desktop/ui/window.h"

namespace desktop::terminal {

using namespace std::chrono_literals;
using ui::Context;
using Kind = TerminalViewEvent::Kind;

namespace {

// The values are matched to KeyModes by position, so their order here must follow that type's.
KeyModes key_modes(const TermModes& m) {
  return {m.app_cursor, m.bracketed_paste, m.app_keypad, m.vt52};
}

// The lines the platform gives one notch of the wheel (ui/surface.cpp).
constexpr int kLinesPerNotch = 3;

// A count above three falls back to Simple, so a fourth quick click starts a plain selection
// again.
SelectionKind kind_of_clicks(int count) {
  if (count == 2) return SelectionKind::Semantic;
  if (count == 3) return SelectionKind::Lines;
  return SelectionKind::Simple;
}

}  // namespace

// Maps a pointer position to a cell, clamped to the screen, so a drag past an edge still gives the
// nearest cell. With cells 8 wide and 16 high, an offset of (20, 40) gives column 2, row 2 and the
// right side, as 20 / 8 is 2.5. Gives nothing until the cell metrics are known. It takes the
// session's lock itself, so callers take theirs after it.
std::optional<PointerCell> TerminalView::cell_at(ui::Point p) {
  if (!cell_metrics_) return std::nullopt;
  float dx = std::max(0.f, p.x - grid_origin_.x), dy = std::max(0.f, p.y - grid_origin_.y);
  float fx = dx / cell_metrics_->cell_width, fy = dy / cell_metrics_->line_height;
  auto term = session_.term()->lock();
  int cols = term->columns(), rows = term->screen_lines();
  PointerCell c;
  c.column = uint32_t(std::clamp<int64_t>(int64_t(std::floor(fx)), 0, std::max(cols - 1, 0)));
  c.row = int32_t(std::clamp<int64_t>(int64_t(std::floor(fy)), 0, std::max(rows - 1, 0)));
  c.side = fx - std::floor(fx) >= 0.5f ? Side::Right : Side::Left;
  // `row` counts from the top of the screen; `line` counts in the scrollback. Scrolled back by 5,
  // row 2 is line -3. Mouse reports and pane tests use `row`, selections and links use `line`.
  c.line = c.row - term->display_offset();
  // The line is compared with the topmost one before its row is read.
  if (c.line >= term->topmost_line() && term->row(c.line).size != LineSize::Normal) {
    // A double-size row's cells are twice as wide.
    c.side = c.column % 2 ? Side::Right : Side::Left;
    // Screen column 5 becomes cell 2, and being odd it is that cell's right half; the side must be
    // taken before the halving.
    c.column /= 2;
  }
  return c;
}

// A divider is the column just right of a pane or the row just below it: a pane at left 0 with
// width 40 covers columns 0 to 39, and its divider is column 40. The result holds only the axis
// and that one coordinate, so two cells along the same divider compare equal.
Divider TerminalView::divider_at(uint32_t c, int32_t r) const {
  if (pane_rows_.size() < 2 || !pane_rows_current()) return {};
  for (const auto& p : pane_rows_) {
    if (c == uint32_t(p.left + p.width) && r >= p.top && r < p.top + p.height)
      return {Divider::Axis::Vertical, uint16_t(c)};
    if (c >= p.left && c < uint32_t(p.left + p.width) && r == p.top + p.height)
      return {Divider::Axis::Horizontal, uint16_t(r)};
  }
  return {};
}

// The mark takes the last two cells of the pane's top row, columns 38 and 39 for a pane of width
// 40 at left 0. Both must be blank, or the mark would cover the program's text. The caller holds
// the lock on `term`.
bool close_mark_has_room(const Term& term, const PaneRow& pane) {
  if (pane.width < 4) return false;
  const int line = int(pane.top) - term.display_offset();
  for (uint32_t c = uint32_t(pane.left + pane.width - 2); c < uint32_t(pane.left + pane.width);
       ++c) {
    const Cell& cell = term.cell({line, c});
    // A space that carries a combining character counts as text too.
    if (cell.display_char() != U' ' || cell.zerowidth != 0) return false;
  }
  return true;
}

// Gives the pane's id when the cell is one of the two that close_mark_has_room tests and both are
// blank, so a click there is taken from the program only where nothing is written.
std::optional<std::string> TerminalView::close_mark_at(uint32_t c, int32_t r) const {
  if (pane_rows_.size() < 2 || !this_machine_ || !pane_rows_current()) return std::nullopt;
  for (const auto& p : pane_rows_)
    if (r == p.top && c >= uint32_t(p.left + p.width - 2) && c < uint32_t(p.left + p.width)) {
      auto term = session_.term()->lock();
      return close_mark_has_room(*term, p) ? std::optional<std::string>(p.id) : std::nullopt;
    }
  return std::nullopt;
}

// The common way for typed, composed, pasted and dropped text. It leaves pane history, clears the
// selection and returns to the bottom, so the user sees where the input lands; this happens for
// empty bytes too. Mouse reports and the wheel's arrow keys go straight to the session instead,
// and so leave the selection and scroll position alone.
void TerminalView::send_input(std::string bytes, Context<TerminalView>& cx) {
  history_request_.reset();
  if (pane_history_) pane_history_.reset();
  {
    auto term = session_.term()->lock();
    term->selection().clear();
    if (term->display_offset() != 0) term->scroll_to_bottom();
  }
  if (!bytes.empty()) push_session_input(*session_.shared(), input::Bytes{std::move(bytes)});
  cx.notify();
}

void TerminalView::send_mouse_report(int button, uint32_t column, int32_t row, bool pressed,
                                     const ui::Modifiers& m) {
  // The modes are read for each report, as the program may change them between a press and its
  // release.
  TermModes modes = session_.term()->lock()->modes();
  MouseReport report{button, column, row, pressed, m.shift, m.alt, m.ctrl};
  if (modes.presses_only()) {
    // X10's mode: a press of a button, no modifiers; no release, motion or wheel.
    if (!pressed || button > mouse_button::kRight) return;
    report.shift = report.alt = report.ctrl = false;
  }
  MouseEncoding encoding = modes.mouse_encoding;
  push_session_input(*session_.shared(), input::Bytes{encode_mouse_report(report, encoding)});
}

// Sends at most one report for each cell entered, however many pointer events arrive inside it. A
// press stores its own cell first: after a press at (10, 4), moves within that cell send nothing
// and the step to (11, 4) sends one. Callers check beforehand that the program wants motion.
void TerminalView::report_motion(int button, const PointerCell& pc, const ui::Modifiers& m) {
  std::pair<uint32_t, int32_t> at{pc.column, pc.row};
  if (motion_cell_ == at) return;
  motion_cell_ = at;
  send_mouse_report(button + mouse_button::kMotion, pc.column, pc.row, true, m);
}

// Right and middle presses matter only to a program that tracks the mouse; Shift, an open pane
// history or a press already under way makes the view ignore them.
void TerminalView::on_other_button_down(const ui::MouseDownEvent& e, ui::Window& w) {
  if (pane_history_ || press_ != Press::None || e.modifiers.shift) return;
  auto pc = cell_at(e.position);
  if (!pc || !session_.term()->lock()->modes().mouse_tracking()) return;
  focus_handle_.focus(w);
  // Any button but the right one counts as the middle one here. on_pointer_up has the same
  // mapping, and must keep it for the release to match the press.
  pressed_button_ =
      e.button == ui::MouseButton::Right ? mouse_button::kRight : mouse_button::kMiddle;
  motion_cell_ = {pc->column, pc->row};
  send_mouse_report(pressed_button_, pc->column, pc->row, true, e.modifiers);
  press_ = Press::Reported;
}

void TerminalView::on_key_down(const ui::KeyDownEvent& e, ui::EventContext& ecx,
                               Context<TerminalView>& cx) {
  // While the find bar's input has the focus, keys are left to it and do not reach the program.
  if (find_bar_.status != FindBar::Status::Closed && find_bar_.input &&
      find_bar_.input.read(cx.app()).focus_handle().is_focused(ecx.window))
    return;
  last_activity_ = std::chrono::steady_clock::now();
  if (cursor_blink_off_) {
    cursor_blink_off_ = false;
    cx.notify();
  }
  // During a composition the keys belong to the input method; the text arrives later through
  // commit_text. The cursor has already been made visible above.
  if (marked_text_) return;
  KeyPress key;
  key.key = e.keystroke.key;
  if (!e.text.empty()) key.key_char = e.text;
  key.ctrl = e.keystroke.modifiers.ctrl;
  key.alt = e.keystroke.modifiers.alt;
  key.shift = e.keystroke.modifiers.shift;
  key.platform = e.keystroke.modifiers.platform;
  key.keypad = e.keypad;
  KeyModes modes = key_modes(session_.term()->lock()->modes());
  // Propagation stops only for a key that has an encoding; others go on to the remaining handlers.
  if (auto bytes = encode_key_for_terminal(key, modes)) {
    send_input(std::move(*bytes), cx);
    ecx.stop_propagation();
  }
}

// The composition ends even when the committed text is empty, since on_key_down drops keys for as
// long as it is set.
void TerminalView::commit_text(std::string_view text, Context<TerminalView>& cx) {
  marked_text_.reset();
  if (!text.empty()) send_input(std::string(text), cx);
  cx.notify();
}

void TerminalView::set_marked_text(std::string_view text, Context<TerminalView>& cx) {
  // An empty composition is stored as none, not as an empty string: on_key_down tests only whether
  // a value is there, and would otherwise go on ignoring keys.
  if (text.empty()) {
    marked_text_.reset();
  } else {
    marked_text_ = std::string(text);
  }
  cx.notify();
}

// The first taker gets the press, in this order: an open pane history, a Ctrl-clicked link, a
// pane's close mark, a request for pane history, the program's mouse tracking, and last the view's
// own selection. Moving a step changes which of them wins.
void TerminalView::on_pointer_down(const ui::MouseDownEvent& e, ui::Window& w,
                                   Context<TerminalView>& cx) {
  if (e.button != ui::MouseButton::Left) {
    on_other_button_down(e, w);
    return;
  }
  if (press_ == Press::Reported) return;  // another button is held
  focus_handle_.focus(w);
  emit(Kind::PointerPressed, cx);
  // One press dismisses the link menu or, if there is none, the notice. The press then goes on as
  // usual.
  if (link_menu_) {
    link_menu_.reset();
    cx.notify();
  } else if (notice_) {
    notice_.reset();
    cx.notify();
  }
  auto pc = cell_at(e.position);
  if (!pc) return;
  const bool ctrl = e.modifiers.ctrl, shift = e.modifiers.shift;

  if (pane_history_) {
    // Inside the history's pane the press starts a selection in the history's own grid. Anywhere
    // else it closes the history and is then handled as an ordinary press.
    if (pane_history_->pane.contains(pc->column, pc->row)) {
      Term& g = *pane_history_->grid;
      Point p{pc->row - pane_history_->pane.top - g.display_offset(),
              std::min(pc->column - pane_history_->pane.left, uint32_t(g.columns() - 1))};
      g.selection().start(kind_of_clicks(e.click_count), p, pc->side);
      pane_history_->selecting = true;
      cx.notify();
      return;
    }
    history_request_.reset();
    pane_history_.reset();
    cx.notify();
  }

  pressed_link_.reset();
  // A plain single click only remembers the link; on_pointer_up opens the menu if the button is
  // released in the same cell. The press itself continues below, so a drag that starts on a link
  // still selects.
  if (e.click_count == 1 && !ctrl && !shift && !core::is_switched_off("linkMenu")) {
    auto term = session_.term()->lock();
    if (auto link = link_at_cell(*term, this_machine_, pc->column, pc->line))
      pressed_link_ = PressedLink{std::move(*link), e.position, pc->column, pc->row};
  }
  if (ctrl) {
    // The link is copied out under the lock, and the lock is released before open_link runs.
    // Without a link, a Ctrl press carries on like any other.
    std::optional<TerminalLink> link;
    {
      auto term = session_.term()->lock();
      link = link_at_cell(*term, this_machine_, pc->column, pc->line);
    }
    if (link) {
      open_link(*link, pc->column, pc->row, w, cx);
      return;
    }
  }
  // Tested before the pane is made active, so closing a pane does not first switch to it.
  if (auto pane = close_mark_at(pc->column, pc->row)) {
    emit(Kind::PaneCloseClicked, cx, *pane);
    return;
  }
  // The pane pressed becomes the active one: keys go where the user
  // clicked, never to a pane the pointer only passed over.
  if (this_machine_)
    for (auto& pane : pane_rows_) {
      if (!pane.contains(pc->column, pc->row)) continue;
      // The flags are switched here at once, leaving only this pane active, and the event tells
      // the workspace.
      if (!pane.active) {
        std::string id = pane.id;
        for (auto& p : pane_rows_) p.active = p.id == id;
        emit(Kind::PaneClicked, cx, id);
        cx.notify();
      }
      break;
    }
  TermModes modes = session_.term()->lock()->modes();
  const bool sgr_tracking = modes.sgr_mouse && modes.mouse_tracking();
  // In UI mode a press in a pane asks for its history, unless it lands on a
  // divider or the pane's history failed a moment ago.
  if (ui_mode_ && !shift && divider_at(pc->column, pc->row).axis == Divider::Axis::None &&
      sgr_tracking) {
    for (const auto& pane : pane_rows_) {
      if (!pane.contains(pc->column, pc->row)) continue;
      // After a recent failure the loop ends without a request, and the press goes to the program
      // below.
      if (!history_fallback_recent(pane.id)) {
        // The press starts and ends in the same cell; on_pointer_move extends the end while the
        // request is pending. `press_` is not set on this path, so the request itself carries the
        // state of the press.
        HistoryTrigger::Click click;
        click.count = e.click_count;
        click.press_column = click.end_column = pc->column;
        click.press_row = click.end_row = pc->row;
        click.press_side = click.end_side = pc->side;
        request_pane_history(pane, HistoryTrigger{click}, cx);
        return;
      }
      break;
    }
  }
  // Shift keeps the press for the view's own selection even when the program tracks the mouse.
  if (modes.mouse_tracking() && !shift) {
    // The divider under the press is remembered so that later moves can be announced as a border
    // drag.
    Divider d = divider_at(pc->column, pc->row);
    if (d != border_drag_) {
      border_drag_ = d;
      cx.notify();
    }
    pressed_button_ = mouse_button::kLeft;
    motion_cell_ = {pc->column, pc->row};
    send_mouse_report(mouse_button::kLeft, pc->column, pc->row, true, e.modifiers);
    press_ = Press::Reported;
    return;
  }
  {
    auto term = session_.term()->lock();
    term->selection().start(kind_of_clicks(e.click_count), {pc->line, pc->column}, pc->side);
  }
  press_ = Press::Selecting;
  cx.notify();
}

void TerminalView::on_pointer_move(const ui::MouseMoveEvent& e, ui::Window& w,
                                   Context<TerminalView>& cx) {
  last_pointer_ = e.position;
  auto pc = cell_at(e.position);
  // Such a drag ends here whether or not it is reported, so it neither selects nor changes the
  // hover state.
  if (press_ == Press::Reported && pressed_button_ != mouse_button::kLeft) {
    // The right or middle button held: the program's drag.
    if (pc && session_.term()->lock()->modes().mouse_motion())
      report_motion(pressed_button_, *pc, e.modifiers);
    return;
  }
  // No left button held: this branch handles only hovering, and returns before the drag code.
  if (!e.left_pressed) {
    bool reported = false;
    if (pc && !e.modifiers.shift && !pane_history_ && !history_request_ &&
        session_.term()->lock()->modes().mouse == TermModes::Mouse::Motion) {
      // Every motion, no button held (DECSET 1003).
      report_motion(mouse_button::kNone, *pc, e.modifiers);
      reported = true;
    }
    if (pc && w.is_active() && !local_shell_ && !core::is_switched_off("claimSize") &&
        !e.modifiers.shift) {
      TermModes modes = session_.term()->lock()->modes();
      auto now = std::chrono::steady_clock::now();
      // The first claim is made at once, later ones more than two seconds apart. If the motion was
      // already reported above, that report serves and no second one is sent.
      if (modes.sgr_mouse && modes.mouse_tracking() &&
          (!size_claimed_at_ || now - *size_claimed_at_ > 2s)) {
        size_claimed_at_ = now;
        if (!reported) send_mouse_report(35, pc->column, pc->row, true);
        emit(Kind::SizeClaimed, cx);
      }
    }
    update_hovered_link(e.position, e.modifiers.ctrl, cx);
    if (pc) {
      Divider hover = divider_at(pc->column, pc->row);
      auto close = close_mark_at(pc->column, pc->row);
      // Repaints only when the divider or close mark under the pointer changes, not on every move.
      if (hover != border_hover_ || close != close_hover_pane_) {
        border_hover_ = hover;
        close_hover_pane_ = close;
        cx.notify();
      }
    }
    return;
  }
  // While the history is awaited, moves update the stored click instead of a selection. `dragged`
  // stays set: going from column 10 to 12 and back to 10 is still a drag. Once the button is
  // released the end no longer moves.
  if (history_request_) {
    if (auto* click = std::get_if<HistoryTrigger::Click>(&history_request_->trigger.what);
        click && !click->released) {
      if (pc) {
        if (pc->column != click->end_column || pc->row != click->end_row) click->dragged = true;
        click->end_column = pc->column;
        click->end_row = pc->row;
        click->end_side = pc->side;
      }
      return;
    }
  }
  if (!pc) return;
  if (pane_history_ && pane_history_->selecting) {
    PaneHistoryView& h = *pane_history_;
    const PaneRow& p = h.pane;
    // The pointer is held to the pane, so a drag outside it selects up to its edge: for left 41
    // and width 39, columns 41 to 79. Counting the width as at least 1 keeps the clamp's bounds in
    // order.
    uint32_t c =
        std::clamp<uint32_t>(pc->column, p.left, uint32_t(p.left + std::max<int>(p.width, 1) - 1));
    int32_t r = std::clamp<int32_t>(pc->row, p.top, p.top + std::max<int>(p.height, 1) - 1);
    // Leaving the pressed cell turns the pending click into a drag for good, so the release will
    // not be passed on as a click.
    if (h.pending_click && (c != h.press_column || r != h.press_row)) h.pending_click = false;
    Term& g = *h.grid;
    if (g.selection().active())
      g.selection().update(
          {r - p.top - g.display_offset(), std::min(c - p.left, uint32_t(g.columns() - 1))},
          pc->side);
    cx.notify();
    return;
  }
  if (press_ == Press::Selecting) {
    session_.term()->lock()->selection().update({pc->line, pc->column}, pc->side);
    cx.notify();
    return;
  }
  if (press_ == Press::Reported) {
    TermModes modes = session_.term()->lock()->modes();
    if (modes.mouse_motion()) report_motion(mouse_button::kLeft, *pc, e.modifiers);
    if (border_drag_.axis != Divider::Axis::None) {
      auto now = std::chrono::steady_clock::now();
      // Border events are at least 80 ms apart, while the motion reports above follow every new
      // cell.
      if (now - border_event_at_ > 80ms) {
        border_event_at_ = now;
        emit(Kind::BorderDragged, cx);
      }
    }
  }
}

void TerminalView::on_pointer_up(const ui::MouseUpEvent& e, ui::Window& w,
                                 Context<TerminalView>& cx) {
  auto pc = cell_at(e.position);
  const int button = e.button == ui::MouseButton::Left    ? mouse_button::kLeft
                     : e.button == ui::MouseButton::Right ? mouse_button::kRight
                                                          : mouse_button::kMiddle;
  // Only the button that began a reported press can end it; the release of another one is ignored.
  if (press_ == Press::Reported && button != pressed_button_) return;
  if (button != mouse_button::kLeft) {
    if (press_ != Press::Reported) return;
    press_ = Press::None;
    motion_cell_.reset();
    if (pc) send_mouse_report(button, pc->column, pc->row, false, e.modifiers);
    return;
  }
  if (auto pressed = std::move(pressed_link_)) {
    // Moving from an optional leaves it holding a moved-from value, so it must be reset or the
    // next release would find a link again.
    pressed_link_.reset();
    if (pc && pc->column == pressed->column && pc->row == pressed->row) {
      link_menu_ =
          LinkMenu{std::move(pressed->link), pressed->position, pressed->column, pressed->row};
      cx.notify();
    }
  }
  // A single click without a drag was meant for the program: the request is dropped, and the press
  // and release held back until now are sent together. After a drag or a multiple click the
  // request stays, marked as released.
  if (history_request_) {
    if (auto* click = std::get_if<HistoryTrigger::Click>(&history_request_->trigger.what)) {
      click->released = true;
      if (click->dragged || click->count != 1) return;
      // Copied because resetting the request destroys the trigger that `click` points into.
      auto c = *click;
      history_request_.reset();
      send_mouse_report(0, c.press_column, c.press_row, true);
      send_mouse_report(0, c.press_column, c.press_row, false);
      emit(Kind::PointerReleased, cx);
      return;
    }
  }
  if (pane_history_) {
    // The same for a history that is already open: a click that never left its cell closes it and
    // reaches the program. The cell is read before the reset destroys it.
    if (pane_history_->pending_click) {
      uint32_t c = pane_history_->press_column;
      int32_t r = pane_history_->press_row;
      pane_history_.reset();
      send_mouse_report(0, c, r, true);
      send_mouse_report(0, c, r, false);
      emit(Kind::PointerReleased, cx);
      cx.notify();
      return;
    }
    if (pane_history_->selecting) {
      finish_history_selection(cx.app());
      cx.notify();
      return;
    }
  }
  // Presses that were used up at once, such as on a close mark or a Ctrl-clicked link, leave
  // nothing to release.
  if (press_ == Press::None) return;
  const bool reported = press_ == Press::Reported;
  press_ = Press::None;
  if (border_drag_.axis != Divider::Axis::None) {
    border_drag_ = {};
    cx.notify();
  }
  if (!reported) {
    std::optional<std::string> text;
    {
      auto term = session_.term()->lock();
      text = term->selection().text();
      // A click without a drag can leave an empty selection, which is cleared and does not touch
      // the clipboard.
      if (!text || text->empty()) term->selection().clear();
    }
    if (text && !text->empty() && terminal_settings(cx.app()).copy_on_select)
      ui::write_clipboard(*text);
    cx.notify();
    return;
  }
  // Forgetting the cell lets the next motion be reported even if it is in the same cell.
  motion_cell_.reset();
  if (pc) send_mouse_report(mouse_button::kLeft, pc->column, pc->row, false, e.modifiers);
  emit(Kind::PointerReleased, cx);
}

void TerminalView::on_scroll_wheel(const ui::ScrollWheelEvent& e, Context<TerminalView>& cx) {
  if (!cell_metrics_) return;
  float delta = e.in_lines ? e.delta.y : e.delta.y / cell_metrics_->line_height;
  float sum = delta + scroll_remainder_;
  int32_t m = 0;
  // Converting a NaN or an out-of-range float to an integer is undefined, hence this test and the
  // clamp. A NaN also resets the remainder below, or it would spoil every later sum.
  if (!std::isnan(sum)) {
    double t = std::trunc(double(sum));
    m = int32_t(std::clamp(t, double(std::numeric_limits<int32_t>::min()),
                           double(std::numeric_limits<int32_t>::max())));
  }
  if (m == 0) {
    scroll_remainder_ = std::isnan(sum) ? 0 : sum;
    return;
  }
  scroll_remainder_ = sum - float(m);
  auto pc = cell_at(e.position);

  if (pane_history_) {
    Term& g = *pane_history_->grid;
    g.scroll_display(m);
    // Scrolling down to the bottom of the history closes it and shows the live pane again.
    if (m < 0 && g.display_offset() == 0) pane_history_.reset();
    cx.notify();
    return;
  }
  if (history_request_) {
    if (auto* wheel = std::get_if<HistoryTrigger::Wheel>(&history_request_->trigger.what)) {
      // Lines scrolled while the history is awaited add up in the request.
      wheel->lines += m;
      return;
    }
  }
  // Only scrolling up asks for history.
  if (ui_mode_ && !e.modifiers.shift && m > 0 && !pane_rows_.empty() && pc) {
    for (const auto& pane : pane_rows_) {
      if (!pane.contains(pc->column, pc->row)) continue;
      if (!history_fallback_recent(pane.id)) {
        request_pane_history(pane, HistoryTrigger{HistoryTrigger::Wheel{m, pc->column, pc->row}},
                             cx);
        return;
      }
      break;
    }
  }
  // Limits the arrow keys sent at the end to ten for one event.
  int n = std::min<int64_t>(std::abs(int64_t(m)), 10);
  TermModes modes = session_.term()->lock()->modes();
  if (modes.mouse_tracking() && !e.modifiers.shift) {
    // One report a notch of the wheel (three lines), as the program counts.
    if ((wheel_lines_ > 0) != (m > 0)) wheel_lines_ = 0;
    // Lines gather until they make a notch, and a change of direction drops the leftover. Four
    // lines up send one report and keep 1; two more make 3 and send another. The clamp to 30 means
    // at most ten reports for one event.
    wheel_lines_ = int(std::clamp<int64_t>(int64_t(wheel_lines_) + m, -30, 30));
    int notches = wheel_lines_ / kLinesPerNotch;
    wheel_lines_ -= notches * kLinesPerNotch;
    if (pc)
      for (int i = 0; i < std::abs(notches); ++i)
        send_mouse_report(notches > 0 ? mouse_button::kWheelUp : mouse_button::kWheelDown,
                          pc->column, pc->row, true, e.modifiers);
    return;
  }
  // The view scrolls its own scrollback unless a full-screen program has alternate scroll on; that
  // program gets one arrow key for each line instead.
  if (!(modes.alt_screen && modes.alternate_scroll)) {
    session_.term()->lock()->scroll_display(m);
    cx.notify();
    return;
  }
  std::string keys;
  for (int i = 0; i < n; ++i) keys += m > 0 ? "\x1bOA" : "\x1bOB";
  push_session_input(*session_.shared(), input::Bytes{std::move(keys)});
}

// Without Ctrl, a position or cell metrics the link becomes none, which clears the old one. A
// repaint is asked for only when the link changes.
void TerminalView::update_hovered_link(std::optional<ui::Point> position, bool ctrl,
                                       Context<TerminalView>& cx) {
  std::optional<TerminalLink> link;
  if (ctrl && position && cell_metrics_) {
    if (auto pc = cell_at(*position)) {
      auto term = session_.term()->lock();
      link = link_at_cell(*term, this_machine_, pc->column, pc->line);
    }
  }
  if (link) {
    if (!hovered_link_ || *hovered_link_ != *link) {
      hovered_link_ = std::move(link);
      cx.notify();
    }
  } else if (hovered_link_) {
    hovered_link_.reset();
    cx.notify();
  }
}

void TerminalView::open_link(const TerminalLink& link, uint32_t column, int32_t row,
                             ui::Window& window, Context<TerminalView>& cx) {
  // Documents are tested before `openable`, so they go to the workspace even if that flag is not
  // set. The event names the pane the link was in, if one contains the cell.
  if (this_machine_ && is_document_link(link.text)) {
    TerminalViewEvent e;
    e.kind = TerminalViewEvent::Kind::OpenLink;
    e.link = link.text;
    for (const auto& p : pane_rows_)
      if (p.contains(column, row)) {
        e.link_pane = p.id;
        break;
      }
    cx.emit(std::move(e));
    return;
  }
  if (!link.openable) return;
  if (is_file_url(link.text)) {
    // The answer comes after this call has returned, so the callback keeps its own copy of the
    // address, not the reference to `link`.
    std::string url = link.text;
    auto answer = window.prompt(ui::PromptLevel::Warning, "Open this file with its program?",
                                url +
                                    "\n\nIt is not a document: the system's program for it runs "
                                    "whatever the file holds.",
                                {"Open", "Cancel"});
    file_link_asked_ = cx.await(
        std::move(answer), [url](TerminalView&, std::optional<size_t> a, Context<TerminalView>&) {
          // Only the first button opens the file; closing the prompt without an answer does
          // nothing.
          if (a && *a == 0) ui::open_url(url);
        });
    return;
  }
  ui::open_url(link.text);
}

void TerminalView::copy_selection() {
  std::optional<std::string> text;
  // The history's selection comes first, but not while its click is still pending; then the
  // session's selection is copied.
  if (pane_history_ && !pane_history_->pending_click && pane_history_->grid->selection().active()) {
    text = pane_history_->grid->selection().text();
  } else {
    text = session_.term()->lock()->selection().text();
  }
  if (text) ui::write_clipboard(*text);
}

void TerminalView::paste_clipboard(Context<TerminalView>& cx) {
  auto text = ui::read_clipboard();
  if (!text) return;
  // The modes carry the program's bracketed paste setting, which is read at the moment of the
  // paste.
  KeyModes modes = key_modes(session_.term()->lock()->modes());
  send_input(paste_bytes(*text, modes), cx);
}

void TerminalView::clear_selection(Context<TerminalView>&) {
  // Clears only the session's selection, not one in an open pane history, and asks for no repaint.
  session_.term()->lock()->selection().clear();
}

// Moves by the full screen height, so 24 rows scroll 24 lines with no overlap. It acts on the
// session's grid, not on an open pane history.
void TerminalView::scroll_page(bool up, Context<TerminalView>& cx) {
  {
    auto term = session_.term()->lock();
    int lines = term->screen_lines();
    term->scroll_display(up ? lines : -lines);
  }
  cx.notify();
}

// Dropped paths are quoted and sent as one paste, under the same modes as text from the clipboard;
// the view then takes the focus so that typing continues there.
void TerminalView::drop_paths(const std::vector<std::string>& paths, ui::Window& w,
                              Context<TerminalView>& cx) {
  if (paths.empty()) return;
  std::string quoted = quote_dropped_paths(paths);
  KeyModes modes = key_modes(session_.term()->lock()->modes());
  send_input(paste_bytes(quoted, modes), cx);
  if (!focus_handle_.is_focused(w)) focus_handle_.focus(w);
}

}  // namespace desktop::terminal
