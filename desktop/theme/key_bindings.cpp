/*
 * Builds the program's key bindings as rows of keys, an action and an optional context, and hands
 * them to the app's keymap. The main table is returned as plain data; the smaller groups build
 * their own short lists and add them directly. install_keymap runs every group in a fixed
 * sequence, so rows reach the keymap in the order written here. Some keys stand in several rows
 * under different contexts, so look through all the groups before giving a key a new meaning.
 */
#include "desktop/theme/key_bindings.h"

#include "desktop/theme/actions.h"
#include "desktop/ui/app.h"
#include "desktop/ui/text_input.h"

namespace desktop::theme {

// Builds a fresh vector on each call and needs no app, so the table can be read without installing
// it. A general row and a context row for the same keys both stay in the list; choosing between
// them is left to the keymap.
std::vector<ui::KeyBinding> default_key_table() {
  using ui::key_binding;
  std::vector<ui::KeyBinding> b;
  auto any = [&](const char* keys, const ui::Action& a) { b.push_back(key_binding(keys, a)); };
  auto in = [&](const char* keys, const ui::Action& a, const char* ctx) {
    b.push_back(key_binding(keys, a, ctx));
  };
  using namespace workspace;
  any("ctrl-shift-d", SplitRight{});
  any("ctrl-shift-e", SplitDown{});
  any("ctrl-shift-]", NextPane{});
  any("ctrl-shift-[", PrevPane{});
  any("ctrl-alt-left", PaneLeft{});
  any("ctrl-alt-right", PaneRight{});
  any("ctrl-alt-up", PaneUp{});
  any("ctrl-alt-down", PaneDown{});
  any("ctrl-shift-alt-left", ResizeLeft{});
  any("ctrl-shift-alt-right", ResizeRight{});
  any("ctrl-shift-alt-up", ResizeUp{});
  any("ctrl-shift-alt-down", ResizeDown{});
  any("ctrl-shift-z", Zoom{});
  any("ctrl-alt-w", ClosePane{});
  any("ctrl-shift-t", NewWindow{});
  any("ctrl-pagedown", NextWindow{});
  any("ctrl-pageup", PrevWindow{});
  any("alt-1", Goto1{});
  any("alt-2", Goto2{});
  any("alt-3", Goto3{});
  any("alt-4", Goto4{});
  any("alt-5", Goto5{});
  any("alt-6", Goto6{});
  any("alt-7", Goto7{});
  any("alt-8", Goto8{});
  any("alt-9", Goto9{});
  any("ctrl-tab", NextTab{});
  any("ctrl-shift-tab", PrevTab{});
  any("ctrl-shift-pageup", MoveTabLeft{});
  any("ctrl-shift-pagedown", MoveTabRight{});
  any("ctrl-alt-shift-t", ReopenTab{});
  any("ctrl-shift-n", NewSession{});
  any("ctrl-alt-shift-n", NewShell{});
  any("ctrl-shift-x", CloseTab{});
  any("ctrl-shift-w", CloseWindow{});
  in("ctrl-shift-c", terminal::Copy{}, "Terminal");
  in("ctrl-shift-v", terminal::Paste{}, "Terminal");
  // Plain tab and shift-tab are bound for "Terminal" only; this table leaves them alone everywhere
  // else.
  in("tab", terminal::SendTab{}, "Terminal");
  in("shift-tab", terminal::SendBackTab{}, "Terminal");
  in("ctrl-shift-f", terminal::Find{}, "Terminal");
  in("f3", terminal::FindNext{}, "Terminal");
  in("shift-f3", terminal::FindPrev{}, "Terminal");
  in("ctrl-shift-l", terminal::ClearBuffer{}, "Terminal");
  in("ctrl-shift-a", terminal::SelectAll{}, "Terminal");
  in("shift-pageup", terminal::ScrollPageUp{}, "Terminal");
  in("shift-pagedown", terminal::ScrollPageDown{}, "Terminal");
  any("ctrl-alt-\\", SplitViewRight{});
  any("ctrl-alt--", SplitViewDown{});
  any("ctrl-alt-=", EqualizeViews{});
  any("ctrl-alt-]", NextView{});
  any("ctrl-alt-[", PrevView{});
  any("ctrl-shift-=", FontBigger{});
  // Ctrl and the key that types "-": Ctrl+Shift+- is Ctrl+_ on most keyboards,
  // the undo of readline, emacs and nano, which goes to the terminal.
  any("ctrl--", FontSmaller{});
  any("ctrl-shift-0", FontReset{});
  any("f11", FullScreen{});
  any("ctrl-alt-shift-j", ToggleChat{});
  any("ctrl-shift-k", workspace::Compose{});
  any("ctrl-alt-shift-g", ShowAgentGraph{});
  any("ctrl-alt-shift-c", ShowChanges{});
  // The graph uses ctrl-= and ctrl-0 where font size uses ctrl-shift-= and ctrl-shift-0, but
  // ctrl-- is shared: only the context tells ZoomOut from FontSmaller.
  in("ctrl-=", graph::ZoomIn{}, "Graph");
  in("ctrl--", graph::ZoomOut{}, "Graph");
  in("ctrl-0", graph::FitView{}, "Graph");
  // Four Vault rows reuse keys that also have a general row: ctrl-shift-n, ctrl-shift-w,
  // ctrl-shift-o and ctrl-shift-s. The general rows for the first two come earlier in the table
  // and for the last two later, so position does not favour one side throughout.
  in("ctrl-shift-n", vault_view::NewNote{}, "Vault");
  in("ctrl-shift-o", vault_view::QuickOpen{}, "Vault");
  in("ctrl-shift-w", vault_view::CloseTab{}, "Vault");
  in("ctrl-alt-e", vault_view::ToggleMode{}, "Vault");
  in("ctrl-alt-f", vault_view::SearchVault{}, "Vault");
  in("ctrl-alt-g", vault_view::ShowGraph{}, "Vault");
  in("alt-left", vault_view::GoBack{}, "Vault");
  in("alt-right", vault_view::GoForward{}, "Vault");
  in("ctrl-shift-s", vault_view::SaveNow{}, "Vault");
  any("ctrl-shift-o", OpenProject{});
  any("ctrl-shift-s", SaveProject{});
  any("ctrl-shift-b", ToggleSidebar{});
  any("ctrl-shift-u", ToggleMode{});
  any("ctrl-,", OpenSettings{});
  any("ctrl-shift-/", OpenShortcuts{});
  any("ctrl-shift-q", app::Quit{});
  return b;
}

void bind_default_keys(ui::App& app) {
  app.keymap().add_bindings(default_key_table());
}

void bind_shift_enter(ui::App& app) {
  std::vector<ui::KeyBinding> b;
  b.push_back(ui::key_binding("shift-enter", ui::input::Enter{true}, "Input"));
  app.keymap().add_bindings(std::move(b));
}

void bind_compose_keys(ui::App& app) {
  std::vector<ui::KeyBinding> b;
  // Escape has a different action in the compose, docs and vault groups. The parent named before
  // "> Input" keeps those rows apart, so a bare "Input" here would blur them.
  b.push_back(ui::key_binding("secondary-enter", compose::ComposeSend{}, "Compose > Input"));
  b.push_back(ui::key_binding("escape", compose::ComposeCancel{}, "Compose > Input"));
  b.push_back(ui::key_binding("secondary-v", compose::ComposePaste{}, "Compose > Input"));
  app.keymap().add_bindings(std::move(b));
}

void bind_docs_keys(ui::App& app) {
  std::vector<ui::KeyBinding> b;
  b.push_back(ui::key_binding("ctrl-alt-e", docs::ToggleDocMode{}, "Docs"));
  b.push_back(ui::key_binding("ctrl-alt-\\", docs::DocSplitRight{}, "Docs"));
  b.push_back(ui::key_binding("ctrl-alt--", docs::DocSplitDown{}, "Docs"));
  b.push_back(ui::key_binding("escape", docs::CommitBlock{}, "DocBlock > Input"));
  app.keymap().add_bindings(std::move(b));
}

void bind_vault_switcher_keys(ui::App& app) {
  std::vector<ui::KeyBinding> b;
  b.push_back(ui::key_binding("escape", vault_view::Dismiss{}, "Switcher > Input"));
  b.push_back(ui::key_binding("escape", vault_view::Dismiss{}, "Title > Input"));
  // Up and down are bound under "Switcher" only, while escape is bound for the title editor too.
  b.push_back(ui::key_binding("up", vault_view::PickUp{}, "Switcher > Input"));
  b.push_back(ui::key_binding("down", vault_view::PickDown{}, "Switcher > Input"));
  app.keymap().add_bindings(std::move(b));
}

// Each call adds every row again, so run it once per app. A new group needs its own call here to
// be part of start-up.
void install_keymap(ui::App& app) {
  bind_default_keys(app);
  bind_shift_enter(app);
  bind_compose_keys(app);
  bind_docs_keys(app);
  bind_vault_switcher_keys(app);
}

}  // namespace desktop::theme
