#include "desktop/app/menus.h"

#include "base/log.h"
#include "desktop/theme/actions.h"
#include "desktop/ui/app.h"

namespace desktop::app {
namespace {
using ui::MenuItem;
MenuItem item(std::string label, const ui::Action& a, ui::OsAction os = ui::OsAction::None) {
  return MenuItem::action_item(std::move(label), a, os);
}
MenuItem sep() {
  return MenuItem::separator();
}

std::string folder_label(const std::filesystem::path& p) {
  std::string name = p.filename().string();
  if (name.empty()) name = p.parent_path().filename().string();
  return name.empty() ? p.string() : name;
}
}  // namespace

std::string machine_label(const MachineEntry& m) {
  return m.detail ? m.name + " \u2014 " + *m.detail : m.name;
}

std::string account_label(const std::pair<std::string, std::string>& a) {
  const auto& [first, second] = a;
  if (first.empty() || first == second) return second;
  if (second.empty()) return first;
  return first + " (" + second + ")";
}

std::string account_log_argument(const AccountState& a) {
  std::string state = a.pending_code ? "signing in" : a.signed_in ? "signed in" : "signed out";
  std::string others;
  for (size_t i = 0; i < a.others.size(); ++i)
    others += (i ? ", " : "") + machine_label(a.others[i]);
  std::string out = state + "; here: " + (a.this_machine ? machine_label(*a.this_machine) : "-") +
                    "; others: [" + others + "]";
  if (a.offline) out += "; offline";
  if (a.note) out += "; note: " + *a.note;
  return out;
}

std::vector<ui::Menu> build_menu_bar(const MenuState& s) {
  using namespace theme::workspace;
  std::vector<ui::Menu> bar;
  bar.push_back(
      {"Quorvel",
       {item("About Quorvel", About{}), item("Check for Updates\u2026", CheckForUpdates{}),
        item("What's New", ShowWhatsNew{}), sep(), item("Settings\u2026", OpenSettings{}),
        item("Keyboard Shortcuts", OpenShortcuts{}), sep(), MenuItem::services(), sep(),
        item("Hide Quorvel", theme::app::Hide{}), item("Hide Others", theme::app::HideOthers{}),
        item("Show All", theme::app::ShowAll{}), sep(), item("Quit Quorvel", theme::app::Quit{})}});

  ui::Menu file{
      "File",
      {item("Open Project\u2026", OpenProject{}), sep(), item("Save Project\u2026", SaveProject{}),
       item("Archive Project\u2026", ArchiveProject{})}};
  if (s.projects_reason) {
    file.items.push_back(sep());
    file.items.push_back(item(*s.projects_reason, theme::app::ProjectsUnavailable{}));
  }
  file.items.push_back(sep());
  file.items.push_back(item("Open Vault\u2026", OpenVault{}));
  if (!s.recent_vaults.empty()) {
    std::vector<MenuItem> open,
        forget{item("The folder and its notes stay on disk", theme::app::VaultNote{}), sep()};
    for (const auto& v : s.recent_vaults) {
      open.push_back(item(folder_label(v.folder), OpenVaultAt(v.folder, v.flag)));
      forget.push_back(item(folder_label(v.folder), theme::vault_view::ForgetVault(v.folder)));
    }
    file.items.push_back(MenuItem::submenu("Open Recent Vault", std::move(open)));
    file.items.push_back(MenuItem::submenu("Remove Vault from List", std::move(forget)));
  }
  bar.push_back(std::move(file));

  bar.push_back(
      {"Shell",
       {item("New Session", NewSession{}), item("New Shell (No tmux)", NewShell{}),
        item("New Window", NewWindow{}), sep(), item("Split Right", SplitRight{}),
        item("Split Down", SplitDown{}), sep(), item("Open Beside, Right", SplitViewRight{}),
        item("Open Beside, Below", SplitViewDown{}), sep(), item("Close Window", CloseWindow{}),
        item("Close Pane", ClosePane{}), item("Close View", CloseTab{}),
        item("Reopen Closed Tab", ReopenTab{}), item("Rename Window\u2026", RenameWindow{}),
        item("Compose\u2026", theme::workspace::Compose{}), sep(),
        item("Show This Machine's QR", ShowQr{})}});
  bar.push_back({"Edit",
                 {item("Copy", theme::terminal::Copy{}, ui::OsAction::Copy),
                  item("Paste", theme::terminal::Paste{}, ui::OsAction::Paste)}});
  bar.push_back(
      {"View",
       {item("Toggle Sidebar", ToggleSidebar{}), item("UI Mode / Classic tmux", ToggleMode{}),
        sep(), item("Make Text Bigger", FontBigger{}), item("Make Text Smaller", FontSmaller{}),
        item("Make Text Normal Size", FontReset{}), sep(), item("Documents", ShowDocs{}),
        item("Metrics", ShowMetrics{}), item("Agents in This Window", ShowAgentGraph{}),
        item("Agents on This Machine", ShowAllAgents{}),
        item("Changes in This Pane", ShowChanges{}), item("Terminal / Chat", ToggleChat{}), sep(),
        item("Toggle Full Screen", FullScreen{})}});
  bar.push_back(
      {"Window",
       {item("Minimize", Minimize{}), item("Zoom", ZoomWindow{}),
        item("Merge All Windows", MergeWindows{}), sep(), item("Select Next Tab", NextWindow{}),
        item("Select Previous Tab", PrevWindow{}),
        MenuItem::submenu("Select Tab",
                          {item("Tab 1", Goto1{}), item("Tab 2", Goto2{}), item("Tab 3", Goto3{}),
                           item("Tab 4", Goto4{}), item("Tab 5", Goto5{}), item("Tab 6", Goto6{}),
                           item("Tab 7", Goto7{}), item("Tab 8", Goto8{}), item("Tab 9", Goto9{})}),
        sep(),
        MenuItem::submenu(
            "Select Split Pane",
            {item("Next Pane", NextPane{}), item("Previous Pane", PrevPane{}), sep(),
             item("Select Pane Left", PaneLeft{}), item("Select Pane Right", PaneRight{}),
             item("Select Pane Above", PaneUp{}), item("Select Pane Below", PaneDown{})}),
        MenuItem::submenu(
            "Resize Split Pane",
            {item("Move Border Left", ResizeLeft{}), item("Move Border Right", ResizeRight{}),
             item("Move Border Up", ResizeUp{}), item("Move Border Down", ResizeDown{})}),
        item("Zoom Pane", Zoom{}), sep(), item("Next Session", NextTab{}),
        item("Previous Session", PrevTab{}), item("Move Tab Left", MoveTabLeft{}),
        item("Move Tab Right", MoveTabRight{}), item("Equalize Views", EqualizeViews{}),
        item("Next View", NextView{}), item("Previous View", PrevView{})}});

  const AccountState& a = s.account;
  ui::Menu account{"Account", {}};
  if (a.pending_code)
    account.items.push_back(
        item("Approve " + *a.pending_code + " in your browser", theme::app::AccountNote{}));
  else if (!a.signed_in)
    account.items.push_back(item("Sign In\u2026", SignIn{}));
  else
    account.items.push_back(item(account_label(*a.signed_in), theme::app::AccountNote{}));
  account.items.push_back(sep());
  std::vector<MenuItem> machines;
  if (a.this_machine) {
    machines.push_back(item(machine_label(*a.this_machine), RevealMachine(a.this_machine->key)));
    machines.push_back(sep());
  }
  if (a.signed_in) {
    machines.push_back(item("Other Machines", theme::app::AccountNote{}));
    if (a.offline)
      machines.push_back(
          item("No connection. These come back when it does.", theme::app::AccountNote{}));
    else if (a.others.empty() && !a.note)
      machines.push_back(item("No other machines on this account. Run `qv login` on one.",
                              theme::app::AccountNote{}));
    for (const auto& m : a.others) machines.push_back(item(machine_label(m), RevealMachine(m.key)));
  } else {
    machines.push_back(item("Sign in to see your other machines.", theme::app::AccountNote{}));
  }
  if (a.note) {
    machines.push_back(sep());
    machines.push_back(item(*a.note, theme::app::AccountNote{}));
  }
  account.items.push_back(MenuItem::submenu("Machines", std::move(machines)));
  account.items.push_back(sep());
  account.items.push_back(item("Settings\u2026", OpenSettings{}));
  account.items.push_back(item("Check for Updates\u2026", CheckForUpdates{}));
  if (a.signed_in && !a.pending_code) {
    account.items.push_back(sep());
    account.items.push_back(item("Sign Out\u2026", SignOut{}));
  }
  bar.push_back(std::move(account));
  bar.push_back({"Help",
                 {item("Quorvel Help", theme::app::OpenHelp{}), item("What's New", ShowWhatsNew{}),
                  item("Keyboard Shortcuts", OpenShortcuts{})}});
  return bar;
}

AccountState account_state_of(const workspace::AccountMenuState& s) {
  auto entry = [](const workspace::AccountMenuMachine& m) {
    return MachineEntry{m.slug, m.name, m.detail};
  };
  AccountState a;
  a.pending_code = s.code;
  a.signed_in = s.account;
  if (s.here) a.this_machine = entry(*s.here);
  for (const auto& m : s.machines) a.others.push_back(entry(m));
  a.offline = s.offline;
  a.note = s.note;
  return a;
}

void refresh_app_menus(ui::App& app) {
  if (!app.has_global<MenuSources>()) app.set_global(MenuSources{});
  const MenuSources& src = app.global<MenuSources>();
  MenuState state{
      src.projects_reason, {}, account_state_of(workspace::account_state_snapshot(app))};
  for (const auto& v : src.recent_vaults) {
    std::error_code ec;
    if (std::filesystem::is_directory(v.folder, ec)) state.recent_vaults.push_back(v);
  }
  base::log::info("quorvel_terminal::menus", "menus: account {}",
                  account_log_argument(state.account));
  app.set_menus(build_menu_bar(state));
}

}  // namespace desktop::app
