// Renaming a tmux window from the window: the rename card, its save through
// the pane's share ("goto-window" to the window, then "rename-window" with
// the new name as a JSON string), and what comes back.
#include "base/log.h"
#include "base/utf8_text.h"
#include "desktop/core/local/mux.h"
#include "desktop/core/net/spawn.h"
#include "desktop/core/share/share_calls.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

constexpr const char* kLog = "quorvel_terminal::workspace";

// "goto-window", then "rename-window" when a name is given.
boost::asio::awaitable<base::Status> rename_on(terminal::Connector connector, std::string session,
                                               std::string client, int64_t window,
                                               std::optional<std::string> name) {
  auto open = connector(false);
  auto c = co_await std::move(open);
  if (!c) co_return std::unexpected(c.error());
  // The view's window first: "rename-window" names the one it shows.
  auto go = core::post_action(*c, session, "goto-window", client, records::Json(window));
  auto went = co_await std::move(go);
  if (!went || !name) co_return went;
  auto op =
      core::post_action(std::move(*c), session, "rename-window", client, records::Json(*name));
  co_return co_await std::move(op);
}

// The terminal counts as connected once its socket is open, before the
// share has made its view: a pick sent then lands on the session itself.
// On this machine the view is awaited in tmux (at most 5 s) first.
boost::asio::awaitable<void> view_made(std::optional<core::MuxTarget> mux, std::string view) {
  if (!mux) co_return;
  for (int i = 0; i < 50; ++i) {
    auto op = core::run_mux_command(*mux, {"has-session", "-t", "=" + view});
    if (co_await std::move(op)) co_return;
    auto pause = core::sleep_for(std::chrono::milliseconds(100));
    co_await std::move(pause);
  }
}

}  // namespace

void Workspace::open_rename_card(uint32_t pane, int64_t window, const std::string& name, Cx& cx) {
  auto ref = pane_ref(pane);
  ui::Window* win = live_window(cx.app());
  if (!ref || !win) return;
  RenameCard card;
  card.pane = *ref;
  card.window = window;
  card.initial = name;
  card.input = ui::TextInput::make(*win, cx.app(), "Window name");
  // The name selected: typing replaces it.
  card.input.update(cx.app(), [&](ui::TextInput& in, auto& icx) {
    in.set_text(name, icx);
    in.select_all(icx);
  });
  card.input_events =
      cx.subscribe<ui::InputEvent>(card.input, [](Workspace& w, const ui::InputEvent& e, Cx& c) {
        if (e.kind == ui::InputEvent::Kind::Enter) w.submit_rename(c);
      });
  card.input.read(cx.app()).focus_handle().focus(*win);
  cards.open_rename(std::move(card));
  cx.notify();
}

void Workspace::open_rename_for_active_window(uint32_t pane, Cx& cx) {
  auto ref = pane_ref(pane);
  TermPane* p = ref ? pane_of(*ref) : nullptr;
  if (!p) return;
  for (const auto& w : p->windows)
    if (w.active) {
      open_rename_card(pane, w.index, w.name, cx);
      return;
    }
  // None marked yet: the share says which is active, then the card opens.
  run_net_task(
      cx,
      [connector = options.connector_for(ref->target), session = ref->session,
       client = ref->client_name]()
          -> boost::asio::awaitable<base::Result<std::vector<records::WindowInfo>>> {
        auto open = connector(false);
        auto c = co_await std::move(open);
        if (!c) co_return std::unexpected(c.error());
        auto op = core::get_windows(std::move(*c), session, client);
        co_return co_await std::move(op);
      },
      [pane](Workspace& w, std::optional<base::Result<std::vector<records::WindowInfo>>> v, Cx& c) {
        if (!v || !*v) return;
        for (const auto& win : **v)
          if (win.active) {
            w.open_rename_card(pane, win.index, win.name, c);
            return;
          }
      });
}

void Workspace::begin_rename_window(const SavedTarget& target, const std::string& session,
                                    int64_t window, const std::string& name, Cx& cx) {
  TermPane* p = focused_pane();
  bool shown = p && !p->local_shell && p->target == target && p->session == session;
  if (!shown) {
    // Another session: it is brought forward, and no card opens.
    open_session(target, session, cx);
    return;
  }
  pick_pane_window(p->id, window, cx);
  open_rename_card(p->id, window, name, cx);
}

