// Closing with a question, end to end, headless, against a real share on a
// private tmux with a temporary home: the pane bar's window close, a share
// pane's close (asked only when something runs, and aimed at the pane the
// question named), a terminal view's close of one tmux pane, and local
// shells that ask before they end and go when their shell exits.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/status/tab.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/workspace/pane_flows.h"
#include "desktop/workspace/shell_proc.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/window_compose.h"
#include "desktop/workspace/window_fixture.h"
#include "desktop/workspace/window_poll.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace_testing.h"

namespace desktop::workspace {
namespace {

using namespace window_testing;
using namespace std::chrono_literals;
namespace ws = theme::workspace;

struct SessionsTest : WindowTest {
  std::unique_ptr<qv::testing::ShareProcess> share;
  std::optional<base::testing::ScopedEnv> home;

  void start() {
    share = start_share();
    ASSERT_GT(share->port, 0);
    home.emplace("QUORVEL_HOME", share->home.path());
    start_classic();
    ASSERT_NO_FATAL_FAILURE(open_window());
    ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share->log();
  }
  void TearDown() override { close_window(); }

  std::string tmux_windows(const std::string& session) {
    return share->tmux({"list-windows", "-t", "=" + session + ":", "-F", "#{window_name}"});
  }
  bool has_window(const std::string& session, const std::string& name) {
    return ("\n" + tmux_windows(session)).find("\n" + name + "\n") != std::string::npos;
  }
  // The panes of main's window `name`, as "<pane id> <command>" lines.
  std::string panes_of(const std::string& target) {
    return share->tmux({"list-panes", "-t", target, "-F", "#{pane_id} #{pane_current_command}"});
  }
  size_t count_lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  const TermPane* pane(uint32_t id) {
    for (const auto& t : WorkspaceProbe::tabs(w()))
      for (const auto& p : t.panes)
        if (p.id == id) return &p;
    return nullptr;
  }
  const records::WindowInfo* window_named(uint32_t pane_id, const std::string& name) {
    if (const TermPane* p = pane(pane_id))
      for (const auto& win : p->windows)
        if (win.name == name) return &win;
    return nullptr;
  }
};

TEST_F(SessionsTest, ClosingAWindowOfThePaneBarAsksWhatStillRuns) {
  ASSERT_NO_FATAL_FAILURE(start());
  share->tmux({"new-window", "-d", "-n", "busy", "-t", "=main:", "exec sleep 100"});
  ASSERT_TRUE(h->dispatch(ws::ToggleMode{}));
  uint32_t id = tab0()->panes[0].id;
  ASSERT_TRUE(until([&] { return window_named(id, "busy") != nullptr; })) << tmux_windows("main");
  ui::testing::SavePngOnFailure png(*h, "sessions-close-window");
  std::string close = "pane-window-close-" + std::to_string(id) + "-" +
                      std::to_string(window_named(id, "busy")->index);

  // Its close mark shows while the pointer is over its window.
  ASSERT_TRUE(h->find(close) && h->find(close)->interactivity);
  EXPECT_FALSE(h->find(close)->interactivity->shown_on_group_hover.empty());

  // Cancel keeps it.
  ASSERT_TRUE(h->click(close));
  ASSERT_TRUE(until([&] { return h->prompt() != nullptr; })) << share->log();
  EXPECT_EQ(h->prompt()->title, "Close window \u201cbusy\u201d?");
  EXPECT_EQ(h->prompt()->detail, "Still running: sleep.");
  EXPECT_EQ(h->prompt()->answers, (std::vector<std::string>{"Close", "Cancel"}));
  ASSERT_TRUE(h->answer("Cancel"));
  EXPECT_EQ(h->prompt(), nullptr);
  EXPECT_TRUE(has_window("main", "busy"));

  // Close removes it from tmux, and the pane bar follows.
  ASSERT_TRUE(h->click(close));
  ASSERT_TRUE(until([&] { return h->prompt() != nullptr; }));
  ASSERT_TRUE(h->answer("Close"));
  ASSERT_TRUE(until([&] { return !has_window("main", "busy"); })) << tmux_windows("main");
  ASSERT_TRUE(until([&] { return window_named(id, "busy") == nullptr; }));
  EXPECT_FALSE(h->find(close));

  // The stand-in Claude in a window: its agent is named with it, once the
  // share knows it (its hooks tell the share through agent.json).
  std::string config = share->user_home / "claude-config";
  ASSERT_TRUE(base::make_dirs(config, 0700));
  share->tmux({"new-window", "-d", "-n", "agent", "-c", share->user_home.path(), "-t", "=main:",
               "exec env QV_BIN=" + base::testing::program("qv-dev") +
                   " QUORVEL_HOME=" + share->home.path() + " CLAUDE_CONFIG_DIR=" + config +
                   " FAKE_CLAUDE_SESSION=11111111-2222-3333-4444-555555555555 " +
                   base::testing::program("fakes/claude")});
  ASSERT_TRUE(until([&] { return window_named(id, "agent") != nullptr; }));
  std::string agent_close = "pane-window-close-" + std::to_string(id) + "-" +
                            std::to_string(window_named(id, "agent")->index);
  std::string detail;
  ASSERT_TRUE(until(
      [&] {
        if (!h->click(agent_close) || !h->run_until([&] { return h->prompt() != nullptr; }))
          return false;
        detail = h->prompt()->detail;
        EXPECT_EQ(h->prompt()->title, "Close window \u201cagent\u201d?");
        h->answer("Cancel");
        return detail == "Still running: claude (claude).";
      },
      60s))
      << detail << "\n"
      << panes_of("=main:agent");
  EXPECT_TRUE(has_window("main", "agent")) << "Cancel keeps it";
  ASSERT_TRUE(h->click(agent_close));
  ASSERT_TRUE(until([&] { return h->prompt() != nullptr; }));
  ASSERT_TRUE(h->answer("Close"));
  ASSERT_TRUE(until([&] { return !has_window("main", "agent"); })) << tmux_windows("main");

  // A window where nothing runs is still asked about, with what closing does.
  share->tmux({"new-window", "-d", "-n", "idle", "-t", "=main:"});
  ASSERT_TRUE(until([&] { return window_named(id, "idle") != nullptr; }));
  ASSERT_TRUE(h->click("pane-window-close-" + std::to_string(id) + "-" +
                       std::to_string(window_named(id, "idle")->index)));
  ASSERT_TRUE(until([&] { return h->prompt() != nullptr; }));
  EXPECT_EQ(h->prompt()->detail, "Its panes close with it.");
  ASSERT_TRUE(h->key("enter"));
  ASSERT_TRUE(until([&] { return !has_window("main", "idle"); })) << tmux_windows("main");
}

TEST_F(SessionsTest, ClosingASharePaneAsksOnlyWhenSomethingRunsAndClosesThePaneItNamed) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(h->dispatch(ws::ToggleMode{}));
  uint32_t main_pane = tab0()->panes[0].id;
  ASSERT_TRUE(until([&] { return !tab0()->panes[0].windows.empty(); }));
  std::string view = "=main__" + tab0()->panes[0].client_name + ":";
  ui::testing::SavePngOnFailure png(*h, "sessions-close-pane");
  ASSERT_TRUE(until([&] { return count_lines(panes_of(view)) == 1; })) << share->tmux({"ls"});

