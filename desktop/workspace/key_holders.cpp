// What holds the window's keyboard over the panes: the sidebar's and the
// status bar's menus, the tab strip's and the pane bars' lists and menus,
// and the cards over the window, in the order they are drawn (the last on
// top). While one is open it takes every key: Escape closes the one whose
// field or card has the keyboard, else the topmost, and goes nowhere else;
// the lists and menus move with the list keys (ui::ListKeys) and pick with
// Enter; any other key goes to that card's
// field or buttons, or nowhere. No key reaches a pane behind them.
#include "desktop/workspace/key_holders.h"

#include <array>

#include "desktop/chat/compose_view.h"
#include "desktop/ui/text_input.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/qv_updates.h"
#include "desktop/workspace/strip_view.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/window_projects.h"
#include "desktop/workspace/window_sidebar.h"
#include "desktop/workspace/window_status.h"
#include "desktop/workspace/window_strip.h"

namespace desktop::workspace {

struct Workspace::KeyHolders::Holder {
  const char* name;  // for tests and the log
  const char* id;    // its element, drawn while it is open
  bool (*open)(const Workspace&);
  // What has the keyboard when the holder has it: its field or its card;
  // none for a list or a menu, which the keyboard never enters.
  std::optional<ui::FocusHandle> (*focus)(const Workspace&, ui::App&);
  // What Escape does; none for a question that must be answered.
  void (*escape)(Workspace&, Cx&);
};

namespace {

std::optional<ui::FocusHandle> field(const std::optional<ui::Entity<ui::TextInput>>& input,
                                     ui::App& app) {
  if (!input || !*input) return std::nullopt;
  return input->read(app).focus_handle();
}

// The texts an element draws, joined.
std::string texts_of(const ui::Element& e) {
  if (const auto* t = dynamic_cast<const ui::TextElement*>(&e)) return t->text();
  std::string out;
  for (const auto& c : e.children) out += texts_of(*c);
  return out;
}

// A key while a sidebar menu holds the keyboard: the list keys over its rows
// as drawn (the sidebar lights the row), a pick pressing the row as the
// pointer does, once this key's update is over.
bool sidebar_menu_key(WindowSidebar& menus, const char* id, const ui::KeyDownEvent& e,
                      ui::Window& win, ui::App& app) {
  const ui::Element* panel = win.find(id);
  if (!panel) return false;
  std::vector<std::string> labels;
  std::vector<ui::Point> centers;
  for (const auto& row : panel->children) {
    labels.push_back(texts_of(*row));
    centers.push_back(row->bounds.center());
  }
  auto out = menus.menu_keys().key(e, labels, menus.menu_highlight());
  switch (out.did) {
    case ui::ListKeys::Did::Nothing:
      return false;
    case ui::ListKeys::Did::Moved:
      menus.set_menu_highlight(out.highlight);
      break;
    case ui::ListKeys::Did::Picked:
      if (out.highlight && *out.highlight < centers.size())
        app.defer([handle = win.handle(), at = centers[*out.highlight]](ui::App& a) {
          if (ui::Window* w = a.window(handle)) {
            w->dispatch_mouse_down({ui::MouseButton::Left, at, {}, 1});
            w->dispatch_mouse_up({ui::MouseButton::Left, at, {}, 1});
          }
        });
      break;
  }
  win.invalidate();
  return true;
}

}  // namespace

const Workspace::KeyHolders::Holder* Workspace::KeyHolders::of(const Workspace& self,
                                                               const ui::Window& win,
                                                               ui::App& app) {
  using W = Workspace;
  auto none = [](const W&, ui::App&) -> std::optional<ui::FocusHandle> { return std::nullopt; };
  static const std::array<Holder, 15> holders = {{
      {"machine-menu", "machine-menu",
       [](const W& w) { return w.window_sidebar.machine_menu().has_value(); }, none,
       [](W& w, Cx&) { w.window_sidebar.close_machine_menu(); }},
      {"window-menu", "win-menu",
       [](const W& w) { return w.window_sidebar.window_menu().has_value(); }, none,
       [](W& w, Cx&) { w.window_sidebar.close_window_menu(); }},
      {"account-menu", "account-menu",
       [](const W& w) { return w.window_sidebar.account_menu_open(); }, none,
       [](W& w, Cx&) { w.window_sidebar.close_account_menu(); }},
      {"usage-popup", "status-pop", [](const W& w) { return w.status_part.popup_open(); }, none,
       [](W& w, Cx&) { w.status_part.close_popup(); }},
      {"tab-list", "tab-list", [](const W& w) { return w.strip.tab_list_open(); }, none,
       [](W& w, Cx&) { w.strip.set_tab_list(false); }},
      {"window-list", "pane-window-list", [](const W& w) { return w.strip.window_list().open; },
       none, [](W& w, Cx&) { w.strip.close_window_list(); }},
      {"pane-menu", "pane-menu-list", [](const W& w) { return w.strip.pane_menu().has_value(); },
       none, [](W& w, Cx&) { w.strip.close_pane_menu(); }},
      {"upgrade-card", "upgrade-card", [](const W& w) { return w.cards.upgrade() != nullptr; },
       [](const W& w, ui::App&) { return std::optional(w.cards.upgrade_focus()); },
       [](W& w, Cx& c) { w.upgrades.close_card(w, c); }},
      {"rename-card", "rename-card", [](const W& w) { return w.cards.rename() != nullptr; },
       [](const W& w, ui::App& a) {
         const RenameCard* card = w.cards.rename();
         return field(card ? std::optional(card->input) : std::nullopt, a);
       },
       [](W& w, Cx& c) { w.cards.close_rename_card(w, c); }},
      {"qr-card", "qr-card", [](const W& w) { return w.cards.qr() != nullptr; }, none,
       [](W& w, Cx& c) { w.cards.close_qr(c); }},
      // The restore question waits for its answer: Escape closes nothing.
      {"restore-card", "restore-card", [](const W& w) { return w.cards.restore() != nullptr; },
       [](const W& w, ui::App&) { return std::optional(w.cards.restore_focus()); }, nullptr},
      {"compose-card", "compose-backdrop",
       [](const W& w) { return w.cards.compose().card().has_value(); },
       [](const W& w, ui::App&) { return std::optional(w.cards.compose().focus()); },
       [](W& w, Cx& c) {
         // The document picker first, then the card (its draft kept).
         const auto& card = w.cards.compose().card();
         card->view.update(c.app(), [](chat::ComposeView& v, chat::ComposeView::Cx& vc) {
           if (v.picker_open())
             v.close_doc_picker(vc);
           else
             v.close(vc);
         });
       }},
      {"machine-rename-card", "rename-card",
       [](const W& w) { return w.cards.machine_rename() != nullptr; },
       [](const W& w, ui::App& a) {
         const MachineRenameCard* card = w.cards.machine_rename();
         return field(card ? std::optional(card->input) : std::nullopt, a);
       },
       [](W& w, Cx& c) { w.cards.close_machine_rename(w, c); }},
      {"project-card", "project-card",
       [](const W& w) { return w.window_projects.card().has_value(); },
       [](const W& w, ui::App&) { return std::optional(w.window_projects.focus()); },
       [](W& w, Cx& c) { w.window_projects.card_key("escape", c); }},
      {"info-card", "info-card", [](const W& w) { return w.cards.info().has_value(); }, none,
       [](W& w, Cx&) { w.cards.dismiss_info(); }},
  }};
  const Holder* top = nullptr;
  for (const Holder& h : holders) {
    if (!h.open(self)) continue;
    auto f = h.focus(self, app);
    if (f && f->contains_focused(win)) return &h;
    // Drawn too: a list whose pane or bar is not shown holds nothing.
    if (win.find(h.id)) top = &h;
  }
  return top;
}

std::optional<std::string_view> Workspace::KeyHolders::name(const Workspace& w,
                                                            const ui::Window& win, ui::App& app) {
  const Holder* h = of(w, win, app);
  if (!h) return std::nullopt;
  return h->name;
}

bool Workspace::KeyHolders::card_has_keyboard(const Workspace& w, const ui::Window& win,
                                              ui::App& app) {
  const Holder* h = of(w, win, app);
  auto f = h ? h->focus(w, app) : std::nullopt;
  return f && f->contains_focused(win);
}

bool Workspace::card_holds_keyboard(const ui::Window& win, ui::App& app) const {
  return KeyHolders::card_has_keyboard(*this, win, app);
}

bool Workspace::KeyHolders::hold_key(Workspace& w, const ui::KeyDownEvent& e, ui::Window& win,
                                     Cx& cx) {
  const Holder* h = of(w, win, cx.app());
  if (!h) return false;
  const ui::Keystroke& k = e.keystroke;
  if (k.key == "escape" && k.modifiers == ui::Modifiers{}) {
    if (h->escape) h->escape(w, cx);
    cx.notify();
    return true;
  }
  auto f = h->focus(w, cx.app());
  if (f && f->contains_focused(win)) return false;  // its own field or buttons take it
  // A list or a menu moves with the keys and picks with Enter.
  if (!f && StripDrawing::list_key(w, h->name, e, cx)) return true;
  const std::string_view name = h->name;
  if (!f && (name == "machine-menu" || name == "window-menu" || name == "account-menu") &&
      sidebar_menu_key(w.window_sidebar, h->id, e, win, cx.app())) {
    cx.notify();
    return true;
  }
  // The keyboard went elsewhere (a press, a pane brought forward): the
  // card takes it back for the next key; this one goes nowhere.
  if (f) win.focus(*f);
  return true;
}

}  // namespace desktop::workspace
