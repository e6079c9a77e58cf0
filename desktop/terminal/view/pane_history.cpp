// A multiplexer pane's history in UI mode: asked of the share on a press or
// a wheel turn, shown as a stand-alone grid in place of the pane, or, when
// the pane cannot be shown that way, the press or wheel passed on to the
// program and the pane left alone for 5 seconds.
#include <algorithm>

#include "base/log.h"
#include "desktop/core/net/http_client.h"
#include "desktop/core/net/spawn.h"
#include "desktop/core/net/url.h"
#include "desktop/core/share/api.h"
#include "desktop/records/replies.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/ui/clipboard.h"

namespace desktop::terminal {

using namespace std::chrono_literals;
using ui::Context;

namespace {

boost::asio::awaitable<base::Result<records::PaneHistory>> fetch_pane_history(Connector connector,
                                                                              std::string session,
                                                                              std::string pane,
                                                                              int lines) {
  auto ask = connector(false);
  base::Result<core::ShareClient> client = co_await std::move(ask);
  if (!client) co_return std::unexpected(client.error());
  std::string query =
      core::form_encode({{"session", session}, {"pane", pane}, {"lines", std::to_string(lines)}});
  core::HttpRequest request = core::api_request(*client, "GET", "/api/panes/history?" + query);
  core::HttpClient http = core::http_client();
  auto send = http.send(std::move(request));
  base::Result<core::HttpResponse> answer = co_await std::move(send);
  if (!answer) co_return std::unexpected(answer.error());
  if (answer->status >= 200 && answer->status <= 299) {
    auto record = records::parse_pane_history(answer->body);
    if (!record) co_return std::unexpected(record.error());
    co_return std::move(*record);
  }
  auto checked = core::check_api_status(*answer);
  if (!checked) co_return std::unexpected(checked.error());
  co_return std::unexpected(core::http_status_error(answer->status));
}

}  // namespace

bool TerminalView::history_fallback_recent(const std::string& pane) const {
  auto it = history_fallbacks_.find(pane);
  if (it == history_fallbacks_.end()) return false;
  auto now = std::chrono::steady_clock::now();
  return it->second > now || now - it->second < 5s;
}

void TerminalView::close_pane_history(Context<TerminalView>& cx) {
  history_request_.reset();
  if (pane_history_) {
    pane_history_.reset();
    cx.notify();
  }
}

void TerminalView::request_pane_history(const PaneRow& pane, HistoryTrigger trigger,
                                        Context<TerminalView>& cx) {
  if (std::holds_alternative<HistoryTrigger::Wheel>(trigger.what) && history_request_ &&
      std::holds_alternative<HistoryTrigger::Wheel>(history_request_->trigger.what))
    return;  // the wheel handler adds to the pending one
  history_request_ = HistoryRequest{pane.id, std::move(trigger)};
  int lines = int(std::clamp<uint64_t>(terminal_settings(cx.app()).scrollback, 100, 10000));
  auto receiver = core::spawn_on_net_runtime(
      [connector_ = connector_, session_ = session_name_, id = pane.id, lines] {
        return fetch_pane_history(connector_, session_, id, lines);
      });
  auto weak = cx.weak_entity();
  ui::App* app = &cx.app();
  std::weak_ptr<bool> app_alive = app->alive_token();
  auto fg = app->foreground();
  std::move(receiver).deliver(
      fg, [weak, app, app_alive, pane](std::optional<base::Result<records::PaneHistory>> v) {
        if (app_alive.expired()) return;
        base::Result<records::PaneHistory> result =
            v ? std::move(*v)
              : base::Result<records::PaneHistory>(std::unexpected(base::Error("stopped")));
        app->update([&](ui::App& a) {
          weak.update(a, [&](TerminalView& view, Context<TerminalView>& c) {
            view.apply_pane_history(pane, std::move(result), c);
          });
        });
      });
}

void TerminalView::apply_pane_history(const PaneRow& pane,
                                      base::Result<records::PaneHistory> result,
                                      Context<TerminalView>& cx) {
  auto request = std::move(history_request_);
  history_request_.reset();
  if (!request || request->pane != pane.id) return;
  bool still = std::any_of(pane_rows_.begin(), pane_rows_.end(), [&](const PaneRow& r) {
    return r.id == pane.id && r.left == pane.left && r.top == pane.top && r.width == pane.width &&
           r.height == pane.height;
  });
  if (!still) return;

  if (!result || result->alt || result->mouse || result->inMode) {
    if (!result)
      base::log::debug("quorvel_terminal::terminal", "pane history {}: {}", pane.id,
                       result.error().text());
    history_fallbacks_[pane.id] = std::chrono::steady_clock::now();
    if (auto* click = std::get_if<HistoryTrigger::Click>(&request->trigger.what)) {
      send_mouse_report(0, click->press_column, click->press_row, true);
      if (click->dragged) send_mouse_report(32, click->end_column, click->end_row, true);
      if (click->released) {
        send_mouse_report(0, click->end_column, click->end_row, false);
      } else {
        press_ = Press::Reported;
      }
    } else if (auto* wheel = std::get_if<HistoryTrigger::Wheel>(&request->trigger.what)) {
      int n = std::min<int64_t>(std::abs(int64_t(wheel->lines)), 10);
      for (int i = 0; i < n; ++i)
        send_mouse_report(wheel->lines > 0 ? 64 : 65, wheel->column, wheel->row, true);
    }
    cx.notify();
    return;
  }

  auto grid = history_term(
      *result, size_t(std::clamp<uint64_t>(terminal_settings(cx.app()).scrollback, 100, 100000)));
  if (auto* click = std::get_if<HistoryTrigger::Click>(&request->trigger.what)) {
    PaneHistoryView h;
    h.pending_click = click->count == 1 && !click->dragged && !click->released;
    h.press_column = click->press_column;
    h.press_row = click->press_row;
    h.pane = pane;
    h.grid = std::move(grid);
    h.selecting = !click->released;
    auto in_history = [&](uint32_t c, int32_t r) -> std::optional<Point> {
      if (!pane.contains(c, r)) return std::nullopt;
      return Point{r - pane.top - h.grid->display_offset(),
                   std::min(c - pane.left, uint32_t(h.grid->columns() - 1))};
    };
    if (auto start = in_history(click->press_column, click->press_row)) {
      SelectionKind kind = click->count == 2   ? SelectionKind::Semantic
                           : click->count == 3 ? SelectionKind::Lines
                                               : SelectionKind::Simple;
      h.grid->selection().start(kind, *start, click->press_side);
      if (auto end = in_history(click->end_column, click->end_row)) {
        h.grid->selection().update(*end, click->end_side);
      } else {
        h.grid->selection().update(*start, click->press_side);
      }
    }
    pane_history_ = std::move(h);
    if (click->released) finish_history_selection(cx.app());
  } else if (auto* wheel = std::get_if<HistoryTrigger::Wheel>(&request->trigger.what)) {
    grid->scroll_display(wheel->lines);
    if (grid->display_offset() != 0) {
      PaneHistoryView h;
      h.pane = pane;
      h.grid = std::move(grid);
      pane_history_ = std::move(h);
    }
  }
  cx.notify();
}

void TerminalView::finish_history_selection(ui::App& app) {
  if (!pane_history_) return;
  pane_history_->selecting = false;
  auto text = pane_history_->grid->selection().text();
  if (!text || text->empty()) {
    pane_history_->grid->selection().clear();
    return;
  }
  if (terminal_settings(app).copy_on_select) ui::write_clipboard(*text);
}

}  // namespace desktop::terminal
