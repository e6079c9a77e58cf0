// Pane actions by their roads: the window for a local shell, this
// machine's tmux on the share's socket for a session of this machine,
// the share's POST /api/action for any session (pane_roads.h decides).
#include <algorithm>
#include <cstdlib>

#include "base/log.h"
#include "desktop/core/share/share_calls.h"
#include "desktop/docs/tab.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/shell_links.h"
#include "desktop/workspace/tab_host.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

constexpr const char* kLog = "quorvel_terminal::workspace";

std::optional<int64_t> active_window_index(const TermPane& p) {
  for (const auto& w : p.windows)
    if (w.active) return w.index;
  return std::nullopt;
}

}  // namespace

PaneKind Workspace::focused_pane_kind() const {
  const TermPane* p = const_cast<Workspace*>(this)->focused_pane();
  if (!p) return PaneKind::None;
  if (p->local_shell) return PaneKind::LocalShell;
  if (!is_local(p->target)) return PaneKind::OtherMachine;
  return share_mux(share_part.state()) ? PaneKind::ThisMachine : PaneKind::ThisMachineNoRecord;
}

void Workspace::pane_action(PaneAction action, size_t n, Cx& cx) {
  TermPane* p = focused_pane();
  std::vector<records::WindowInfo> none;
  std::string view = p ? p->session + "__" + p->client_name : std::string();
  PaneRoad road =
      pane_road(action, focused_pane_kind(), p ? p->windows : none, n, tab_part.all().size(), view);
  if (road.flash && p)
    p->terminal.update(cx.app(), [](terminal::TerminalView& tv, auto&) { tv.request_flash(); });
  switch (road.kind) {
    case PaneRoad::Kind::Nothing:
      return;
    case PaneRoad::Kind::Shell:
      if (road.command == "next-pane") {
        tab_part.cycle_pane(*this, 1, cx);
      } else if (road.command == "prev-pane") {
        tab_part.cycle_pane(*this, -1, cx);
      } else if (road.command == "new-window") {
        new_shell(cx);
      } else if (road.command == "split-down" || road.command == "split-right") {
        split_local_shell(road.command == "split-down", cx);
      } else if (road.command == "close-pane") {
        if (p) close_local_shell(p->id, cx);
      } else if (road.command == "goto-tab") {
        tab_part.activate(*this, road.tab, cx);
      }
      return;
    case PaneRoad::Kind::Mux:
      run_local_mux(std::move(road.mux), cx);
      return;
    case PaneRoad::Kind::Share:
      send_pane_action(std::move(road.action), std::move(road.arg), cx);
      return;
    case PaneRoad::Kind::PreviousPane:
      select_previous_pane(cx);
      return;
    case PaneRoad::Kind::ClosePreview:
      close_focused_pane(cx);
      return;
    case PaneRoad::Kind::Rename:
      if (p) cards.open_rename_for_active_window(*this, p->id, cx);
      return;
    case PaneRoad::Kind::NoResize:
      base::log::info(kLog,
                      "resizing panes on another machine needs qv to support it; drag the border "
                      "if its tmux has mouse on");
      return;
  }
}

namespace {

std::optional<std::filesystem::path> user_home() {
  const char* h = std::getenv("HOME");
  if (h && *h) return std::filesystem::path(h);
  return std::nullopt;
}

}  // namespace

// The answer of a link's open, for the pane whose terminal was clicked.
void Workspace::apply_document_link(Workspace& w, uint32_t pane,
                                    std::variant<ShellLink, std::string> v, Cx& c) {
  if (const auto* why = std::get_if<std::string>(&v)) {
    // Told over the terminal that was clicked, while it is there.
    for (auto& t : w.tab_part.all())
      for (auto& p : t.panes)
        if (p.id == pane)
          p.terminal.update(c.app(), [&](terminal::TerminalView& tv, auto& tcx) {
            tv.flash_terminal_notice("not opened: " + *why, tcx);
          });
    return;
  }
  // Read-only in this machine's documents tab, with "Add to Documents".
  ShellLink& link = std::get<ShellLink>(v);
  base::log::info(kLog, "document link: {}", link.path.string());
  WorkspaceTabHost host(w, c);
  auto index = w.view_tabs.open_docs(host, SavedTarget{LocalTarget{}});
  auto* docs = index ? content_as<docs::DocsTab>(w.tab_part.all()[*index]) : nullptr;
  if (!docs) return;
  docs->open_local_doc(c.app(), link.path.string(), std::move(link.text));
}

void Workspace::open_local_shell_link(uint32_t pane, std::string link, Cx& cx) {
  run_net_task(
      cx,
      [link = std::move(link),
       home = user_home()]() -> boost::asio::awaitable<std::variant<ShellLink, std::string>> {
        co_return open_shell_link(link, home);
      },
      [pane](Workspace& w, std::optional<std::variant<ShellLink, std::string>> v, Cx& c) {
        if (v) apply_document_link(w, pane, std::move(*v), c);
      });
}

