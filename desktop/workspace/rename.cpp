// Renaming a tmux window from the window: the rename card (the WindowCards
// part's flow, asking the window through CardsWindow), its save through the
// pane's share ("goto-window" to the window, then "rename-window" with the
// new name as a JSON string), and what comes back; and the window's pick of
// a pane's window, which a rename saved before the pane connected rides.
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

void WindowCards::open_rename_card(CardsWindow& win, uint32_t pane, int64_t window,
                                   const std::string& name, WorkspaceCx& cx) {
  auto ref = win.tabs().pane_ref(pane);
  ui::Window* window_of = win.live_window(cx.app());
  if (!ref || !window_of) return;
  RenameCard card;
  card.pane = *ref;
  card.window = window;
  card.initial = name;
  card.input = ui::TextInput::make(*window_of, cx.app(), "Window name");
  // The name selected: typing replaces it.
  card.input.update(cx.app(), [&](ui::TextInput& in, auto& icx) {
    in.set_text(name, icx);
    in.select_all(icx);
  });
  card.input_events = cx.subscribe<ui::InputEvent>(
      card.input, [reach = reach_](Workspace& w, const ui::InputEvent& e, WorkspaceCx& c) {
        CardsWindow& back = reach(w);
        if (e.kind == ui::InputEvent::Kind::Enter) back.window_cards().submit_rename(back, c);
      });
  card.input.read(cx.app()).focus_handle().focus(*window_of);
  open_rename(std::move(card));
  cx.notify();
}

void WindowCards::open_rename_for_active_window(CardsWindow& win, uint32_t pane, WorkspaceCx& cx) {
  auto ref = win.tabs().pane_ref(pane);
  const TermPane* p = ref ? win.tabs().pane_of(*ref) : nullptr;
  if (!p) return;
  const std::vector<records::WindowInfo>* windows = &p->windows;
  for (const auto& w : *windows)
    if (w.active) {
      open_rename_card(win, pane, w.index, w.name, cx);
      return;
    }
  // None marked yet: the share says which is active, then the card opens.
  run_part_task(
      cx, reach_,
      [connector = win.options_connector(ref->target), session = ref->session,
       client = ref->client_name]()
          -> boost::asio::awaitable<base::Result<std::vector<records::WindowInfo>>> {
        auto open = connector(false);
        auto c = co_await std::move(open);
        if (!c) co_return std::unexpected(c.error());
        auto op = core::get_windows(std::move(*c), session, client);
        co_return co_await std::move(op);
      },
      [pane](CardsWindow& back, std::optional<base::Result<std::vector<records::WindowInfo>>> v,
             WorkspaceCx& c) {
        if (!v || !*v) return;
        for (const auto& w : **v)
          if (w.active) {
            back.window_cards().open_rename_card(back, pane, w.index, w.name, c);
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
    tab_part.open_session(*this, target, session, cx);
    return;
  }
  pick_pane_window(p->id, window, cx);
  cards.open_rename_card(*this, p->id, window, name, cx);
}

void WindowCards::submit_rename(CardsWindow& win, WorkspaceCx& cx) {
  const RenameCard* card = rename();
  if (!card || card->saving) return;
  // The name as typed, without the spaces around it; the same name again
  // sends nothing.
  std::string name(base::trim_space(card->input.read(cx.app()).text()));
  if (name.empty()) {
    rename_failed("A window needs a name");
    cx.notify();
    return;
  }
  if (name == card->initial) {
    close_rename_card(win, cx);
    return;
  }
  TermPane* p = win.tabs().pane_of(card->pane);
  if (!p) {
    rename_failed("That pane is closed");
    cx.notify();
    return;
  }
  // A pane not connected yet takes the name with the window it will pick.
  if (rename_into_pick(p->pending_window, card->window, name)) {
    close_rename_card(win, cx);
    return;
  }
  rename_saving();
  const PaneRef& ref = card->pane;
  run_part_task(
      cx, reach_,
      [connector = win.options_connector(ref.target), session = ref.session,
       client = ref.client_name, window = card->window,
       name] { return rename_on(connector, session, client, window, name); },
      [](CardsWindow& back, std::optional<base::Status> v, WorkspaceCx& c) {
        if (!v) return;
        back.window_cards().apply_rename_result(back, *v ? std::nullopt : std::optional(v->error()),
                                                c);
      });
  cx.notify();
}

void Workspace::pick_pane_window(uint32_t pane, int64_t index, Cx& cx,
                                 std::optional<std::string> mux_pane) {
  auto ref = tab_part.pane_ref(pane);
  TermPane* p = ref ? tab_part.pane_of(*ref) : nullptr;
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
  auto ref = tab_part.pane_ref(pane);
  TermPane* p = ref ? tab_part.pane_of(*ref) : nullptr;
  if (!p) return;
  p->connected = true;
  auto pick = take_window_pick(p->pending_window);
  if (!pick) return;
  run_net_task(
      cx,
      [connector = options.connector_for(ref->target), session = ref->session,
       client = ref->client_name, pick = *pick,
       mux = is_local(ref->target) ? share_mux(share_part.state())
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

void WindowCards::close_rename_card(CardsWindow& win, WorkspaceCx& cx) {
  if (!close_rename()) return;
  // The keyboard goes back to the pane.
  win.focus_active_pane(cx);
  cx.notify();
}

void WindowCards::apply_rename_result(CardsWindow& win, std::optional<base::Error> error,
                                      WorkspaceCx& cx) {
  if (error) {
    // The card stays for another try; with no card the error is dropped.
    rename_failed(error->text());
  } else {
    close_rename_card(win, cx);
  }
  win.refresh_tab_windows(cx);
  cx.notify();
}

void Workspace::apply_goto_window_result(std::optional<base::Error> error, Cx& cx) {
  if (error) base::log::warn(kLog, "goto-window failed: {}", error->text());
  refresh_tab_windows(cx);
}

}  // namespace desktop::workspace