  // An idle pane closes at once: a split of the shell, then ctrl-alt-w.
  ASSERT_TRUE(h->dispatch(ws::SplitRight{}));
  ASSERT_TRUE(until([&] { return count_lines(panes_of(view)) == 2; })) << panes_of(view);
  ASSERT_TRUE(h->key("ctrl-alt-w"));
  ASSERT_TRUE(until([&] { return count_lines(panes_of(view)) == 1; })) << panes_of(view);
  EXPECT_EQ(h->prompt(), nullptr) << "nothing ran: no question";

  // A pane running sleep: asked, and Cancel leaves it.
  share->tmux({"split-window", "-t", view, "exec sleep 100"});
  ASSERT_TRUE(until([&] { return count_lines(panes_of(view)) == 2; }));
  ASSERT_TRUE(h->key("ctrl-alt-w"));
  ASSERT_TRUE(until([&] { return h->prompt() != nullptr; })) << share->log();
  EXPECT_EQ(h->prompt()->title, "Close this pane?");
  EXPECT_EQ(h->prompt()->detail, "Still running in this window: sleep");
  ASSERT_TRUE(h->key("escape"));
  EXPECT_EQ(h->prompt(), nullptr);
  EXPECT_EQ(count_lines(panes_of(view)), 2u);

  // Asked again; before the answer the focus moves to a new session's tab.
  // Close ends the pane the question named, not the one focused then.
  ASSERT_TRUE(h->key("ctrl-alt-w"));
  ASSERT_TRUE(until([&] { return h->prompt() != nullptr; }));
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::pane_flows(x).new_session(WorkspaceProbe::panes_window(x), LocalTarget{}, c);
  });
  ASSERT_TRUE(until([&] {
    return WorkspaceProbe::tabs(w()).size() == 2 && WorkspaceProbe::active(w()) == 1u;
  })) << share->log();
  uint32_t desk_pane = WorkspaceProbe::tabs(w())[1].panes[0].id;
  ASSERT_TRUE(until([&] { return pane(desk_pane) && !pane(desk_pane)->windows.empty(); }));
  // desk's own session: its window is the one the new tab's view shows.
  std::string desk_view = "=desk:";
  share->tmux({"split-window", "-t", desk_view, "exec sleep 100"});
  ASSERT_EQ(count_lines(panes_of(desk_view)), 2u) << share->tmux({"ls"});
  ASSERT_TRUE(h->answer("Close"));
  ASSERT_TRUE(until([&] { return count_lines(panes_of(view)) == 1; })) << panes_of(view);
  EXPECT_EQ(panes_of(view).find("sleep"), std::string::npos) << panes_of(view);
  EXPECT_EQ(count_lines(panes_of(desk_view)), 2u) << "the focused pane is left alone";
  EXPECT_TRUE(pane(main_pane)) << "the window's pane stays: only its tmux pane closed";
}

