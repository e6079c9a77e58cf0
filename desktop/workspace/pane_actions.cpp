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
#include "desktop/workspace/pane_flows.h"
#include "desktop/workspace/pane_roads.h"
#include "desktop/workspace/shell_links.h"
#include "desktop/workspace/shell_proc.h"
#include "desktop/workspace/tab_host.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

constexpr const char* kLog = "quorvel_terminal::workspace";

// Gives the index of the first window flagged active, or nothing when the list is empty or no
// window carries the flag. select_previous_pane stops on nothing, since it has no window whose
// panes it could ask for.
std::optional<int64_t> active_window_index(const TermPane& p) {
  for (const auto& w : p.windows)
    if (w.active) return w.index;
  return std::nullopt;
}

}  // namespace

// The tests run from the most specific to the least: a local shell is settled before its target is
// looked at, and the target before the tmux record. A pane of this machine therefore counts as
// ThisMachine only while local_mux() gives something to run commands on; otherwise it is
// ThisMachineNoRecord.
PaneKind PaneFlows::focused_pane_kind(PanesWindow& win) {
  const TermPane* p = win.tab_list().focused_pane();
  if (!p) return PaneKind::None;
  if (p->local_shell) return PaneKind::LocalShell;
  if (!is_local(p->target)) return PaneKind::OtherMachine;
  return win.local_mux() ? PaneKind::ThisMachine : PaneKind::ThisMachineNoRecord;
}

// pane_road makes the choice and this function only carries it out, so a new rule about which road
// an action takes belongs there. With no focused pane the road is still asked for, with an empty
// window list and an empty view name, so every branch that needs `p` checks it.
void PaneFlows::pane_action(PanesWindow& win, PaneAction action, size_t n, WorkspaceCx& cx) {
  WindowTabs& tabs = win.tabs();
  TermPane* p = tabs.list().focused_pane();
  std::vector<records::WindowInfo> none;
  // The view's session name is the session and the client joined by two underscores: session
  // "main" with client "c1" gives "main__c1". open_pane_folder_link builds the same name, so the
  // two must change together.
  std::string view = p ? p->session + "__" + p->client_name : std::string();
  PaneRoad road = pane_road(action, focused_pane_kind(win), p ? p->windows : none, n,
                            tabs.list().all().size(), view);
  // The flash is separate from the road's kind: it is asked for before the switch, so it shows
  // even when the road is Nothing.
  if (road.flash && p)
    p->terminal.update(cx.app(), [](terminal::TerminalView& tv, auto&) { tv.request_flash(); });
  switch (road.kind) {
    case PaneRoad::Kind::Nothing:
      return;
    case PaneRoad::Kind::Shell:
      // Commands are matched by their text, and one that matches no branch does nothing and
      // reports nothing. A command added to pane_road for local shells needs its branch here too.
      if (road.command == "next-pane") {
        tabs.cycle_pane(win, 1, cx);
      } else if (road.command == "prev-pane") {
        tabs.cycle_pane(win, -1, cx);
      } else if (road.command == "new-window") {
        new_shell(win, cx);
      } else if (road.command == "split-down" || road.command == "split-right") {
        split_local_shell(win, road.command == "split-down", cx);
      } else if (road.command == "close-pane") {
        if (p) close_local_shell(win, p->id, cx);
      } else if (road.command == "goto-tab") {
        tabs.activate(win, road.tab, cx);
      }
      return;
    case PaneRoad::Kind::Mux:
      run_local_mux(win, std::move(road.mux), cx);
      return;
    case PaneRoad::Kind::Share:
      send_pane_action(win, std::move(road.action), std::move(road.arg), cx);
      return;
    case PaneRoad::Kind::PreviousPane:
      select_previous_pane(win, cx);
      return;
    case PaneRoad::Kind::ClosePreview:
      close_focused_pane(win, cx);
      return;
    case PaneRoad::Kind::Rename:
      if (p) win.open_rename_for_active_window(p->id, cx);
      return;
    case PaneRoad::Kind::NoResize:
      base::log::info(kLog,
                      "resizing panes on another machine needs qv to support it; drag the border "
                      "if its tmux has mouse on");
      return;
  }
}

namespace {

// An empty HOME counts as unset, so callers never get an empty path as the home folder.
std::optional<std::filesystem::path> user_home() {
  const char* h = std::getenv("HOME");
  if (h && *h) return std::filesystem::path(h);
  return std::nullopt;
}

}  // namespace

