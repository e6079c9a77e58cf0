// The view's construction, its wake and blink tasks, the sync with its
// session, pane rows, UI mode, flashes and notices.
#include "desktop/terminal/view/terminal_view.h"

#include <algorithm>

#include "desktop/terminal/session/local_shell.h"
#include "desktop/ui/clipboard.h"
#include "desktop/ui/window.h"

namespace desktop::terminal {

using namespace std::chrono_literals;
using ui::Context;

namespace {

constexpr auto kBlinkPeriod = 530ms;
constexpr auto kFrame = 16ms;  // the least time between two syncs with the session

// A change of the cells (or the cursor) only: the windows that keep the
// view's grid paint again only the rows it changes; any other window that
// drew the view draws a whole frame.
void repaint_grid(Context<TerminalView>& cx) {
  for (ui::Window* w : cx.app().windows()) w->repaint(cx.entity_id());
}

size_t scrollback_of(const TerminalSettings& s) {
  return size_t(std::clamp<uint64_t>(s.scrollback, 100, 100000));
}

}  // namespace

// The session's `notify`: one sync on the UI thread however many pings came
// meanwhile, and at most one a frame while output streams in. The first ping
// after a quiet frame syncs at once, so a keystroke's echo waits for nothing;
// a ping within the frame of the last sync waits for the frame's end. While
// output streams, the frame's timer finds a ping since its last sync and
// syncs: the producer's pings find a sync already scheduled and wake nobody,
// and the UI thread wakes once a frame. `alive` belongs to the view's wake task and goes
// with the view.
std::function<void()> TerminalView::wake_channel(Context<TerminalView>& cx,
                                                 std::shared_ptr<bool> alive) {
  auto weak = cx.weak_entity();
  ui::App* app = &cx.app();
  std::weak_ptr<bool> app_alive = app->alive_token();
  auto fg = app->foreground();
  auto channel = std::make_shared<WakeChannel>();
  return [weak, app, app_alive, fg, channel, alive] {
    channel->pinged.store(true);
    if (channel->scheduled.exchange(true)) return;
    fg->post([weak, app, app_alive, channel, alive] {
      bool held = false;
      if (!app_alive.expired() && *alive) {
        app->update([&](ui::App& a) {
          weak.update(a, [&](TerminalView& v, Context<TerminalView>& c) {
            held = true;
            auto wait = channel->last_sync + kFrame - std::chrono::steady_clock::now();
            if (wait <= std::chrono::steady_clock::duration::zero()) {
              v.frame_sync(c, channel);
            } else {
              v.arm_frame(c, channel, std::chrono::ceil<std::chrono::milliseconds>(wait));
            }
          });
        });
      }
      if (!held) channel->scheduled.store(false);
    });
  };
}

void TerminalView::frame_sync(Context<TerminalView>& cx, std::shared_ptr<WakeChannel> channel) {
  channel->pinged.store(false);
  channel->last_sync = std::chrono::steady_clock::now();
  sync_terminal_session(cx);
  arm_frame(cx, std::move(channel), kFrame);
}

// The view holds the timer: it goes with the view. At the frame's end a
// ping since the last sync syncs again (the session's dirty flag cannot
// tell: a paint clears it, and not the status); none ends the stream, and
// the next ping wakes the view. A ping that came between the look and the
// end of the stream found the sync still scheduled and woke nobody: it is
// looked for once more.
void TerminalView::arm_frame(Context<TerminalView>& cx, std::shared_ptr<WakeChannel> channel,
                             std::chrono::milliseconds wait) {
  sync_task_ = cx.timer(wait, [channel](TerminalView& v, Context<TerminalView>& c) {
    if (!channel->pinged.load()) {
      channel->scheduled.store(false);
      if (!channel->pinged.load() || channel->scheduled.exchange(true)) return;
    }
    v.frame_sync(c, channel);
  });
}

std::vector<std::pair<std::string, std::string>> local_shell_environment() {
  return {
      {"TERM", "xterm-256color"},
      {"COLORTERM", "truecolor"},
      {"TERM_PROGRAM", "quorvel"},
      {"TERM_PROGRAM_VERSION", kDesktopVersion},
      {"TMUX", ""},
      {"TMUX_PANE", ""},
  };
}

ui::Entity<TerminalView> TerminalView::new_session_terminal(ui::App& app, Connector connector,
                                                            std::string session_name,
                                                            std::string client_id,
                                                            bool this_machine,
                                                            ShareLoopOptions loop) {
  return app.make<TerminalView>([&](Context<TerminalView>& cx) {
    TerminalView v;
    TerminalSettings settings = terminal_settings(app);
    auto alive = std::make_shared<bool>(true);
    v.session_ = make_session(wake_channel(cx, alive), scrollback_of(settings),
                              cursor_shape_of(settings.cursor));
    start_share_session(session_name, std::move(client_id), connector, v.session_.term(),
                        v.session_.shared(), loop);
    v.connector_ = std::move(connector);
    v.session_name_ = std::move(session_name);
    v.this_machine_ = this_machine;
    v.local_shell_ = false;
    v.wake_task_ = ui::Task(alive);
    v.blink_task_ = cx.interval(
        kBlinkPeriod, [](TerminalView& view, Context<TerminalView>& c) { view.blink_tick(c); });
    v.last_activity_ = v.border_event_at_ = std::chrono::steady_clock::now();
    return v;
  });
}

void TerminalView::follow_session_rename(std::string name) {
  if (session_) session_.shared()->set_share_session(name);
  session_name_ = std::move(name);
}

ui::Entity<TerminalView> TerminalView::new_local_shell_terminal(ui::App& app,
                                                                std::optional<std::string> folder,
                                                                LocalShellOptions extra) {
  return app.make<TerminalView>([&](Context<TerminalView>& cx) {
    TerminalView v;
    TerminalSettings settings = terminal_settings(app);
    auto alive = std::make_shared<bool>(true);
    v.session_ = make_session(wake_channel(cx, alive), scrollback_of(settings),
                              cursor_shape_of(settings.cursor));
    LocalShellOptions options = std::move(extra);
    options.folder = std::move(folder);
    auto env = local_shell_environment();
    env.insert(env.end(), options.env.begin(), options.env.end());
    options.env = std::move(env);
    start_local_shell(v.session_.term(), v.session_.shared(), std::move(options));
    v.connector_ = [](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
      co_return std::unexpected(base::Error("a local shell has no qv"));
    };
    v.this_machine_ = true;
    v.local_shell_ = true;
    v.wake_task_ = ui::Task(alive);
    v.blink_task_ = cx.interval(
        kBlinkPeriod, [](TerminalView& view, Context<TerminalView>& c) { view.blink_tick(c); });
    v.last_activity_ = v.border_event_at_ = std::chrono::steady_clock::now();
    return v;
  });
}

void TerminalView::emit(TerminalViewEvent::Kind kind, Context<TerminalView>& cx, std::string pane) {
  TerminalViewEvent e;
  e.kind = kind;
  e.pane = std::move(pane);
  cx.emit(std::move(e));
}

void TerminalView::blink_tick(Context<TerminalView>& cx) {
  bool before = cursor_blink_off_;
  if (has_focus_ && window_active_) {
    if (!terminal_settings(cx.app()).cursor_blink) {
      cursor_blink_off_ = false;
    } else {
      auto now = std::chrono::steady_clock::now();
      // An instant in the future counts as no time passed.
      auto passed =
          now > last_activity_ ? now - last_activity_ : std::chrono::steady_clock::duration::zero();
      if (passed >= kBlinkPeriod) {
        cursor_blink_off_ = !cursor_blink_off_;
      } else {
        cursor_blink_off_ = false;
      }
    }
  } else {
    cursor_blink_off_ = false;
  }
  if (cursor_blink_off_ != before) repaint_grid(cx);
}

void TerminalView::sync_terminal_session(Context<TerminalView>& cx) {
  last_activity_ = std::chrono::steady_clock::now();
  cursor_blink_off_ = false;
  SessionShared& shared = *session_.shared();
  shared.dirty().exchange(false);
  if (auto text = shared.take_clipboard()) {
    // A program in a terminal without the focus cannot write the clipboard.
    if (has_focus_) ui::write_clipboard(*text);
  }
  if (shared.bell().exchange(false)) emit(TerminalViewEvent::Kind::Bell, cx);
  SessionStatus status = shared.status();
  bool connected = status.kind == SessionStatus::Kind::Connected;
  if (connected_(connected)) emit(TerminalViewEvent::Kind::SessionConnected, cx);
  bool exited = local_shell_ && status.kind == SessionStatus::Kind::Ended &&
                status.message == "the shell exited";
  if (shell_exit_(exited)) emit(TerminalViewEvent::Kind::ShellExited, cx);
  bool no_pty = status.kind == SessionStatus::Kind::NoFreePty;
  if (no_free_pty_(no_pty)) emit(TerminalViewEvent::Kind::NoFreePtyReached, cx);
  emit(TerminalViewEvent::Kind::Synced, cx);
  // Output that changed only the cells repaints only the grid; a new status
  // or title redraws the windows that show them.
  std::string title = terminal_title(session_);
  if (title != synced_title_) emit(TerminalViewEvent::Kind::TitleChanged, cx);
  // The reverse screen changes the pane's background: a whole frame.
  bool reverse = session_.term()->lock()->modes().reverse_screen;
  if (status == synced_status_ && title == synced_title_ && reverse == reverse_screen_) {
    repaint_grid(cx);
    return;
  }
  synced_status_ = std::move(status);
  synced_title_ = std::move(title);
  reverse_screen_ = reverse;
  cx.notify();
}

void TerminalView::set_terminal_ui_mode(bool on, Context<TerminalView>& cx) {
  if (on == ui_mode_) return;
  ui_mode_ = on;
  if (!on) {
    history_request_.reset();
    if (pane_history_) {
      pane_history_.reset();
      cx.notify();
    }
  }
}

// Whether the panes fill a grid of `columns` x `lines`.
static bool pane_rows_tile(const std::vector<PaneRow>& rows, int columns, int lines) {
  int right = 0, bottom = 0;
  for (const auto& p : rows) {
    right = std::max(right, p.left + p.width);
    bottom = std::max(bottom, p.top + p.height);
  }
  // The multiplexer's status line may take the last row.
  return right == columns && (bottom == lines || bottom == lines - 1);
}

bool TerminalView::pane_rows_current() const {
  if (!pane_rows_grid_) return true;
  auto term = session_.term()->lock();
  return *pane_rows_grid_ == std::pair{term->columns(), term->screen_lines()};
}

void TerminalView::set_terminal_pane_rows(std::vector<PaneRow> rows, Context<TerminalView>& cx) {
  if (rows != pane_rows_) {
    pane_rows_ = std::move(rows);
    {
      auto term = session_.term()->lock();
      std::pair grid{term->columns(), term->screen_lines()};
      if (pane_rows_tile(pane_rows_, grid.first, grid.second)) {
        pane_rows_grid_ = grid;
      } else {
        pane_rows_grid_.reset();
      }
    }
    if (pane_history_) {
      const PaneRow& p = pane_history_->pane;
      bool still = std::any_of(pane_rows_.begin(), pane_rows_.end(), [&](const PaneRow& r) {
        return r.id == p.id && r.left == p.left && r.top == p.top && r.width == p.width &&
               r.height == p.height;
      });
      if (!still) {
        history_request_.reset();
        pane_history_.reset();
      }
    }
    cx.notify();
  }
  if (flash_requested_) {
    flash_requested_ = false;
    if (pane_rows_.size() > 1) {
      flash_until_ = std::chrono::steady_clock::now() + 450ms;
      cx.notify();
      flash_task_ = cx.timer(470ms, [](TerminalView& v, Context<TerminalView>& c) {
        v.flash_until_.reset();
        c.notify();
      });
    }
  }
}

void TerminalView::flash_terminal_notice(std::string text, Context<TerminalView>& cx) {
  notice_ = text;
  cx.notify();
  notice_task_ = cx.timer(5000ms, [text](TerminalView& v, Context<TerminalView>& c) {
    if (v.notice_ && *v.notice_ == text) {
      v.notice_.reset();
      c.notify();
    }
  });
}

void TerminalView::set_no_pty_context(NoPtyContext context, Context<TerminalView>& cx) {
  no_pty_context_ = std::move(context);
  cx.notify();
}

TerminalScheme TerminalView::shown_scheme() const {
  TerminalScheme s = current_scheme();
  if (!reverse_screen_) return s;
  // A cursor in the text's colour stays in it, or it would vanish.
  if (s.cursor == s.foreground) s.cursor = s.background;
  std::swap(s.background, s.foreground);
  return s;
}

TerminalView::GridMarks TerminalView::grid_marks() const {
  return {pane_history_ ? &*pane_history_ : nullptr,
          hovered_link_ ? &*hovered_link_ : nullptr,
          marked_text_ ? &*marked_text_ : nullptr,
          pane_rows_,
          border_hover_,
          border_drag_,
          flash_until_,
          close_hover_pane_ ? &*close_hover_pane_ : nullptr,
          cursor_blink_off_,
          pane_rows_grid_};
}

void TerminalView::note_grid_layout(CellMetrics metrics, ui::Point origin,
                                    std::optional<ui::Bounds> cursor) {
  cell_metrics_ = metrics;
  grid_origin_ = origin;
  cursor_bounds_ = cursor;
}

}  // namespace desktop::terminal
