// The program's named actions, in seven namespaces. All but three carry no
// data; workspace::OpenVaultAt, workspace::RevealMachine and
// vault_view::ForgetVault carry a folder or a machine key and cannot be
// built from JSON. Every type registers itself before the program starts.
#pragma once

#include <filesystem>
#include <string>

#include "desktop/ui/action.h"

namespace desktop::theme {

// Paths equal component by component: "/" and "\" both separate, repeated
// and trailing separators and "." parts do not count, letter case does.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Forces the catalogue's registrations into the program (static linking
// drops files nothing refers to); answers the number of action types.
int link_action_catalogue();

// The lists are laid out by hand: the formatter rewraps them differently on each pass.
// clang-format off
#define QV_WORKSPACE_ACTIONS(X)                                                                                \
  X(About) X(ArchiveProject) X(CheckForUpdates) X(ClosePane) X(CloseTab) X(CloseWindow) X(Compose)           \
  X(EqualizeViews) X(FontBigger) X(FontReset) X(FontSmaller) X(FullScreen) X(Goto1) X(Goto2) X(Goto3)          \
  X(Goto4) X(Goto5) X(Goto6) X(Goto7) X(Goto8) X(Goto9) X(MergeWindows) X(Minimize) X(MoveTabLeft)             \
  X(MoveTabRight) X(NewSession) X(NewShell) X(NewWindow) X(NextPane) X(NextTab) X(NextView) X(NextWindow)      \
  X(OpenProject) X(OpenSettings) X(OpenShortcuts) X(OpenVault) X(PaneDown) X(PaneLeft) X(PaneRight) X(PaneUp) \
  X(PrevPane) X(PrevTab) X(PrevView) X(PrevWindow) X(RenameWindow) X(ReopenTab) X(ResizeDown) X(ResizeLeft)  \
  X(ResizeRight) X(ResizeUp) X(SaveProject) X(ShowAgentGraph) X(ShowAllAgents) X(ShowChanges) X(ShowDocs)     \
  X(ShowMetrics) X(ShowQr) X(ShowWhatsNew) X(SignIn) X(SignOut) X(SplitDown) X(SplitRight) X(SplitViewDown)   \
  X(SplitViewRight) X(ToggleChat) X(ToggleMode) X(ToggleSidebar) X(Zoom) X(ZoomWindow)
#define QV_APP_ACTIONS(X) X(AccountNote) X(Hide) X(HideOthers) X(OpenHelp) X(ProjectsUnavailable) X(Quit) X(ShowAll) X(VaultNote)
#define QV_TERMINAL_ACTIONS(X)                                                                                  \
  X(ClearBuffer) X(ClearSelection) X(Copy) X(Find) X(FindNext) X(FindPrev) X(Paste) X(ScrollPageDown)          \
  X(ScrollPageUp) X(SelectAll) X(SendBackTab) X(SendTab)
#define QV_DOCS_ACTIONS(X) X(CommitBlock) X(DocSplitDown) X(DocSplitRight) X(ToggleDocMode)
#define QV_COMPOSE_ACTIONS(X) X(ComposeCancel) X(ComposePaste) X(ComposeSend)
#define QV_GRAPH_ACTIONS(X) X(FitView) X(ZoomIn) X(ZoomOut)
#define QV_VAULT_ACTIONS(X)                                                                                     \
  X(CloseTab) X(DailyNote) X(Dismiss) X(GoBack) X(GoForward) X(NewNote) X(PickDown) X(PickUp) X(QuickOpen)     \
  X(SaveNow) X(SearchVault) X(ShowGraph) X(ToggleMode)
// clang-format on

#define QV_DECLARE_WORKSPACE(Name) DESKTOP_UI_UNIT_ACTION(workspace, Name);
#define QV_DECLARE_APP(Name) DESKTOP_UI_UNIT_ACTION(app, Name);
#define QV_DECLARE_TERMINAL(Name) DESKTOP_UI_UNIT_ACTION(terminal, Name);
#define QV_DECLARE_DOCS(Name) DESKTOP_UI_UNIT_ACTION(docs, Name);
#define QV_DECLARE_COMPOSE(Name) DESKTOP_UI_UNIT_ACTION(compose, Name);
#define QV_DECLARE_GRAPH(Name) DESKTOP_UI_UNIT_ACTION(graph, Name);
#define QV_DECLARE_VAULT(Name) DESKTOP_UI_UNIT_ACTION(vault_view, Name);

namespace workspace {
QV_WORKSPACE_ACTIONS(QV_DECLARE_WORKSPACE)

// The File menu's and the sidebar's recent vault.
struct OpenVaultAt final : ui::ActionOf<OpenVaultAt> {
  static constexpr std::string_view kName = "workspace::OpenVaultAt";
  static constexpr std::string_view kDocumentation =
      "The File menu's and the sidebar's recent vault: opens it in a tab.";
  std::filesystem::path folder;
  bool flag = false;
  OpenVaultAt() = default;
  explicit OpenVaultAt(std::filesystem::path f, bool fl = false) : folder(std::move(f)), flag(fl) {}
  friend bool operator==(const OpenVaultAt& a, const OpenVaultAt& b) {
    return same_path(a.folder, b.folder);
  }
  static base::Result<std::unique_ptr<ui::Action>> from_json(const nlohmann::json&);
};

// The Account menu's machine line.
struct RevealMachine final : ui::ActionOf<RevealMachine> {
  static constexpr std::string_view kName = "workspace::RevealMachine";
  static constexpr std::string_view kDocumentation =
      "The Account menu's machine line: opens the sidebar on that machine\n(`key` is the sidebar's "
      "fold key, \"local\" or a slug).";
  std::string key;
  RevealMachine() = default;
  explicit RevealMachine(std::string k) : key(std::move(k)) {}
  friend bool operator==(const RevealMachine& a, const RevealMachine& b) { return a.key == b.key; }
  static base::Result<std::unique_ptr<ui::Action>> from_json(const nlohmann::json&);
};
}  // namespace workspace

namespace app {
QV_APP_ACTIONS(QV_DECLARE_APP)
}
namespace terminal {
QV_TERMINAL_ACTIONS(QV_DECLARE_TERMINAL)
}
namespace docs {
QV_DOCS_ACTIONS(QV_DECLARE_DOCS)
}
namespace compose {
QV_COMPOSE_ACTIONS(QV_DECLARE_COMPOSE)
}
namespace graph {
QV_GRAPH_ACTIONS(QV_DECLARE_GRAPH)
}

namespace vault_view {
QV_VAULT_ACTIONS(QV_DECLARE_VAULT)

// The File menu's Remove Vault from List.
struct ForgetVault final : ui::ActionOf<ForgetVault> {
  static constexpr std::string_view kName = "vault_view::ForgetVault";
  static constexpr std::string_view kDocumentation =
      "The File menu's Remove Vault from List: takes a folder off the list. The\nfolder and its "
      "notes stay where they are.";
  std::filesystem::path folder;
  ForgetVault() = default;
  explicit ForgetVault(std::filesystem::path f) : folder(std::move(f)) {}
  friend bool operator==(const ForgetVault& a, const ForgetVault& b) {
    return same_path(a.folder, b.folder);
  }
  static base::Result<std::unique_ptr<ui::Action>> from_json(const nlohmann::json&);
};
}  // namespace vault_view

}  // namespace desktop::theme

// The names the program's entry, its test and the terminal view's window
// test still take from desktop::app, where the catalogue was before.
namespace desktop::app {
using theme::link_action_catalogue;
namespace terminal = theme::terminal;
}  // namespace desktop::app