// The answer of a link's open, for the pane whose terminal was clicked.
void PaneFlows::apply_document_link(PanesWindow& win, uint32_t pane,
                                    std::variant<ShellLink, std::string> v, WorkspaceCx& cx) {
  // The variant holds either the opened document or, as a string, the reason it was not opened.
  if (const auto* why = std::get_if<std::string>(&v)) {
    // Told over the terminal that was clicked, while it is there.
    if (TermPane* p = win.tab_list().pane(pane))
      p->terminal.update(cx.app(), [&](terminal::TerminalView& tv, auto& tcx) {
        tv.flash_terminal_notice("not opened: " + *why, tcx);
      });
    return;
  }
  ShellLink& link = std::get<ShellLink>(v);
  base::log::info(kLog, "document link: {}", link.path.string());
  win.open_local_document(link.path.string(), std::move(link.text), cx);
}

void Workspace::open_local_document(std::string path, std::string text, Cx& cx) {
  WorkspaceTabHost host(*this, cx);
  auto index = view_tabs.open_docs(host, SavedTarget{LocalTarget{}});
  // The list is read only after open_docs, because the index it returns refers to the list as it
  // stands then. No index, or a tab whose content is not a DocsTab, ends in the return below.
  auto* docs = index ? content_as<docs::DocsTab>(tab_list().all()[*index]) : nullptr;
  if (!docs) return;
  docs->open_local_doc(cx.app(), std::move(path), std::move(text));
}

// The file is read in the task and the answer handled on the window passed back. The pane travels
// as its id, not as a pointer, because it may be closed before the answer comes.
void PaneFlows::open_local_shell_link(uint32_t pane, std::string link, WorkspaceCx& cx) {
  run_part_task(
      cx, reach_,
      [link = std::move(link),
       home = user_home()]() -> boost::asio::awaitable<std::variant<ShellLink, std::string>> {
        co_return open_shell_link(link, home);
      },
      [pane](PanesWindow& back, std::optional<std::variant<ShellLink, std::string>> v,
             WorkspaceCx& c) {
        // An empty optional means the task brought no answer at all, which is different from a
        // reason string; nothing is shown then.
        if (v) apply_document_link(back, pane, std::move(*v), c);
      });
}

void PaneFlows::open_pane_folder_link(PanesWindow& win, uint32_t pane, std::string link,
                                      std::optional<std::string> mux_pane, WorkspaceCx& cx) {
  // Without this machine's share there is no tmux to ask: nothing opens.
  if (!win.found_share()) return;
  const TermPane* p = win.tab_list().pane(pane);
  // The link is resolved against a folder on this machine's disk, so panes of other machines are
  // refused, and local shells too, as they have no tmux pane to ask.
  if (!p || p->local_shell || !is_local(p->target)) return;
  // The view's own session stands for its active pane.
  std::string target = mux_pane.value_or(p->session + "__" + p->client_name);
  run_part_task(
      cx, reach_,
      [mux = win.local_mux(), target, link = std::move(link),
       home = user_home()]() -> boost::asio::awaitable<std::variant<ShellLink, std::string>> {
        std::string folder;
        if (mux) {
          auto op = core::run_mux_command(
              *mux, {"display-message", "-p", "-t", target, "#{pane_current_path}"});
          auto read = co_await std::move(op);
          if (read) {
            folder = std::move(*read);
            // tmux ends its answer with a line break, which would otherwise become part of the
            // path: "/srv/app\n" is cut to "/srv/app".
            while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r'))
              folder.pop_back();
          }
        }
        // One test covers every way of not knowing the folder: no mux, a failed command, an empty
        // answer or one that is not an absolute path.
        if (folder.empty() || folder.front() != '/')
          co_return std::string("the pane's folder is not known");
        co_return open_document_link(link, std::filesystem::path(folder), home);
      },
      [pane](PanesWindow& back, std::optional<std::variant<ShellLink, std::string>> v,
             WorkspaceCx& c) {
        if (v) apply_document_link(back, pane, std::move(*v), c);
      });
}

void PaneFlows::run_local_mux(PanesWindow& win, std::vector<std::string> args, WorkspaceCx& cx) {
  run_part_task(
      cx, reach_,
      [mux = win.local_mux(),
       args = std::move(args)]() -> boost::asio::awaitable<base::Result<std::string>> {
        // A missing mux becomes an ordinary error, so it reaches the log by the same way as a
        // failed command.
        if (!mux) co_return std::unexpected(base::Error("tmux is not reachable"));
        auto op = core::run_mux_command(*mux, args);
        co_return co_await std::move(op);
      },
      [](PanesWindow& back, std::optional<base::Result<std::string>> v, WorkspaceCx& c) {
        if (v && !*v) base::log::info(kLog, "tmux: {}", v->error().text());
        // The tab is read again after a failure as well, so the window shows what tmux really
        // holds rather than what the command was meant to do.
        back.read_tab_again(c);
      });
}