TEST_F(SessionsTest, ATerminalViewsCloseOfOneTmuxPaneAsksAboutThatPaneOnly) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(h->dispatch(ws::ToggleMode{}));
  uint32_t id = tab0()->panes[0].id;
  ASSERT_TRUE(until([&] { return !tab0()->panes[0].windows.empty(); }));
  // main's one window, which the pane's view shows too.
  std::string view = "=main:";
  ui::testing::SavePngOnFailure png(*h, "sessions-close-mux-pane");
  auto split = [&](const std::string& command) {
    std::string out =
        share->tmux({"split-window", "-d", "-P", "-F", "#{pane_id}", "-t", view, command});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  std::string busy = split("exec sleep 100");
  std::string idle = split("sh");
  ASSERT_TRUE(until([&] { return count_lines(panes_of(view)) == 3; }));

  // The idle one closes without a question, though its window runs sleep.
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::pane_flows(x).close_mux_pane(WorkspaceProbe::panes_window(x), id, idle, c);
  });
  ASSERT_TRUE(until([&] { return panes_of(view).find(idle + " ") == std::string::npos; }))
      << panes_of(view);
  EXPECT_EQ(h->prompt(), nullptr);

  // The busy one asks about its own program.
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::pane_flows(x).close_mux_pane(WorkspaceProbe::panes_window(x), id, busy, c);
  });
  ASSERT_TRUE(until([&] { return h->prompt() != nullptr; }));
  EXPECT_EQ(h->prompt()->title, "Close this pane?");
  EXPECT_EQ(h->prompt()->detail.rfind("Still running in it: sleep", 0), 0u) << h->prompt()->detail;
  ASSERT_TRUE(h->answer("Close"));
  ASSERT_TRUE(until([&] { return panes_of(view).find(busy + " ") == std::string::npos; }))
      << panes_of(view);
}