void Workspace::submit_rename(Cx& cx) {
  const RenameCard* card = cards.rename();
  if (!card || card->saving) return;
  // The name as typed, without the spaces around it; the same name again
  // sends nothing.
  std::string name(base::trim_space(card->input.read(cx.app()).text()));
  if (name.empty()) {
    cards.rename_failed("A window needs a name");
    cx.notify();
    return;
  }
  if (name == card->initial) {
    close_rename_card(cx);
    return;
  }
  if (!pane_of(card->pane)) {
    cards.rename_failed("That pane is closed");
    cx.notify();
    return;
  }
  // A pane not connected yet takes the name with the window it will pick.
  if (rename_into_pick(pane_of(card->pane)->pending_window, card->window, name)) {
    close_rename_card(cx);
    return;
  }
  cards.rename_saving();
  const PaneRef& ref = card->pane;
  run_net_task(
      cx,
      [connector = options.connector_for(ref.target), session = ref.session,
       client = ref.client_name, window = card->window,
       name] { return rename_on(connector, session, client, window, name); },
      [](Workspace& w, std::optional<base::Status> v, Cx& c) {
        if (!v) return;
        w.apply_window_rename_result(*v ? std::nullopt : std::optional(v->error()), c);
      });
  cx.notify();
}

void Workspace::pick_pane_window(uint32_t pane, int64_t index, Cx& cx,
                                 std::optional<std::string> mux_pane) {
  auto ref = pane_ref(pane);
  TermPane* p = ref ? pane_of(*ref) : nullptr;
  if (!p) return;
  if (mux_pane)
    p->terminal.update(cx.app(), [](terminal::TerminalView& tv, auto&) { tv.request_flash(); });
  if (auto now = pick_window(p->pending_window, p->connected, index, std::move(mux_pane))) {
    send_pane_action_to(*ref, "goto-window", records::Json(now->index), cx);
    if (now->pane) select_mux_pane(*ref, *now->pane, cx);
  }
}

void Workspace::select_mux_pane(const PaneRef& ref, const std::string& mux_pane, Cx& cx) {
  if (!is_local(ref.target)) return;
  run_local_mux({"select-pane", "-t", mux_pane}, cx);
}

void Workspace::send_window_pick(uint32_t pane, Cx& cx) {
  auto ref = pane_ref(pane);
  TermPane* p = ref ? pane_of(*ref) : nullptr;
  if (!p) return;
  p->connected = true;
  auto pick = take_window_pick(p->pending_window);
  if (!pick) return;
  run_net_task(
      cx,
      [connector = options.connector_for(ref->target), session = ref->session,
       client = ref->client_name, pick = *pick,
       mux = is_local(ref->target) ? share_mux(local_share)
                                   : std::nullopt]() -> boost::asio::awaitable<base::Status> {
        auto made = view_made(mux, session + "__" + client);
        co_await std::move(made);
        auto op = rename_on(connector, session, client, pick.index, pick.name);
        co_return co_await std::move(op);
      },
      [ref = *ref, mux_pane = pick->pane](Workspace& w, std::optional<base::Status> v, Cx& c) {
        if (!v) return;
        w.apply_goto_window_result(*v ? std::nullopt : std::optional(v->error()), c);
        // The window is the view's now: its pane asked for becomes active.
        if (mux_pane) w.select_mux_pane(ref, *mux_pane, c);
      });
}

void Workspace::close_rename_card(Cx& cx) {
  if (!cards.close_rename()) return;
  // The keyboard goes back to the pane.
  if (TermPane* p = focused_pane()) focus_pane(p->id, cx);
  cx.notify();
}

void Workspace::apply_window_rename_result(std::optional<base::Error> error, Cx& cx) {
  if (error) {
    // The card stays for another try; with no card the error is dropped.
    cards.rename_failed(error->text());
  } else {
    close_rename_card(cx);
  }
  refresh_tab_windows(cx);
  cx.notify();
}

void Workspace::apply_goto_window_result(std::optional<base::Error> error, Cx& cx) {
  if (error) base::log::warn(kLog, "goto-window failed: {}", error->text());
  refresh_tab_windows(cx);
}

}  // namespace desktop::workspace
