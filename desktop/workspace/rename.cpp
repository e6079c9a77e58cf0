// Renaming a tmux window from the window: the rename card (the WindowCards
// part's flow, asking the window through CardsWindow), its save through the
// pane's share ("goto-window" to the window, then "rename-window" with the
// new name as a JSON string), and what comes back; and the tabs' part's pick
// of a pane's window, which a rename saved before the pane connected rides.
#include "base/log.h"
#include "base/utf8_text.h"
#include "desktop/core/local/mux.h"
#include "desktop/core/net/spawn.h"
#include "desktop/core/share/share_calls.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/pane_flows.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/window_tabs.h"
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
  open_rename_card(win.tab_list(), win.live_window(cx.app()), pane, window, name, cx);
}

void WindowCards::open_rename_card(const TabList& tabs, ui::Window* window_of, uint32_t pane,
                                   int64_t window, const std::string& name, WorkspaceCx& cx) {
  auto ref = tabs.pane_ref(pane);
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
  auto ref = win.tab_list().pane_ref(pane);
  const TermPane* p = ref ? win.tab_list().pane_of(*ref) : nullptr;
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

void WindowTabs::begin_rename_window(TabsWindow& win, const SavedTarget& target,
                                     const std::string& session, int64_t window,
                                     const std::string& name, WorkspaceCx& cx) {
  TermPane* p = focused_pane();
  bool shown = p && !p->local_shell && p->target == target && p->session == session;
  if (!shown) {
    // Another session: it is brought forward, and no card opens.
    open_session(win, target, session, cx);
    return;
  }
  pick_pane_window(win, p->id, window, cx);
  win.window_cards().open_rename_card(list(), win.live_window(cx.app()), p->id, window, name, cx);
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
  TermPane* p = win.tab_list().pane_of(card->pane);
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

void WindowTabs::pick_pane_window(TabsWindow& win, uint32_t pane, int64_t index, WorkspaceCx& cx,
                                  std::optional<std::string> mux_pane) {
  auto ref = pane_ref(pane);
  TermPane* p = ref ? pane_of(*ref) : nullptr;
  if (!p) return;
  if (mux_pane)
    p->terminal.update(cx.app(), [](terminal::TerminalView& tv, auto&) { tv.request_flash(); });
  if (auto now = pick_window(p->pending_window, p->connected, index, std::move(mux_pane))) {
    win.goto_window(*ref, now->index, cx);
    if (now->pane) select_mux_pane(win, *ref, *now->pane, cx);
  }
}

void WindowTabs::select_mux_pane(TabsWindow& win, const PaneRef& ref, const std::string& mux_pane,
                                 WorkspaceCx& cx) {
  if (!is_local(ref.target)) return;
  win.run_local_mux({"select-pane", "-t", mux_pane}, cx);
}

void WindowTabs::send_window_pick(TabsWindow& win, uint32_t pane, WorkspaceCx& cx) {
  auto ref = pane_ref(pane);
  TermPane* p = ref ? pane_of(*ref) : nullptr;
  if (!p) return;
  p->connected = true;
  auto pick = take_window_pick(p->pending_window);
  if (!pick) return;
  run_part_task(
      cx, reach_,
      [connector = win.options_connector(ref->target), session = ref->session,
       client = ref->client_name, pick = *pick,
       mux = is_local(ref->target) ? win.local_mux()
                                   : std::nullopt]() -> boost::asio::awaitable<base::Status> {
        auto made = view_made(mux, session + "__" + client);
        co_await std::move(made);
        auto op = rename_on(connector, session, client, pick.index, pick.name);
        co_return co_await std::move(op);
      },
      [ref = *ref, mux_pane = pick->pane](TabsWindow& back, std::optional<base::Status> v,
                                          WorkspaceCx& c) {
        if (!v) return;
        if (!*v) base::log::warn(kLog, "goto-window failed: {}", v->error().text());
        back.refresh_tab_windows(c);
        // The window is the view's now: its pane asked for becomes active.
        if (mux_pane) back.tabs().select_mux_pane(back, ref, *mux_pane, c);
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

void Workspace::goto_window(const PaneRef& ref, int64_t index, Cx& cx) {
  pane_part.send_pane_action_to(*this, ref, "goto-window", records::Json(index), cx);
}

}  // namespace desktop::workspace