TEST_F(SessionsTest, ALocalShellAsksWhileAProgramRunsAndGoesWhenItsShellExits) {
  ASSERT_NO_FATAL_FAILURE(start());
  ui::testing::SavePngOnFailure png(*h, "sessions-local-shell");
  ASSERT_TRUE(h->key("ctrl-alt-shift-n"));
  ASSERT_TRUE(until([&] { return WorkspaceProbe::tabs(w()).size() == 2; }));
  uint32_t shell = WorkspaceProbe::tabs(w())[1].panes[0].id;
  ASSERT_TRUE(WorkspaceProbe::tabs(w())[1].panes[0].local_shell);
  ASSERT_TRUE(until([&] { return screen(shell).find("$") != std::string::npos; }));

  EXPECT_TRUE(label(1).starts_with(">_ ")) << label(1);

  // ctrl-shift-e beside it starts a shell in its folder.
  h->type("cd /tmp\r");
  ASSERT_TRUE(until([&] {
    auto sp = shell_process_of(*pane(shell), app);
    return sp && shell_folder_of(*sp) == "/tmp";
  }));
  ASSERT_TRUE(h->key("ctrl-shift-e"));
  ASSERT_TRUE(until([&] { return WorkspaceProbe::tabs(w())[1].panes.size() == 2; }));
  uint32_t below = WorkspaceProbe::tabs(w())[1].panes[1].id;
  EXPECT_EQ(WorkspaceProbe::tabs(w())[1].focused, below);
  ASSERT_TRUE(WorkspaceProbe::tabs(w())[1].layout.as_split() &&
              WorkspaceProbe::tabs(w())[1].layout.as_split()->column);
  ASSERT_TRUE(until([&] { return screen(below).find("$") != std::string::npos; }));
  h->type("pwd\r");
  ASSERT_TRUE(until([&] { return screen(below).find("\n/tmp\n") != std::string::npos; }))
      << screen(below);

  // Each shell of the tab has its bar; a split on the one not focused
  // focuses it and opens the new shell to its right; "×" closes a shell.
  h->draw();
  ASSERT_TRUE(h->find(fmt::format("pane-bar-{}", shell)));
  ASSERT_TRUE(h->find(fmt::format("pane-bar-{}", below)));
  EXPECT_FALSE(h->text_of(fmt::format("shell-title-{}", shell)).empty());
  ASSERT_TRUE(h->click(fmt::format("shell-split-right-{}", shell)));
  ASSERT_TRUE(until([&] { return WorkspaceProbe::tabs(w())[1].panes.size() == 3; }));
  uint32_t right = WorkspaceProbe::tabs(w())[1].panes[2].id;
  EXPECT_EQ(WorkspaceProbe::tabs(w())[1].focused, right);
  {
    // The top half is now split in a row: the first shell, then the new one.
    const auto* top = WorkspaceProbe::tabs(w())[1].layout.as_split();
    ASSERT_TRUE(top && top->column);
    const auto* row = top->kids[0].as_split();
    ASSERT_TRUE(row && !row->column) << "beside the shell clicked, not the one focused";
  }
  h->draw();
  ASSERT_TRUE(h->click(fmt::format("close-shell-{}", right)));
  ASSERT_TRUE(until([&] { return WorkspaceProbe::tabs(w())[1].panes.size() == 2; }));
  EXPECT_EQ(pane(right), nullptr);

  // A link to a missing file flashes why it did not open.
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::pane_flows(x).open_local_shell_link(below, "/nowhere-at-all/notes.md", c);
  });
  ASSERT_TRUE(until([&] {
    return pane(below)->terminal.read(app).notice() ==
           std::optional<std::string>("not opened: /nowhere-at-all/notes.md: no such file");
  }));

  // Shells that run nothing close at once, the tab with the last one.
  ASSERT_TRUE(h->key("ctrl-alt-w"));
  ASSERT_TRUE(until([&] {
    return WorkspaceProbe::tabs(w()).size() == 2 && WorkspaceProbe::tabs(w())[1].panes.size() == 1;
  }));
  ASSERT_TRUE(h->key("ctrl-alt-w"));
  ASSERT_TRUE(until([&] { return WorkspaceProbe::tabs(w()).size() == 1; }));
  EXPECT_EQ(h->prompt(), nullptr);

  ASSERT_TRUE(h->key("ctrl-alt-shift-n"));
  ASSERT_TRUE(until([&] { return WorkspaceProbe::tabs(w()).size() == 2; }));
  shell = WorkspaceProbe::tabs(w())[1].panes[0].id;
  ASSERT_TRUE(until([&] { return screen(shell).find("$") != std::string::npos; }));
  h->type("sleep 100\r");
  // The shell's child shows in /proc once it forked and became sleep.
  auto programs = [&] {
    auto sp = shell_process_of(*pane(shell), app);
    return sp ? shell_programs_of(*sp).value_or(std::vector<std::string>{})
              : std::vector<std::string>{};
  };
  ASSERT_TRUE(until([&] { return programs() == std::vector<std::string>{"sleep"}; }));
  ASSERT_TRUE(h->key("ctrl-alt-w"));
  ASSERT_TRUE(until([&] { return h->prompt() != nullptr; }));
  EXPECT_EQ(h->prompt()->title, "Close this shell?");
  EXPECT_EQ(h->prompt()->detail, "Still running in it: sleep");
  ASSERT_TRUE(h->answer("Cancel"));
  EXPECT_EQ(WorkspaceProbe::tabs(w()).size(), 2u);
  // Closing its tab asks the same.
  ASSERT_TRUE(h->dispatch(theme::workspace::CloseTab{}));
  ASSERT_TRUE(until([&] { return h->prompt() != nullptr; }));
  EXPECT_EQ(h->prompt()->title, "Close this shell?");
  ASSERT_TRUE(h->answer("Cancel"));
  EXPECT_EQ(WorkspaceProbe::tabs(w()).size(), 2u);

  // Interrupted, then `exit`: the pane goes with its shell.
  window->focus(pane(shell)->terminal.read(app).focus_handle());
  h->key("ctrl-c");
  // The interrupt flushes what was typed meanwhile: exit once the prompt is back.
  ASSERT_TRUE(until([&] {
    std::string text = screen(shell);
    return text.find("^C") != std::string::npos &&
           text.find("$", text.find("^C")) != std::string::npos;
  })) << screen(shell);
  // (`true` first: a shell that exits with the interrupt's status keeps its
  // pane to show how it ended.)
  h->type("true\rexit\r");
  ASSERT_TRUE(until([&] { return WorkspaceProbe::tabs(w()).size() == 1; })) << screen(shell);
}