void Workspace::open_pane_folder_link(uint32_t pane, std::string link,
                                      std::optional<std::string> mux_pane, Cx& cx) {
  // Without this machine's share there is no tmux to ask: nothing opens.
  if (!std::holds_alternative<ShareFound>(share_part.state())) return;
  const TermPane* p = nullptr;
  for (const auto& t : tab_part.all())
    for (const auto& q : t.panes)
      if (q.id == pane) p = &q;
  if (!p || p->local_shell || !is_local(p->target)) return;
  // The view's own session stands for its active pane.
  std::string target = mux_pane.value_or(p->session + "__" + p->client_name);
  run_net_task(
      cx,
      [mux = share_mux(share_part.state()), target, link = std::move(link),
       home = user_home()]() -> boost::asio::awaitable<std::variant<ShellLink, std::string>> {
        std::string folder;
        if (mux) {
          auto op = core::run_mux_command(
              *mux, {"display-message", "-p", "-t", target, "#{pane_current_path}"});
          auto read = co_await std::move(op);
          if (read) {
            folder = std::move(*read);
            while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r'))
              folder.pop_back();
          }
        }
        if (folder.empty() || folder.front() != '/')
          co_return std::string("the pane's folder is not known");
        co_return open_document_link(link, std::filesystem::path(folder), home);
      },
      [pane](Workspace& w, std::optional<std::variant<ShellLink, std::string>> v, Cx& c) {
        if (v) apply_document_link(w, pane, std::move(*v), c);
      });
}

void Workspace::run_local_mux(std::vector<std::string> args, Cx& cx) {
  auto mux = share_mux(share_part.state());
  run_net_task(
      cx,
      [mux, args = std::move(args)]() -> boost::asio::awaitable<base::Result<std::string>> {
        if (!mux) co_return std::unexpected(base::Error("tmux is not reachable"));
        auto op = core::run_mux_command(*mux, args);
        co_return co_await std::move(op);
      },
      [](Workspace& w, std::optional<base::Result<std::string>> v, Cx& c) {
        if (v && !*v) base::log::info(kLog, "tmux: {}", v->error().text());
        w.window_poll.read_tab_again(w, c);
      });
}

void Workspace::select_previous_pane(Cx& cx) {
  TermPane* p = focused_pane();
  if (!p || p->local_shell) return;
  auto ref = tab_part.pane_ref(p->id);
  auto window = active_window_index(*p);
  if (!ref || !window) return;
  run_net_task(
      cx,
      [connector = options.connector_for(ref->target), session = ref->session,
       window = std::to_string(
           *window)]() -> boost::asio::awaitable<base::Result<std::vector<records::PaneRow>>> {
        auto open = connector(false);
        auto c = co_await std::move(open);
        if (!c) co_return std::unexpected(c.error());
        auto op = core::get_pane_rows(std::move(*c), session, window);
        co_return co_await std::move(op);
      },
      [ref = *ref](Workspace& w, std::optional<base::Result<std::vector<records::PaneRow>>> v,
                   Cx& c) {
        if (!v) return;
        if (!*v) {
          base::log::info(kLog, "previous pane: {}", v->error().text());
          w.refresh_tab_windows(c);
          return;
        }
        std::vector<std::string> ids;
        std::optional<std::string> active;
        for (const auto& row : **v) {
          ids.push_back(row.id);
          if (row.active) active = row.id;
        }
        // The action's answer reads the windows again; without one they
        // are read here.
        if (auto prev = previous_pane(ids, active))
          w.send_pane_action_to(ref, "select-pane", records::Json(*prev), c,
                                ActionStep::PreviousPane);
        else
          w.refresh_tab_windows(c);
      });
}

void Workspace::split_local_shell(bool column, Cx& cx) {
  TermPane* p = focused_pane();
  split_local_shell_beside(p ? p->id : 0, column, cx);
}

void Workspace::split_local_shell_beside(uint32_t beside, bool column, Cx& cx) {
  std::optional<ShellProcess> shell;
  if (const Tab* tab = tab_part.active_term_tab())
    for (const auto& x : tab->panes)
      if (x.id == beside && x.local_shell) shell = shell_process_of(x, cx.app());
  run_net_task(
      cx,
      [shell]() -> boost::asio::awaitable<std::optional<std::string>> {
        if (!shell) co_return std::nullopt;
        co_return shell_folder_of(*shell);
      },
      [column, beside](Workspace& w, std::optional<std::optional<std::string>> folder, Cx& c) {
        Tab* t = w.tab_part.active_term_tab();
        // The tab changed meanwhile: nothing is added anywhere.
        if (!t) return;
        // Beside the pane asked for while it is there, else the focused one.
        uint32_t a = 0;
        for (const auto& x : t->panes)
          if (x.id == beside) a = beside;
        if (a == 0)
          if (TermPane* focused = w.focused_pane()) a = focused->id;
        TermPane pane = w.new_local_shell_pane(folder ? std::move(*folder) : std::nullopt, c);
        w.tab_part.add_beside(w, std::move(pane), a, column, false, c);
      });
}

}  // namespace desktop::workspace
