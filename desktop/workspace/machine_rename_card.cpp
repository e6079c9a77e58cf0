// The machine rename card's flow (the WindowCards part's): the card opens
// on a machine of the account with its name selected; Save (or Enter)
// sends the new name, "Use hostname" none; a refusal keeps the card open
// with its error, a rename takes the machine's place in the account's list.
#include "desktop/core/account/control.h"
#include "desktop/core/account/machine_rename.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/shell_proc.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

void WindowCards::open_machine_rename(CardsWindow& win, const std::string& slug,
                                      const std::string& name, WorkspaceCx& cx) {
  ui::Window* window = win.live_window(cx.app());
  if (!window) return;
  MachineRenameCard card;
  card.slug = slug;
  card.initial = name;
  card.input = ui::TextInput::make(*window, cx.app(), "Name on your account");
  // The name selected: typing replaces it.
  card.input.update(cx.app(), [&](ui::TextInput& in, auto& icx) {
    in.set_text(name, icx);
    in.select_all(icx);
  });
  card.input_events = cx.subscribe<ui::InputEvent>(
      card.input, [reach = reach_](Workspace& w, const ui::InputEvent& e, WorkspaceCx& c) {
        CardsWindow& back = reach(w);
        if (e.kind == ui::InputEvent::Kind::Enter)
          back.window_cards().submit_machine_rename(back, false, c);
      });
  card.input.read(cx.app()).focus_handle().focus(*window);
  machine_rename_ = std::move(card);
  cx.notify();
}

void WindowCards::close_machine_rename(CardsWindow& win, WorkspaceCx& cx) {
  machine_rename_.reset();
  // The keyboard goes back to the pane.
  win.focus_active_pane(cx);
  cx.notify();
}

void WindowCards::submit_machine_rename(CardsWindow& win, bool use_hostname, WorkspaceCx& cx) {
  const MachineRenameCard* card = machine_rename();
  if (!card || card->saving) return;
  std::string typed = card->input.read(cx.app()).text();
  size_t a = typed.find_first_not_of(" \t\r\n");
  size_t b = typed.find_last_not_of(" \t\r\n");
  std::string trimmed = a == std::string::npos ? "" : typed.substr(a, b - a + 1);
  std::optional<std::string> name;
  if (!use_hostname && !trimmed.empty()) name = trimmed;
  if (name && *name == card->initial) {
    close_machine_rename(win, cx);
    return;
  }
  // The slug goes into the request's path beside the token: only a slug
  // of the account's form is sent.
  if (!core::valid_slug(card->slug)) {
    machine_rename_failed("this machine is not on your account");
    cx.notify();
    return;
  }
  machine_rename_saving();
  cx.notify();
  run_part_task(
      cx, reach_, [slug = card->slug, name]() { return core::rename_machine(slug, name); },
      [](CardsWindow& back, std::optional<base::Result<records::Machine>> v, WorkspaceCx& c) {
        if (!v) return;
        WindowCards& self = back.window_cards();
        if (!*v) {
          if (!self.machine_rename()) return;
          self.machine_rename_failed(v->error().text());
          c.notify();
          return;
        }
        back.account_state().replace_machine(**v);
        self.close_machine_rename(back, c);
        back.account_state().refresh_machines(c);
      });
}

}  // namespace desktop::workspace