TEST_F(SessionsTest, NewSessionsWindowsRenamesAndPanesThroughTheirRoads) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(until([&] { return !WorkspaceProbe::poll(w()).local_sessions().empty(); }));
  ui::testing::SavePngOnFailure png(*h, "sessions-roads");
  auto has_session = [&](const std::string& name) {
    return ("\n" + share->tmux({"list-sessions", "-F", "#{session_name}"}))
               .find("\n" + name + "\n") != std::string::npos;
  };
  // ctrl-shift-n: "desk", then "desk2", each in a tab of its own.
  ASSERT_TRUE(h->key("ctrl-shift-n"));
  ASSERT_TRUE(until([&] { return WorkspaceProbe::tabs(w()).size() == 2; })) << share->log();
  EXPECT_EQ(WorkspaceProbe::tabs(w())[1].panes[0].session, "desk");
  ASSERT_TRUE(until([&] {
    return std::any_of(WorkspaceProbe::poll(w()).local_sessions().begin(),
                       WorkspaceProbe::poll(w()).local_sessions().end(),
                       [](const auto& s) { return s.name == "desk"; });
  }));
  ASSERT_TRUE(h->key("ctrl-shift-n"));
  ASSERT_TRUE(until([&] { return WorkspaceProbe::tabs(w()).size() == 3; })) << share->log();
  EXPECT_EQ(WorkspaceProbe::tabs(w())[2].panes[0].session, "desk2");
  EXPECT_TRUE(has_session("desk") && has_session("desk2"));
  EXPECT_EQ(WorkspaceProbe::active(w()), 2u);

  ASSERT_TRUE(h->dispatch(ws::ToggleMode{}));
  uint32_t id = WorkspaceProbe::tabs(w())[2].panes[0].id;
  std::string view = "=desk2__" + pane(id)->client_name + ":";
  auto shown = [&](const char* format) {
    std::string out = share->tmux({"display-message", "-p", "-t", view, format});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  ASSERT_TRUE(until([&] { return shown("#{window_index}") == "0"; })) << share->tmux({"ls"});

  // alt-2 picks the second window of the list and sends its own index, 5.
  share->tmux({"new-window", "-d", "-t", "=desk2:5"});
  ASSERT_TRUE(until([&] { return pane(id)->windows.size() == 2; }));
  ASSERT_TRUE(h->key("alt-2"));
  ASSERT_TRUE(until([&] { return shown("#{window_index}") == "5"; })) << shown("#{window_index}");

  // A double click on the pane bar's window opens the rename card; Save
  // renames the tmux window.
  ASSERT_TRUE(h->double_click("pane-window-" + std::to_string(id) + "-5"));
  ASSERT_TRUE(until([&] { return h->find("rename-card") != nullptr; }));
  EXPECT_EQ(WorkspaceProbe::cards(w()).rename()->input.read(app).text(), pane(id)->windows[1].name);
  // The name typed over the one shown.
  ASSERT_TRUE(h->key("ctrl-a"));
  h->type("logs #1");
  ASSERT_TRUE(h->click("rename-save"));
  ASSERT_TRUE(until([&] { return has_window("desk2", "logs #1"); })) << tmux_windows("desk2");
  ASSERT_TRUE(until([&] { return !WorkspaceProbe::cards(w()).rename(); }));
  EXPECT_FALSE(h->find("rename-card"));
  // The spaces around a name are not part of it; the same name again sends
  // nothing (tmux's own later name stays).
  auto rename_to = [&](const char* typed) {
    EXPECT_TRUE(h->double_click("pane-window-" + std::to_string(id) + "-5"));
    EXPECT_TRUE(until([&] { return h->find("rename-card") != nullptr; }));
    update([&](Workspace& x, Workspace::Cx&) {
      WorkspaceProbe::cards(x).rename()->input.update(
          app, [&](ui::TextInput& in, auto& c) { in.set_text(typed, c); });
    });
    EXPECT_TRUE(h->click("rename-save"));
  };
  ASSERT_TRUE(until([&] { return pane(id)->windows[1].name == "logs #1"; }));
  rename_to("  logs #2 \t");
  ASSERT_TRUE(until([&] { return has_window("desk2", "logs #2"); })) << tmux_windows("desk2");
  ASSERT_TRUE(until([&] { return !WorkspaceProbe::cards(w()).rename(); }));
  ASSERT_TRUE(until([&] { return pane(id)->windows[1].name == "logs #2"; }));
  ASSERT_TRUE(h->double_click("pane-window-" + std::to_string(id) + "-5"));
  ASSERT_TRUE(until([&] { return h->find("rename-card") != nullptr; }));
  share->tmux({"rename-window", "-t", "=desk2:5", "outside"});
  ASSERT_TRUE(h->key("ctrl-a"));
  h->type(" logs #2");
  ASSERT_TRUE(h->click("rename-save"));
  EXPECT_FALSE(WorkspaceProbe::cards(w()).rename()) << "closed at once, nothing to send";
  h->run_for(600ms);
  EXPECT_TRUE(has_window("desk2", "outside")) << tmux_windows("desk2");

  // ctrl-alt-left selects the tmux pane on the left of the active one.
  ASSERT_TRUE(h->dispatch(ws::SplitRight{}));
  ASSERT_TRUE(until([&] { return shown("#{window_panes}") == "2"; }));
  ASSERT_TRUE(until([&] { return shown("#{pane_left}") != "0"; }));
  ASSERT_TRUE(h->key("ctrl-alt-left"));
  ASSERT_TRUE(until([&] { return shown("#{pane_left}") == "0"; })) << shown("#{pane_left}");

  // ctrl-shift-alt-up moves the border above the active pane up by 2 rows.
  ASSERT_TRUE(h->dispatch(ws::SplitDown{}));
  ASSERT_TRUE(until([&] { return shown("#{window_panes}") == "3"; }));
  ASSERT_TRUE(until([&] { return shown("#{pane_top}") != "0"; }));
  int top = std::stoi(shown("#{pane_top}"));
  ASSERT_TRUE(h->key("ctrl-shift-alt-up"));
  ASSERT_TRUE(until([&] { return std::stoi(shown("#{pane_top}")) == top - 2; }))
      << top << " " << shown("#{pane_top}");
}