void PaneFlows::send_pane_action(PanesWindow& win, std::string action,
                                 std::optional<records::Json> arg, WorkspaceCx& cx) {
  TermPane* p = win.tab_list().focused_pane();
  if (!p || p->local_shell) return;
  if (auto ref = win.tab_list().pane_ref(p->id))
    send_pane_action_to(win, *ref, std::move(action), std::move(arg), cx);
}

// Takes two trips: the rows of the active window's panes are read first, then the pane before the
// active one is selected through send_pane_action_to.
void PaneFlows::select_previous_pane(PanesWindow& win, WorkspaceCx& cx) {
  TermPane* p = win.tab_list().focused_pane();
  if (!p || p->local_shell) return;
  auto ref = win.tab_list().pane_ref(p->id);
  auto window = active_window_index(*p);
  if (!ref || !window) return;
  // The session and window are copied now, so the answer applies to the pane that was focused at
  // the request even if the focus moves meanwhile.
  run_part_task(
      cx, reach_,
      [connector = win.options_connector(ref->target), session = ref->session,
       window = std::to_string(
           *window)]() -> boost::asio::awaitable<base::Result<std::vector<records::PaneRow>>> {
        auto open = connector(false);
        auto c = co_await std::move(open);
        if (!c) co_return std::unexpected(c.error());
        auto op = core::get_pane_rows(std::move(*c), session, window);
        co_return co_await std::move(op);
      },
      [ref = *ref](PanesWindow& back, std::optional<base::Result<std::vector<records::PaneRow>>> v,
                   WorkspaceCx& c) {
        if (!v) return;
        if (!*v) {
          base::log::info(kLog, "previous pane: {}", v->error().text());
          back.refresh_tab_windows(c);
          return;
        }
        // The ids keep the order of the rows, since previous_pane works out its answer from that
        // order and the active id.
        std::vector<std::string> ids;
        std::optional<std::string> active;
        for (const auto& row : **v) {
          ids.push_back(row.id);
          if (row.active) active = row.id;
        }
        // The action's answer reads the windows again; without one they
        // are read here.
        if (auto prev = previous_pane(ids, active))
          back.pane_flows().send_pane_action_to(back, ref, "select-pane", records::Json(*prev), c,
                                                ActionStep::PreviousPane);
        else
          back.refresh_tab_windows(c);
      });
}

// Id 0 stands for "no pane" here and in split_local_shell_beside.
void PaneFlows::split_local_shell(PanesWindow& win, bool column, WorkspaceCx& cx) {
  TermPane* p = win.tab_list().focused_pane();
  split_local_shell_beside(win, p ? p->id : 0, column, cx);
}

void PaneFlows::split_local_shell_beside(PanesWindow& win, uint32_t beside, bool column,
                                         WorkspaceCx& cx) {
  // Stays empty unless `beside` is a local shell in the active terminal tab; the split still goes
  // ahead then, only without a folder to start in.
  std::optional<ShellProcess> shell;
  if (const Tab* tab = win.tab_list().active_term_tab())
    for (const auto& x : tab->panes)
      if (x.id == beside && x.local_shell) shell = shell_process_of(x, cx.app());
  run_part_task(
      cx, reach_,
      [shell]() -> boost::asio::awaitable<std::optional<std::string>> {
        if (!shell) co_return std::nullopt;
        co_return shell_folder_of(*shell);
      },
      [column, beside](PanesWindow& back, std::optional<std::optional<std::string>> folder,
                       WorkspaceCx& c) {
        WindowTabs& tabs = back.tabs();
        Tab* t = tabs.list().active_term_tab();
        // The tab changed meanwhile: nothing is added anywhere.
        if (!t) return;
        // Beside the pane asked for while it is there, else the focused one.
        uint32_t a = 0;
        // The tab may have changed while the folder was looked up, so the id is searched for
        // again. If pane 7 was asked for but has closed and pane 9 has the focus, `a` becomes 9.
        for (const auto& x : t->panes)
          if (x.id == beside) a = beside;
        if (a == 0)
          if (TermPane* focused = tabs.list().focused_pane()) a = focused->id;
        // The outer optional is empty when the task brought no answer, the inner one when no
        // folder was found; both lead to a shell without a given folder.
        TermPane pane = back.new_local_shell_pane(folder ? std::move(*folder) : std::nullopt, c);
        tabs.add_beside(back, std::move(pane), a, column, false, c);
      });
}

}  // namespace desktop::workspace
