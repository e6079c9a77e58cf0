// Find (a local shell's output, one match at a time toward older or newer
// lines, shown as the selection), select all, and clear buffer.
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/terminal/view/text_rules.h"
#include "desktop/ui/window.h"

namespace desktop::terminal {

using ui::Context;

void TerminalView::open_find_bar(ui::Window& w, Context<TerminalView>& cx) {
  if (!local_shell_) return;
  if (find_bar_.status != FindBar::Status::Closed && find_bar_.input) {
    find_bar_.input.read(cx.app()).focus_handle().focus(w);
    return;
  }
  FindBar bar;
  bar.input = ui::TextInput::make(w, cx.app(), "Find");
  bar.input.read(cx.app()).focus_handle().focus(w);
  bar.subscription = cx.subscribe<ui::InputEvent>(
      bar.input, [](TerminalView& v, const ui::InputEvent& e, Context<TerminalView>& c) {
        switch (e.kind) {
          case ui::InputEvent::Kind::Changed:
            if (v.find_bar_.status != FindBar::Status::Closed) v.find_bar_.current.reset();
            v.search_terminal(Direction::Older, c);
            break;
          case ui::InputEvent::Kind::Enter:
            v.search_terminal(e.secondary ? Direction::Newer : Direction::Older, c);
            break;
          default:
            break;
        }
      });
  bar.status = FindBar::Status::Open;
  find_bar_ = std::move(bar);
  cx.notify();
}

void TerminalView::close_find_bar(ui::Window& w, Context<TerminalView>& cx) {
  bool was_open = find_bar_.status != FindBar::Status::Closed;
  find_bar_ = FindBar{};
  if (was_open && !focus_handle_.is_focused(w)) focus_handle_.focus(w);
  cx.notify();
}

void TerminalView::search_terminal(Direction direction, Context<TerminalView>& cx) {
  if (find_bar_.status == FindBar::Status::Closed || !find_bar_.input) return;
  std::string query = find_bar_.input.read(cx.app()).text();
  {
    auto term = session_.term()->lock();
    if (query.empty()) {
      term->selection().clear();
      find_bar_.current.reset();
      find_bar_.status = FindBar::Status::Open;
    } else {
      auto search = RegexSearch::compile(find_pattern(query));
      if (!search) return;  // over the complexity limit: nothing changes
      const int top = term->topmost_line(), bottom = term->bottommost_line();
      const uint32_t last = uint32_t(term->columns() - 1);
      Point origin{bottom, last};
      if (const auto& m = find_bar_.current) {
        if (direction == Direction::Newer) {
          origin = m->end;
          if (origin.column < last) {
            ++origin.column;
          } else if (origin.line < bottom) {
            origin = {origin.line + 1, 0};
          } else {
            origin = {top, 0};
          }
        } else {
          origin = m->start;
          if (origin.column > 0) {
            --origin.column;
          } else if (origin.line > top) {
            origin = {origin.line - 1, last};
          } else {
            origin = {bottom, last};
          }
        }
      }
      if (auto m = search->next(*term, origin, direction)) {
        term->selection().start(SelectionKind::Simple, m->start, Side::Left);
        term->selection().update(m->end, Side::Right);
        // Scroll the least that shows the match's first line.
        int rows = term->screen_lines();
        int offset = term->display_offset();
        int first_visible = -offset, last_visible = -offset + rows - 1;
        int wanted = offset;
        if (m->start.line < first_visible) wanted = -m->start.line;
        if (m->start.line > last_visible) wanted = std::max(0, (rows - 1) - m->start.line);
        term->scroll_display(wanted - offset);
        find_bar_.current = *m;
        find_bar_.status = FindBar::Status::Open;
      } else {
        find_bar_.current.reset();
        find_bar_.status = FindBar::Status::NoMatch;
      }
    }
  }
  cx.notify();
}

void TerminalView::select_all(Context<TerminalView>& cx) {
  {
    auto term = session_.term()->lock();
    term->selection().start(SelectionKind::Simple, {term->topmost_line(), 0}, Side::Left);
    term->selection().update({term->bottommost_line(), uint32_t(term->columns() - 1)}, Side::Right);
  }
  cx.notify();
}

void TerminalView::clear_buffer(Context<TerminalView>& cx) {
  if (!local_shell_) return;
  {
    auto term = session_.term()->lock();
    Point cursor = term->cursor_point();
    Row keep = term->row(cursor.line);
    term->selection().clear();
    term->clear_screen_and_history();
    term->restore_top_row(keep, cursor.column);
  }
  cx.notify();
}

}  // namespace desktop::terminal