// A window picked and renamed from outside before the new pane connected
// waits in the pane, and goes (selected, then renamed) once it connects.
TEST_F(SessionsTest, AWindowPickedBeforeThePaneConnectedGoesWhenItConnects) {
  ASSERT_NO_FATAL_FAILURE(start());
  share->tmux({"new-session", "-d", "-s", "later"});
  share->tmux({"new-window", "-d", "-t", "=later:4"});
  ui::testing::SavePngOnFailure png(*h, "sessions-early-pick");
  uint32_t id = 0;
  // One update: the new pane cannot have connected before the save.
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::tab_part(x).open_session(WorkspaceProbe::tabs_window(x), LocalTarget{}, "later",
                                             c);
    id = WorkspaceProbe::tab_list(x).focused_pane()->id;
    WorkspaceProbe::tab_part(x).begin_rename_window(WorkspaceProbe::tabs_window(x), LocalTarget{},
                                                    "later", 4, "old", c);
    ASSERT_TRUE(WorkspaceProbe::cards(x).rename());
    ASSERT_TRUE(WorkspaceProbe::tab_list(x).focused_pane()->pending_window == WindowPick{4});
    WorkspaceProbe::cards(x).rename()->input.update(
        app, [](ui::TextInput& in, auto& ic) { in.set_text("early", ic); });
    WorkspaceProbe::cards(x).submit_rename(WorkspaceProbe::cards_window(x), c);
  });
  EXPECT_FALSE(WorkspaceProbe::cards(w()).rename())
      << "the name waits with the pick; nothing was sent";
  ASSERT_TRUE(pane(id)->pending_window == (WindowPick{4, "early"}));
  ASSERT_TRUE(until([&] { return has_window("later", "early"); })) << tmux_windows("later");
  EXPECT_FALSE(pane(id)->pending_window);
  std::string view = "=later__" + pane(id)->client_name + ":";
  ASSERT_TRUE(until([&] {
    return share->tmux({"display-message", "-p", "-t", view, "#{window_index}"}) == "4\n";
  })) << share->tmux({"ls"})
      << share->tmux({"list-windows", "-a", "-F",
                      "#{session_name} #{window_index} #{window_name} #{window_active}"});
}

// The pane bar's split and zoom buttons act on the pane whose bar was
// clicked, through its own view, while another pane holds the focus.
TEST_F(SessionsTest, PaneBarButtonsActOnTheClickedPane) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(h->dispatch(ws::ToggleMode{}));
  // Without the sidebar each half of the window keeps its buttons as
  // buttons (a narrower bar holds them in its menu) and has room for its
  // windows beside them.
  ASSERT_TRUE(h->dispatch(ws::ToggleSidebar{}));
  ui::testing::SavePngOnFailure png(*h, "sessions-pane-bar-buttons");
  share->tmux({"new-window", "-d", "-t", "=main:3"});
  ASSERT_TRUE(h->dispatch(ws::SplitViewRight{}));
  ASSERT_EQ(tab0()->panes.size(), 2u);
  uint32_t a = tab0()->panes[0].id, b = tab0()->panes[1].id;
  auto view_of = [&](uint32_t id) { return "=main__" + pane(id)->client_name + ":"; };
  auto shown = [&](uint32_t id, const char* format) {
    std::string out = share->tmux({"display-message", "-p", "-t", view_of(id), format});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  ASSERT_TRUE(until([&] { return shown(b, "#{session_name}").ends_with(pane(b)->client_name); }));
  // b, focused, shows window 3; a shows window 0.
  share->tmux({"select-window", "-t", view_of(b) + "3"});
  ASSERT_TRUE(until([&] { return shown(b, "#{window_index}") == "3"; }));
  ASSERT_EQ(tab0()->focused, b);
  ASSERT_TRUE(until([&] { return h->find("pane-split-right-" + std::to_string(a)) != nullptr; }));
  ASSERT_TRUE(h->click("pane-split-right-" + std::to_string(a)));
  ASSERT_TRUE(until([&] { return shown(a, "#{window_panes}") == "2"; }));
  EXPECT_EQ(shown(b, "#{window_panes}"), "1") << "b's window was not split";
  // A click on a's window tab shows that window in a; the keyboard stays
  // in b, which stays the focused pane.
  auto keyboard_in = [&](uint32_t id) {
    return pane(id)->terminal.read(app).focus_handle().is_focused(*window);
  };
  ASSERT_TRUE(keyboard_in(b));
  ASSERT_TRUE(until([&] { return h->find("pane-window-" + std::to_string(a) + "-3") != nullptr; }));
  ASSERT_TRUE(h->click("pane-window-" + std::to_string(a) + "-3"));
  ASSERT_TRUE(until([&] { return shown(a, "#{window_index}") == "3"; }));
  h->draw();
  EXPECT_TRUE(keyboard_in(b));
  EXPECT_FALSE(keyboard_in(a));
  EXPECT_EQ(tab0()->focused, b);

  // a's compose button opens the card for a, not for the focused pane.
  EXPECT_EQ(h->tooltip_of("pane-compose-" + std::to_string(a)),
            "Write a message and send it to this terminal in one go (Ctrl+Shift+K)");
  ASSERT_TRUE(h->click("pane-compose-" + std::to_string(a)));
  ASSERT_TRUE(WorkspaceProbe::compose_card(w()).has_value());
  EXPECT_EQ(WorkspaceProbe::compose_card(w())->pane, a);
  ASSERT_TRUE(h->key("escape"));
  EXPECT_FALSE(WorkspaceProbe::compose_card(w()));

  // Back to a's split window, whose zoom follows.
  ASSERT_TRUE(h->click("pane-window-" + std::to_string(a) + "-0"));
  ASSERT_TRUE(until([&] { return shown(a, "#{window_index}") == "0"; }));
  ASSERT_TRUE(h->click("pane-zoom-" + std::to_string(a)));
  ASSERT_TRUE(until([&] { return shown(a, "#{window_zoomed_flag}") == "1"; }));
  EXPECT_EQ(shown(b, "#{window_zoomed_flag}"), "0");
}

TEST_F(SessionsTest, AReopenedSplitTabComesBackWithoutTheSessionThatEnded) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(until([&] { return !WorkspaceProbe::poll(w()).local_sessions().empty(); }));
  ui::testing::SavePngOnFailure png(*h, "sessions-reopen-split");
  share->tmux({"new-session", "-d", "-s", "gone"});
  share->tmux({"new-session", "-d", "-s", "kept"});
  // Both listed first: a session's leaving the list below then says the
  // share's own list has moved on past its end, not that it was never seen.
  auto listed = [&](const std::string& name) {
    const auto& all = WorkspaceProbe::poll(w()).local_sessions();
    return std::any_of(all.begin(), all.end(), [&](const auto& s) { return s.name == name; });
  };
  ASSERT_TRUE(until([&] { return listed("gone") && listed("kept"); }));
  // A tab of "kept" (its row in the sidebar clicked) with "gone" beside it.
  ASSERT_TRUE(until([&] { return h->find("row-local-kept") != nullptr; }));
  ASSERT_TRUE(h->click("row-local-kept"));
  ASSERT_TRUE(until(
      [&] { return WorkspaceProbe::tabs(w()).size() == 2 && WorkspaceProbe::active(w()) == 1u; }));
  // A split tab whose one session ended comes back with the other alone.
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::tab_part(x).split_pane(
        WorkspaceProbe::tabs_window(x), false,
        std::make_pair(SavedTarget{LocalTarget{}}, std::string("gone")), c);
  });
  ASSERT_EQ(WorkspaceProbe::tabs(w())[1].panes.size(), 2u);
  // Closed with its tab's close button.
  ASSERT_TRUE(h->click("close-tab-1"));
  ASSERT_EQ(WorkspaceProbe::tabs(w()).size(), 1u);
  ASSERT_EQ(WorkspaceProbe::closed_tabs(w()).size(), 1u);
  auto ended = [&](const std::string& name) {
    std::string ls = share->tmux({"list-sessions", "-F", "#{session_name}"});
    for (size_t at = 0; at < ls.size();) {
      size_t end = ls.find('\n', at);
      if (end == std::string::npos) end = ls.size();
      std::string s = ls.substr(at, end - at);
      if (s == name || s.starts_with(name + "__")) share->tmux({"kill-session", "-t", "=" + s});
      at = end + 1;
    }
    if (("\n" + share->tmux({"list-sessions", "-F", "#{session_name}"})).find("\n" + name) !=
        std::string::npos)
      return false;
    // The reopen asks the share, whose list comes a moment after tmux's.
    return !listed(name);
  };
  ASSERT_TRUE(until([&] { return ended("gone"); }));
  ASSERT_TRUE(h->key("ctrl-alt-shift-t"));
  ASSERT_TRUE(until([&] { return WorkspaceProbe::tabs(w()).size() == 2; }));
  ASSERT_EQ(WorkspaceProbe::tabs(w())[1].panes.size(), 1u);
  EXPECT_EQ(WorkspaceProbe::tabs(w())[1].panes[0].session, "kept");
  EXPECT_EQ(WorkspaceProbe::tabs(w())[1].layout.as_split(), nullptr);

  // With both ended: nothing opens, the card says why.
  // Closed with its tab's close button.
  ASSERT_TRUE(h->click("close-tab-1"));
  ASSERT_TRUE(until([&] { return ended("kept"); }));
  ASSERT_TRUE(h->key("ctrl-alt-shift-t"));
  ASSERT_TRUE(until([&] { return WorkspaceProbe::cards(w()).info().has_value(); }));
  EXPECT_EQ(*WorkspaceProbe::cards(w()).info(), "That tab's sessions have ended");
  EXPECT_EQ(WorkspaceProbe::tabs(w()).size(), 1u);
}

// UI mode on this machine: the view session of each pane drops tmux's
// status line and takes the mouse, and out of it gets the session's own
// options back.
TEST_F(SessionsTest, UIModeReachesThisMachinesViews) {
  ASSERT_NO_FATAL_FAILURE(start());
  const TermPane& p = tab0()->panes[0];
  std::string view = p.session + "__" + p.client_name;
  ASSERT_TRUE(until([&] {
    return share->tmux({"has-session", "-t", "=" + view}).find("can't") == std::string::npos &&
           ("\n" + share->tmux({"list-sessions", "-F", "#{session_name}"}))
                   .find("\n" + view + "\n") != std::string::npos;
  })) << share->tmux({"list-sessions"});
  auto option = [&](const char* name) {
    return share->tmux({"show-options", "-v", "-t", "=" + view + ":", name});
  };
  ASSERT_FALSE(WorkspaceProbe::ui_mode(w()));
  EXPECT_EQ(option("status").find("off"), std::string::npos);
  ASSERT_TRUE(h->dispatch(ws::ToggleMode{}));
  ASSERT_TRUE(until([&] {
    return option("status").starts_with("off") && option("mouse").starts_with("on");
  })) << option("status")
      << option("mouse");
  ASSERT_TRUE(h->dispatch(ws::ToggleMode{}));
  ASSERT_TRUE(until([&] { return option("status").find("off") == std::string::npos; }))
      << option("status");
}

// ShowMetrics opens the focused pane's machine's metrics, and asked again
// brings the same tab forward.
TEST_F(SessionsTest, ShowMetricsOpensTheMachinesMetricsTabOnce) {
  ASSERT_NO_FATAL_FAILURE(start());
  size_t before = WorkspaceProbe::tabs(w()).size();
  ASSERT_TRUE(h->dispatch(ws::ShowMetrics{}));
  h->draw();
  ASSERT_EQ(WorkspaceProbe::tabs(w()).size(), before + 1);
  ASSERT_EQ(WorkspaceProbe::active(w()), before);
  const auto* m = std::get_if<kinds::Metrics>(&*WorkspaceProbe::tabs(w())[before].key);
  ASSERT_TRUE(m);
  EXPECT_TRUE(is_local(m->target));
  EXPECT_TRUE(view_of<status::MetricsTab>(WorkspaceProbe::tabs(w())[before]));
  ASSERT_TRUE(h->dispatch(ws::NextTab{}));
  ASSERT_EQ(WorkspaceProbe::active(w()), 0u);
  ASSERT_TRUE(h->dispatch(ws::ShowMetrics{}));
  EXPECT_EQ(WorkspaceProbe::tabs(w()).size(), before + 1);
  EXPECT_EQ(WorkspaceProbe::active(w()), before);
}

TEST_F(SessionsTest, ARefusedRenameKeepsTheCardOpenWithTheSharesError) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(h->dispatch(ws::ToggleMode{}));
  uint32_t id = tab0()->panes[0].id;
  ASSERT_TRUE(until([&] { return !tab0()->panes[0].windows.empty(); }));
  ui::testing::SavePngOnFailure png(*h, "sessions-rename-refused");
  // RenameWindow opens the card on the active window.
  ASSERT_TRUE(h->dispatch(ws::RenameWindow{}));
  ASSERT_TRUE(until([&] { return h->find("rename-card") != nullptr; }));
  EXPECT_EQ(WorkspaceProbe::cards(w()).rename()->window, tab0()->panes[0].windows[0].index);
  // A window that is gone: the share refuses, the card stays with the error.
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::cards(x).open_rename_card(WorkspaceProbe::cards_window(x), id, 99,
                                              tab0()->panes[0].windows[0].name, c);
    WorkspaceProbe::cards(x).rename()->input.update(
        app, [](ui::TextInput& in, auto& ic) { in.set_text("new", ic); });
  });
  ASSERT_TRUE(h->click("rename-save"));
  EXPECT_TRUE(WorkspaceProbe::cards(w()).rename()->saving);
  ASSERT_TRUE(until([&] {
    return WorkspaceProbe::cards(w()).rename() &&
           WorkspaceProbe::cards(w()).rename()->error.has_value();
  }));
  EXPECT_FALSE(WorkspaceProbe::cards(w()).rename()->saving) << "another try may be sent";
  EXPECT_TRUE(h->find("rename-error"));
  EXPECT_FALSE(has_window("main", "new"));
  // An empty name is not sent.
  update([&](Workspace& x, Workspace::Cx&) {
    WorkspaceProbe::cards(x).rename()->input.update(
        app, [](ui::TextInput& in, auto& ic) { in.set_text("  ", ic); });
  });
  ASSERT_TRUE(h->click("rename-save"));
  EXPECT_FALSE(WorkspaceProbe::cards(w()).rename()->saving);
  EXPECT_EQ(WorkspaceProbe::cards(w()).rename()->error, "A window needs a name");
  // Cancel closes it; a press on the backdrop does too.
  ASSERT_TRUE(h->click("rename-cancel"));
  EXPECT_FALSE(WorkspaceProbe::cards(w()).rename());
  ASSERT_TRUE(h->dispatch(ws::RenameWindow{}));
  ASSERT_TRUE(until([&] { return h->find("rename-card") != nullptr; }));
  h->click_at({5, 300});
  EXPECT_FALSE(WorkspaceProbe::cards(w()).rename());
}

}  // namespace
}  // namespace desktop::workspace
