// The window end to end, headless, against a real share (`qv __agent` on a
// private tmux with a temporary home): opening the default session, typing,
// split views, the divider, closing a view, the pane bar in UI mode, a
// second run in the same home putting everything back, a session the
// share set up again after tmux was killed opening by itself, and a tab
// that follows its session across renames.
#include "desktop/ui/window.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QImage>
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/log.h"
#include "base/testing/testing.h"
#include "desktop/core/net/net_runtime.h"
#include "desktop/core/update/feature_switches.h"
#include "desktop/docs/docs_view.h"
#include "desktop/docs/tab.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/terminal/view/terminal_view_testing.h"
#include "desktop/workspace/machine_links.h"
#include "desktop/workspace/mux_rows.h"
#include "desktop/workspace/pane_flows.h"
#include "desktop/workspace/placement.h"
#include "desktop/workspace/strip_view.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/window_files.h"
#include "desktop/workspace/window_fixture.h"
#include "desktop/workspace/window_poll.h"
#include "desktop/workspace/window_share.h"
#include "desktop/workspace/window_strip.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace_testing.h"

namespace desktop::workspace {
namespace {

using namespace window_testing;
using namespace std::chrono_literals;
namespace ws = theme::workspace;

// UI mode on at once, and the active tab's tmux panes read.
void ui_mode_now(WindowRig& rig) {
  rig.update([](Workspace& x, Workspace::Cx& cx) {
    WorkspaceProbe::set_ui_mode(x, true);
    WorkspaceProbe::poll(x).refresh_pane_layout(WorkspaceProbe::poll_window(x), cx);
  });
}

TEST_F(WindowTest, OpensMainSplitsDragsClosesAndComesBack) {
  qv::testing::ShareProcess share({"--port", "0", "--mux", "tmux", "--session", "main"},
                                  {"QUORVEL_TOKEN=" + std::string(kToken)});
  ASSERT_GT(share.port, 0);
  // The share record the start verb writes: the window finds the share by it.
  nlohmann::json rec = {{"pid", share.pid},
                        {"port", share.port},
                        {"token", kToken},
                        {"session", "main"},
                        {"url", "http://127.0.0.1:" + std::to_string(share.port)}};
  ASSERT_TRUE(base::write_file(share.home / "agent.json", rec.dump(), 0600));
  base::testing::ScopedEnv home("QUORVEL_HOME", share.home.path());

  start_classic();
  ASSERT_NO_FATAL_FAILURE(open_window());
  EXPECT_FALSE(WorkspaceProbe::ui_mode(w())) << "the window starts in the mode the settings hold";
  uint32_t first = 0;
  {
    ui::testing::SavePngOnFailure png(*h, "workspace-window");
    ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share.log();
    const auto* found = std::get_if<ShareFound>(&WorkspaceProbe::local_share(w()));
    ASSERT_NE(found, nullptr);
    std::string host = found->share.version.hostname;
    ASSERT_FALSE(host.empty());
    ASSERT_TRUE(until([&] { return label(0) == host + " \u203a main"; })) << label(0);

    first = tab0()->panes[0].id;
    ASSERT_TRUE(until([&] { return view_sessions(share) == 1; }));
    h->type("echo from-the-window-$((6*7))\r");
    ASSERT_TRUE(until([&] {
      return screen(first).find("from-the-window-42") != std::string::npos;
    })) << screen(first);

    // A second client of main beside it.
    ASSERT_TRUE(h->dispatch(ws::SplitViewRight{}));
    ASSERT_EQ(tab0()->panes.size(), 2u);
    uint32_t second = tab0()->panes[1].id;
    EXPECT_EQ(tab0()->focused, second);
    EXPECT_NE(tab0()->panes[0].client_name, tab0()->panes[1].client_name);
    ASSERT_TRUE(until([&] { return view_sessions(share) == 2; })) << share.tmux({"ls"});
    EXPECT_EQ(label(0), host + " \u203a main +1");

    ASSERT_TRUE(h->dispatch(ws::NextView{}));
    EXPECT_EQ(tab0()->focused, first);
    h->draw();
    EXPECT_TRUE(tab0()->panes[0].terminal.read(app).focus_handle().is_focused(*window));

    // The divider stops where the right pane keeps 0.08.
    auto divider = h->bounds_of("divider-0--1");
    ASSERT_TRUE(divider);
    h->drag(divider->center(), {1279, divider->center().y});
    const auto* split = tab0()->layout.as_split();
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(split->sizes.size(), 2u);
    EXPECT_NEAR(split->sizes[1], 0.08f, 1e-5);
    EXPECT_NEAR(split->sizes[0], 0.92f, 1e-5);
    EXPECT_FALSE(WorkspaceProbe::strip(w()).divider_drag());

    // Where the window stands is kept too.
    update([&](Workspace& x, Workspace::Cx&) {
      WorkspaceProbe::set_pending_placement(x, window_placement_of(*window));
      WorkspaceProbe::files(x).save_files(WorkspaceProbe::tab_list(x));
    });
    ASSERT_TRUE(base::exists(share.home / "desktop/window.json"));
    auto saved = load_tabs_file();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->tabs.size(), 1u);
  }

  // A second run in the same home puts back the tabs, the split's sizes,
  // the focused view and the active tab.
  close_window();
  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "workspace-window-again");
  ASSERT_TRUE(until([&] { return tab0() && tab0()->panes.size() == 2; })) << share.log();
  const PaneSplit* split = tab0()->layout.as_split();
  ASSERT_NE(split, nullptr);
  EXPECT_FALSE(split->column);
  EXPECT_NEAR(split->sizes[0], 0.92f, 1e-5);
  EXPECT_NEAR(split->sizes[1], 0.08f, 1e-5);
  EXPECT_EQ(WorkspaceProbe::active(w()), 0u);
  EXPECT_NE(tab0()->panes[0].client_name, tab0()->panes[1].client_name)
      << "two restored views of one session attach under names of their own";
  EXPECT_EQ(tab0()->focused, tab0()->panes[0].id) << "the left view had the focus";
  // The window opens on the display it was on, where it was.
  auto kept = parse_placement(*base::read_file(share.home / "desktop/window.json"));
  ASSERT_TRUE(kept);
  auto placement = load_window_placement({{1, 1}, {1280, 800}}, {640, 400});
  EXPECT_TRUE(placement.display.has_value());
  EXPECT_EQ(placement.bounds.origin, (ui::Point{kept->x, kept->y}));
  first = tab0()->panes[0].id;
  ASSERT_TRUE(until([&] { return view_sessions(share) == 2; }))
      << share.tmux({"ls"}) << statuses()
      << share.log().substr(share.log().size() > 3000 ? share.log().size() - 3000 : 0);

  // CloseTab closes only the focused view.
  ASSERT_TRUE(h->dispatch(ws::CloseTab{}));
  ASSERT_EQ(WorkspaceProbe::tabs(w()).size(), 1u);
  ASSERT_EQ(tab0()->panes.size(), 1u);
  EXPECT_NE(tab0()->panes[0].id, first);
  ASSERT_TRUE(until([&] { return view_sessions(share) == 1; })) << share.tmux({"ls"});

  // UI mode: the pane bar lists main's windows; ctrl-shift-t adds one.
  ASSERT_TRUE(h->dispatch(ws::ToggleMode{}));
  // The choice is kept for the next window.
  EXPECT_TRUE(settings::settings(app).ui_mode);
  EXPECT_NE(
      base::read_file(share.home / "desktop/settings.json").value_or("").find("\"uiMode\": true"),
      std::string::npos);
  uint32_t pane = tab0()->panes[0].id;
  std::string bar = "pane-bar-" + std::to_string(pane);
  ASSERT_TRUE(until([&] { return h->find(bar) && !tab0()->panes[0].windows.empty(); }));
  EXPECT_FLOAT_EQ(h->bounds_of(bar)->size.height, 30);
  size_t before = tab0()->panes[0].windows.size();
  int64_t index = tab0()->panes[0].windows[0].index;
  EXPECT_TRUE(h->find("pane-window-" + std::to_string(pane) + "-" + std::to_string(index)));
  ASSERT_TRUE(h->key("ctrl-shift-t"));
  ASSERT_TRUE(until([&] { return tab0()->panes[0].windows.size() == before + 1; }))
      << share.tmux({"list-windows", "-t", "main"});

  // The pane's tmux panes reach its terminal view: a split of its window
  // shows two.
  ASSERT_TRUE(h->dispatch(ws::SplitRight{}));
  ASSERT_TRUE(until([&] { return tab0()->panes[0].terminal.read(app).pane_rows().size() == 2; }))
      << share.tmux({"list-panes", "-a"});
}

// A port that accepts connections and never answers, and one that refuses.
struct SilentPort {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  explicit SilentPort(bool listening) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n), 0);
    port = ntohs(a.sin_port);
    if (listening) {
      EXPECT_EQ(::listen(fd, 8), 0);
    } else {
      ::close(fd);
      fd = -1;
    }
  }
  ~SilentPort() {
    if (fd >= 0) ::close(fd);
  }
};

terminal::Connector fixed_connector(int port) {
  return [port](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
    core::ShareClient c;
    c.auth = {core::ShareAuth::Kind::Token, "not-this-token"};
    c.base = *core::parse_url("http://127.0.0.1:" + std::to_string(port) + "/");
    co_return c;
  };
}

TEST(RestoreChecks, EachMachineIsBoundedAndOneSilentMachineHoldsNobody) {
  auto share = start_share();
  ASSERT_GT(share->port, 0);
  base::testing::ScopedEnv home("QUORVEL_HOME", share->home.path());
  SilentPort silent(true), refused(false);
  auto links = std::make_shared<MachineLinks>();
  auto connector_for = [&, links](const SavedTarget& t) -> terminal::Connector {
    if (const auto* r = std::get_if<RemoteTarget>(&t))
      return fixed_connector(r->slug == "silent" ? silent.port : refused.port);
    return machine_connector(links, t);
  };
  auto run = [&](SessionsByMachine wanted, std::chrono::milliseconds limit) {
    auto f = boost::asio::co_spawn(core::net_runtime().executor(),
                                   restore_check_task(wanted, connector_for, limit),
                                   boost::asio::use_future);
    return f.get();
  };
  const RemoteTarget kSilent{"silent", "Silent"}, kRefused{"refused", "Refused"};
  SessionsByMachine wanted = {{LocalTarget{}, {"main"}}, {kSilent, {"a"}}, {kRefused, {"b"}}};

  // The silent machine is given up at the limit, long before its requests'
  // own 10 s; the others answer (or fail) meanwhile.
  auto start = std::chrono::steady_clock::now();
  auto r = run(wanted, 1500ms);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 9s);
  EXPECT_EQ(r.asked, wanted) << "every machine asked stays in the map";
  ASSERT_EQ(r.answered.size(), 1u) << "the silent and the refusing machine add nothing";
  EXPECT_EQ(r.answered[0].target, SavedTarget{LocalTarget{}});
  EXPECT_TRUE(r.answered[0].session_names.count("main"));
  EXPECT_FALSE(r.answered[0].pending.pending) << "a share with nothing waiting";

  // Without the silent machine nothing waits for the limit: a refusal ends
  // its check at once.
  start = std::chrono::steady_clock::now();
  r = run({{LocalTarget{}, {"main"}}, {kRefused, {"b"}}}, 60s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_EQ(r.answered.size(), 1u);

  // No machine: an empty answer at once.
  r = run({}, 60s);
  EXPECT_TRUE(r.asked.empty());
  EXPECT_TRUE(r.answered.empty());
}

TEST_F(WindowTest, SavedTabsComeBackWithoutTheSessionsThatEnded) {
  auto share = start_share();
  ASSERT_GT(share->port, 0);
  base::testing::ScopedEnv home("QUORVEL_HOME", share->home.path());
  // A split of main and a session that is gone, then a tab of the gone
  // session alone, active.
  SavedTabs saved;
  saved.tabs = {SavedTermTab{SavedNode{
                    SavedSplit{true,
                               {0.3f, 0.7f},
                               {SavedNode{SavedLeaf{LocalTarget{}, "main", false}},
                                SavedNode{SavedLeaf{LocalTarget{}, "gone-session", true}}}}}},
                SavedTermTab{SavedNode{SavedLeaf{LocalTarget{}, "gone-session", true}}}};
  saved.active = 1;
  write_tabs_file(saved);
  // The share's tmux gives its programs no UTF-8 locale: the window says so
  // once a pane of this machine connects.
  share->tmux({"set-environment", "-g", "LC_ALL", "POSIX"});
  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "workspace-saved-checked");
  ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share->log();
  EXPECT_EQ(WorkspaceProbe::tabs(w()).size(), 1u);
  ASSERT_EQ(tab0()->panes.size(), 1u);
  EXPECT_EQ(tab0()->panes[0].session, "main");
  EXPECT_EQ(tab0()->layout.as_split(), nullptr) << "the split left with one pane is that pane";
  EXPECT_EQ(WorkspaceProbe::active(w()), 0u);
  auto kept = load_tabs_file();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->tabs.size(), 1u) << "tabs.json is written once the check answered";
  ASSERT_TRUE(until([&] { return WorkspaceProbe::poll(w()).utf8_warning(); }));
  EXPECT_TRUE(WorkspaceProbe::poll(w()).locale_check_started());
}

TEST_F(WindowTest, ReopenNewSessionAndNewShell) {
  auto share = start_share();
  ASSERT_GT(share->port, 0);
  base::testing::ScopedEnv home("QUORVEL_HOME", share->home.path());
  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "workspace-reopen");
  ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share->log();
  ASSERT_TRUE(until([&] { return !WorkspaceProbe::poll(w()).local_sessions().empty(); }));
  // The share's own sessions (a view of a pane is "<session>__<client>").
  auto has_session = [&](const std::string& name) {
    return ("\n" + share->tmux({"list-sessions", "-F", "#{session_name}"}))
               .find("\n" + name + "\n") != std::string::npos;
  };

  // A new session: "desk", made on the share and opened in a tab of its own.
  ASSERT_TRUE(h->dispatch(ws::NewSession{}));
  ASSERT_TRUE(until([&] { return WorkspaceProbe::tabs(w()).size() == 2; })) << share->log();
  EXPECT_EQ(WorkspaceProbe::tabs(w())[1].panes[0].session, "desk");
  EXPECT_EQ(WorkspaceProbe::active(w()), 1u);
  EXPECT_TRUE(has_session("desk"));

  // Closed and reopened: its session still runs.
  ASSERT_TRUE(h->dispatch(ws::CloseTab{}));
  ASSERT_EQ(WorkspaceProbe::tabs(w()).size(), 1u);
  ASSERT_EQ(WorkspaceProbe::closed_tabs(w()).size(), 1u);
  ASSERT_TRUE(h->dispatch(ws::ReopenTab{}));
  ASSERT_TRUE(until([&] { return WorkspaceProbe::tabs(w()).size() == 2; }));
  EXPECT_EQ(WorkspaceProbe::tabs(w())[1].panes[0].session, "desk");
  EXPECT_TRUE(WorkspaceProbe::closed_tabs(w()).empty());

  // Closed again and its session ended: nothing opens, the card says why.
  // The closed view lets go of desk first, so that nothing attaches it again.
  ASSERT_TRUE(h->dispatch(ws::CloseTab{}));
  auto desk_attached = [&] {
    std::string ls =
        "\n" + share->tmux({"list-sessions", "-F", "#{session_name} #{session_attached}"});
    for (size_t at = ls.find("\ndesk__"); at != std::string::npos;
         at = ls.find("\ndesk__", at + 1)) {
      size_t end = ls.find('\n', at + 1);
      std::string line = ls.substr(at + 1, end == std::string::npos ? end : end - at - 1);
      if (!line.ends_with(" 0")) return true;
    }
    return false;
  };
  ASSERT_TRUE(until([&] { return !desk_attached(); }))
      << share->tmux({"list-sessions", "-F", "#{session_name} #{session_attached}"})
      << share->tmux({"list-clients", "-F", "#{client_name} #{client_session} #{client_pid}"});
  // The session ends (with the closed view's session of its group).
  ASSERT_TRUE(until([&] {
    std::string ls = share->tmux({"list-sessions", "-F", "#{session_name}"});
    for (size_t at = 0; at < ls.size();) {
      size_t end = ls.find('\n', at);
      if (end == std::string::npos) end = ls.size();
      std::string name = ls.substr(at, end - at);
      if (name == "desk" || name.starts_with("desk__"))
        share->tmux({"kill-session", "-t", "=" + name});
      at = end + 1;
    }
    return !has_session("desk");
  })) << share->tmux({"list-sessions", "-F",
                      "#{session_name} #{session_attached} #{session_group}"})
      << share->log().substr(share->log().size() > 4000 ? share->log().size() - 4000 : 0);
  ASSERT_TRUE(h->dispatch(ws::ReopenTab{}));
  ASSERT_TRUE(until([&] { return WorkspaceProbe::cards(w()).info().has_value(); }))
      << WorkspaceProbe::tabs(w()).size() << "\n"
      << share->tmux({"list-sessions", "-F", "#{session_name} #{session_attached}"});
  EXPECT_EQ(*WorkspaceProbe::cards(w()).info(), "That tab's sessions have ended");
  EXPECT_EQ(WorkspaceProbe::tabs(w()).size(), 1u);
  ASSERT_TRUE(h->find("info-card-ok"));
  h->click("info-card-ok");
  h->draw();
  EXPECT_FALSE(WorkspaceProbe::cards(w()).info());
  EXPECT_FALSE(h->find("info-card"));

  // A new shell: a tab of its own with a shell of this machine.
  ASSERT_TRUE(h->dispatch(ws::NewShell{}));
  ASSERT_TRUE(until([&] { return WorkspaceProbe::tabs(w()).size() == 2; }));
  ASSERT_TRUE(WorkspaceProbe::tabs(w())[1].panes[0].local_shell);
  uint32_t shell = WorkspaceProbe::tabs(w())[1].panes[0].id;
  ASSERT_TRUE(until([&] { return screen(shell).find("$") != std::string::npos; }));
  base::testing::TempDir elsewhere;
  h->type("cd " + elsewhere.path() + " && echo in-$((6*7))\r");
  ASSERT_TRUE(until([&] { return screen(shell).find("in-42") != std::string::npos; }))
      << screen(shell);
  // From a local shell, the next one starts in its folder.
  ASSERT_TRUE(h->dispatch(ws::NewShell{}));
  ASSERT_TRUE(until([&] { return WorkspaceProbe::tabs(w()).size() == 3; }));
  uint32_t next = WorkspaceProbe::tabs(w())[2].panes[0].id;
  ASSERT_TRUE(until([&] { return screen(next).find("$") != std::string::npos; }));
  h->type("pwd\r");
  ASSERT_TRUE(until([&] { return screen(next).find(elsewhere.path()) != std::string::npos; }))
      << screen(next);
  // A local shell is never saved, and CloseTab ends it: at once once it has
  // read that nothing runs in it.
  auto kept = load_tabs_file();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->tabs.size(), 1u);
  ASSERT_TRUE(h->dispatch(ws::CloseTab{}));
  ASSERT_TRUE(until([&] { return WorkspaceProbe::tabs(w()).size() == 2; }));
  EXPECT_EQ(h->prompt(), nullptr);
}

// A pane whose terminal showed nothing new and whose session's windows
// stayed as the share lists them since the last tick is quiet: its tmux is
// not read again, but for every tenth tick.
TEST_F(WindowTest, QuietPanesAreNotReadAgain) {
  auto share = start_share();
  ASSERT_GT(share->port, 0);
  base::testing::ScopedEnv home("QUORVEL_HOME", share->home.path());
  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "workspace-quiet-panes");
  ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share->log();
  ASSERT_TRUE(until([&] { return view_sessions(*share) == 1; }));
  const uint32_t pane = tab0()->panes[0].id;
  std::set<uint32_t> quiet;
  // As the poll does: the session's windows from the share, then the check.
  auto tick = [&](uint64_t n) {
    update([&](Workspace& x, Workspace::Cx& cx) {
      WorkspaceProbe::cards_window(x).refresh_tab_windows(cx);
    });
    h->run_for(100ms);
    update([&](Workspace& x, Workspace::Cx& cx) {
      quiet = WorkspaceProbe::poll(x).quiet_local_panes(WorkspaceProbe::poll_window(x), n, cx);
    });
    return quiet.contains(pane);
  };
  // Settled: the terminal has drawn what tmux sent on attaching.
  ASSERT_TRUE(until(
      [&] {
        tick(1);
        h->run_for(300ms);
        return tick(1);
      },
      20s));
  EXPECT_TRUE(tick(2));
  EXPECT_FALSE(tick(10)) << "never read again";
  EXPECT_TRUE(tick(11));
}

// A pane selected outside the window (tmux select-pane by hand, or from
// another client) shows in the pane's rows within a few ticks, though the
// pane stays quiet otherwise: not only at the tenth tick.
TEST_F(WindowTest, APaneSelectedOutsideShowsInThePaneRows) {
  auto share = start_share();
  ASSERT_GT(share->port, 0);
  base::testing::ScopedEnv home("QUORVEL_HOME", share->home.path());
  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "workspace-pane-selected-outside");
  ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share->log();
  ASSERT_TRUE(until([&] { return view_sessions(*share) == 1; }));
  ASSERT_TRUE(WorkspaceProbe::ui_mode(w()));
  const uint32_t pane = tab0()->panes[0].id;
  auto trim = [](std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  };
  const std::string first = trim(share->tmux({"display", "-p", "-t", "=main:", "#{pane_id}"}));
  const std::string second =
      trim(share->tmux({"split-window", "-d", "-P", "-F", "#{pane_id}", "-t", first}));
  ASSERT_FALSE(second.empty());
  std::set<uint32_t> quiet;
  // As the poll does, never at a tenth tick.
  uint64_t n = 0;
  auto tick = [&] {
    if (++n % 10 == 0) ++n;
    update([&](Workspace& x, Workspace::Cx& cx) {
      WorkspaceProbe::cards_window(x).refresh_tab_windows(cx);
    });
    h->run_for(150ms);
    update([&](Workspace& x, Workspace::Cx& cx) {
      quiet = WorkspaceProbe::poll(x).quiet_local_panes(WorkspaceProbe::poll_window(x), n, cx);
      WorkspaceProbe::poll(x).refresh_pane_layout(WorkspaceProbe::poll_window(x), cx, quiet);
    });
    h->run_for(150ms);
  };
  auto active = [&] {
    for (const auto& r : tab0()->panes[0].terminal.read(app).pane_rows())
      if (r.active) return r.id;
    return std::string();
  };
  // Settled: both panes drawn, the first active, and the pane quiet.
  ASSERT_TRUE(until(
      [&] {
        tick();
        tick();
        return tab0()->panes[0].terminal.read(app).pane_rows().size() == 2 && active() == first &&
               quiet.contains(pane);
      },
      30s))
      << share->tmux({"list-panes", "-a"});
  ASSERT_TRUE(share->tmux({"select-pane", "-t", second}).size() == 0);
  bool seen = false;
  for (int i = 0; i < 6 && !seen; ++i) {
    tick();
    h->run_for(300ms);
    seen = active() == second;
  }
  EXPECT_TRUE(seen) << "the pane rows still show " << active() << " active";
}

// The tmux window behind a pane keeps its pane sizes: the window remembers
// the user's arrangement in layouts.json and, at the next start, puts it
// back onto a window that tmux laid out anew meanwhile.
TEST_F(WindowTest, PaneSizesAreKeptAndPutBack) {
  auto share = start_share();
  ASSERT_GT(share->port, 0);
  base::testing::ScopedEnv home("QUORVEL_HOME", share->home.path());
  // In tmux's own look: UI mode takes the view's status line away as it
  // connects, which gives the window a row more and lays it out anew.
  start_classic();
  auto trim = [](std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  };
  auto tmux_layout = [&] {
    return trim(share->tmux({"display", "-p", "-t", "main", "#{window_layout}"}));
  };
  auto kept_layout = [&](const std::string& key) -> std::string {
    auto text = base::read_file(share->home / "desktop/layouts.json");
    if (!text) return "";
    auto kept = parse_saved_layouts(*text);
    if (!kept || !kept->contains(key)) return "";
    return kept->at(key).layout;
  };
  // The poll of an active window reads the sizes every tick; a headless
  // window is never the active one, so the test asks as the tick does.
  auto keep_until = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 60; ++i) {
      update([](Workspace& x, Workspace::Cx& cx) {
        WorkspaceProbe::poll(x).keep_pane_sizes(WorkspaceProbe::poll_window(x), cx);
      });
      if (until(done, 500ms)) return true;
    }
    return false;
  };

  ASSERT_NO_FATAL_FAILURE(open_window());
  std::string key, arranged;
  {
    ui::testing::SavePngOnFailure png(*h, "workspace-pane-sizes");
    ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share->log();
    ASSERT_TRUE(until([&] { return view_sessions(*share) == 1; }));
    key = "main/" + trim(share->tmux({"display", "-p", "-t", "main", "#{window_id}"}));
    ASSERT_TRUE(keep_until([&] { return !kept_layout(key).empty(); })) << share->log();

    // The user splits the window and drags its border.
    share->tmux({"split-window", "-h", "-t", "main"});
    share->tmux({"resize-pane", "-t", "main.0", "-x", "30"});
    arranged = tmux_layout();
    ASSERT_TRUE(keep_until([&] { return kept_layout(key) == arranged; }))
        << kept_layout(key) << " / " << arranged;
    EXPECT_EQ(WorkspaceProbe::poll(w()).layouts_seen().size(), 1u);
    // With "keepPaneSizes" switched off by the download site nothing is
    // remembered; switched on again, the new arrangement is.
    core::set_feature_switches({"keepPaneSizes"});
    share->tmux({"resize-pane", "-t", "main.0", "-x", "40"});
    std::string rearranged = tmux_layout();
    ASSERT_NE(rearranged, arranged);
    for (int i = 0; i < 4; ++i) {
      update([](Workspace& x, Workspace::Cx& cx) {
        WorkspaceProbe::poll(x).keep_pane_sizes(WorkspaceProbe::poll_window(x), cx);
      });
      h->run_for(250ms);
    }
    EXPECT_EQ(kept_layout(key), arranged);
    core::set_feature_switches({});
    ASSERT_TRUE(keep_until([&] { return kept_layout(key) == rearranged; }))
        << kept_layout(key) << " / " << rearranged;
    share->tmux({"resize-pane", "-t", "main.0", "-x", "30"});
    ASSERT_EQ(tmux_layout(), arranged);
    ASSERT_TRUE(keep_until([&] { return kept_layout(key) == arranged; }))
        << kept_layout(key) << " / " << arranged;
    // A window in the background forgets what it saw.
    update([](Workspace& x, Workspace::Cx& cx) { x.poll_tick(7, false, cx); });
    EXPECT_TRUE(WorkspaceProbe::poll(w()).layouts_seen().empty());
  }
  close_window();

  // tmux lays the window out anew while no window shows it.
  share->tmux({"select-layout", "-t", "main", "even-horizontal"});
  ASSERT_NE(tmux_layout(), arranged);
  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "workspace-pane-sizes-again");
  ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share->log();
  ASSERT_TRUE(keep_until([&] { return tmux_layout() == arranged; }))
      << tmux_layout() << " / " << arranged;
  auto widths = share->tmux({"list-panes", "-t", "main", "-F", "#{pane_width}"});
  EXPECT_TRUE(widths.starts_with("30\n")) << widths;
  // Put back once: the next reads find it in place and leave it.
  for (int i = 0; i < 3; ++i)
    update([](Workspace& x, Workspace::Cx& cx) {
      WorkspaceProbe::poll(x).keep_pane_sizes(WorkspaceProbe::poll_window(x), cx);
    });
  h->run_for(300ms);
  EXPECT_EQ(tmux_layout(), arranged);
  EXPECT_EQ(kept_layout(key), arranged);
}

// A link clicked in a pane of this machine opens a Markdown file of the
// folder of the tmux pane under it, or says over the terminal why not.
TEST_F(WindowTest, LinksClickedInAPaneOpenMarkdownFilesOfItsFolder) {
  auto share = start_share();
  ASSERT_GT(share->port, 0);
  base::testing::ScopedEnv home("QUORVEL_HOME", share->home.path());
  base::testing::TempDir docs, logs;
  ASSERT_TRUE(base::make_dirs(docs / "notes", 0700));
  ASSERT_TRUE(base::write_file(docs / "notes/a.md", "# A\n", 0600));
  ASSERT_TRUE(base::write_file(docs / "notes/b.txt", "b\n", 0600));
  std::string log_path = logs / "window.log";
  ASSERT_TRUE(base::log::install_file(log_path, base::log::Level::Info));
  struct Uninstall {
    ~Uninstall() { base::log::uninstall(); }
  } uninstall;
  auto opened = [&] {
    auto text = base::read_file(log_path);
    std::string want = "document link: " + docs.path() + "/notes/a.md";
    size_t n = 0;
    for (size_t at = text ? text->find(want) : std::string::npos; at != std::string::npos;
         at = text->find(want, at + 1))
      ++n;
    return n;
  };

  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "workspace-pane-links");
  ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share->log();
  ASSERT_TRUE(until([&] { return view_sessions(*share) == 1; }));
  uint32_t pane = tab0()->panes[0].id;
  auto notice = [&] { return tab0()->panes[0].terminal.read(app).notice().value_or(""); };
  h->type("cd " + docs.path() + " && clear && echo \"open file://$PWD/notes/a.md\"\r");
  // Control and a click on the address where it shows.
  std::optional<ui::Point> at;
  ASSERT_TRUE(until([&] {
    const auto& tv = tab0()->panes[0].terminal.read(app);
    if (!tv.cell_metrics()) return false;
    auto term = tv.session().term()->lock();
    for (int l = 0; l < term->screen_lines(); ++l) {
      std::string line = terminal::testing::line_text(*term, l);
      if (!line.starts_with("open file:///")) continue;
      at = ui::Point{tv.grid_origin().x + 12.5f * tv.cell_metrics()->cell_width,
                     tv.grid_origin().y + (float(l) + 0.5f) * tv.cell_metrics()->line_height};
      return true;
    }
    return false;
  })) << screen(pane);
  window->dispatch_mouse_down({ui::MouseButton::Left, *at, {.ctrl = true}, 1});
  window->dispatch_mouse_up({ui::MouseButton::Left, *at, {.ctrl = true}, 1});
  ASSERT_TRUE(until([&] { return opened() == 1; })) << base::read_file(log_path).value_or("");
  EXPECT_EQ(notice(), "");
  // It shows read-only in this machine's documents tab.
  ASSERT_TRUE(until([&] {
    for (const Tab& t : WorkspaceProbe::tabs(w()))
      if (view_of<docs::DocsTab>(t) && view_of<docs::DocsTab>(t)->read(app).panes.at(1).doc_id ==
                                           "file:" + docs.path() + "/notes/a.md")
        return true;
    return false;
  }));

  // A relative link is taken from the folder the pane's shell is in.
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::pane_flows(x).open_pane_folder_link(WorkspaceProbe::panes_window(x), pane,
                                                        "notes/a.md", std::nullopt, c);
  });
  ASSERT_TRUE(until([&] { return opened() == 2; }));
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::pane_flows(x).open_pane_folder_link(WorkspaceProbe::panes_window(x), pane,
                                                        "notes/none.md", std::nullopt, c);
  });
  ASSERT_TRUE(until([&] {
    return notice() == "not opened: " + docs.path() + "/notes/none.md: no such file";
  })) << notice();
  // The tmux pane under the pointer names the folder.
  std::string id = share->tmux({"display", "-p", "-t", "main", "#{pane_id}"});
  while (!id.empty() && id.back() == '\n') id.pop_back();
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::pane_flows(x).open_pane_folder_link(WorkspaceProbe::panes_window(x), pane,
                                                        "notes/b.txt", id, c);
  });
  ASSERT_TRUE(until([&] {
    return notice() == "not opened: " + docs.path() + "/notes/b.txt: not a Markdown file";
  })) << notice();
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::pane_flows(x).open_pane_folder_link(WorkspaceProbe::panes_window(x), pane,
                                                        "notes/a.md", "%999", c);
  });
  ASSERT_TRUE(until([&] { return notice() == "not opened: the pane's folder is not known"; }))
      << notice();
  EXPECT_EQ(opened(), 2u);
}

// In UI mode the tmux pane the pointer moves into in a view becomes tmux's
// active pane, so keys go where the view shows them going.
// A window that never had the focus (no window manager gives it) still
// draws its panes in the mode the settings hold: the background poll tells
// its views their mode and tmux panes, and nothing more.
TEST_F(WindowTest, AWindowWithoutTheFocusStartsInUiMode) {
  auto share = start_share();
  ASSERT_GT(share->port, 0);
  base::testing::ScopedEnv home("QUORVEL_HOME", share->home.path());
  share->tmux({"split-window", "-h", "-t", "main"});
  // Only the ticks below: each one as a window in the background.
  tune = [](WorkspaceOptions& o) { o.poll_period = std::chrono::hours(1); };
  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "workspace-background-ui-mode");
  ASSERT_TRUE(WorkspaceProbe::ui_mode(w()));
  ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share->log();
  ASSERT_TRUE(until([&] { return view_sessions(*share) == 1; }));
  const auto& view = [&]() -> const terminal::TerminalView& {
    return tab0()->panes[0].terminal.read(app);
  };
  uint64_t n = 3;
  ASSERT_TRUE(until([&] {
    update([&](Workspace& x, Workspace::Cx& cx) { x.poll_tick(n++, false, cx); });
    h->run_for(100ms);
    return view().ui_mode() && view().pane_rows().size() == 2;
  })) << "ui mode "
      << view().ui_mode() << ", " << view().pane_rows().size() << " panes";
  // The share's view of main is in UI mode too: no status line of tmux's.
  ASSERT_TRUE(until([&] {
    std::string view_name = "main__" + tab0()->panes[0].client_name;
    return share->tmux({"show-options", "-v", "-t", view_name, "status"}).starts_with("off");
  }));
}

TEST_F(WindowTest, InUiModeKeysGoToThePaneClickedAndZoomHidesTheOthersChrome) {
  auto share = start_share();
  ASSERT_GT(share->port, 0);
  base::testing::ScopedEnv home("QUORVEL_HOME", share->home.path());
  auto active_pane = [&] {
    std::string id = share->tmux({"display", "-p", "-t", "main", "#{pane_id}"});
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  };
  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "workspace-pane-click");
  ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share->log();
  ASSERT_TRUE(until([&] { return view_sessions(*share) == 1; }));
  share->tmux({"split-window", "-h", "-t", "main"});
  const auto& view = [&]() -> const terminal::TerminalView& {
    return tab0()->panes[0].terminal.read(app);
  };
  ui_mode_now(*this);
  ASSERT_TRUE(until([&] { return view().pane_rows().size() == 2 && view().cell_metrics(); }));
  // The view is told the window's mode with its panes.
  EXPECT_TRUE(view().ui_mode());
  std::string before = active_pane();
  terminal::PaneRow other;
  for (const auto& r : view().pane_rows())
    if (r.id != before) other = r;
  ASSERT_FALSE(other.id.empty());
  const auto m = *view().cell_metrics();
  auto inside = [&](const terminal::PaneRow& r) {
    return ui::Point{view().grid_origin().x + (float(r.left) + 2.5f) * m.cell_width,
                     view().grid_origin().y + (float(r.top) + 2.5f) * m.line_height};
  };
  // Passing over the other pane leaves the keys where they were.
  window->dispatch_mouse_move({inside(other), false, {}});
  h->run_for(700ms);
  EXPECT_EQ(active_pane(), before);
  // A click there sends them there.
  window->dispatch_mouse_down({ui::MouseButton::Left, inside(other), {}, 1});
  window->dispatch_mouse_up({ui::MouseButton::Left, inside(other), {}, 1});
  ASSERT_TRUE(until([&] { return active_pane() == other.id; })) << active_pane();
  h->type("seq 1 300 | sed s/^/line-/\r");
  auto pane_text = [&](const std::string& id) {
    return share->tmux({"capture-pane", "-p", "-t", id});
  };
  ASSERT_TRUE(until([&] { return pane_text(other.id).find("line-300") != std::string::npos; }))
      << pane_text(other.id);
  EXPECT_EQ(pane_text(before).find("line-300"), std::string::npos);
  // In UI mode the wheel over a pane opens its history.
  ASSERT_TRUE(until([&] { return view().pane_rows().size() == 2; }));
  for (const auto& r : view().pane_rows())
    if (r.id == other.id) other = r;
  window->dispatch_scroll_wheel({inside(other), {0, 5}, true, {}});
  ASSERT_TRUE(
      until([&] { return terminal::TerminalViewProbe::pane_history(view()).has_value(); }, 10s));
  EXPECT_EQ(terminal::TerminalViewProbe::pane_history(view())->pane.id, other.id);

  // Zoomed, the hidden pane has no close mark and a press where it was
  // asks nothing.
  terminal::PaneRow hidden;
  for (const auto& r : view().pane_rows())
    if (r.id == before) hidden = r;
  ASSERT_TRUE(h->key("ctrl-shift-z"));
  ASSERT_TRUE(until([&] { return tab0()->panes[0].zoomed && view().pane_rows().size() == 1; }))
      << view().pane_rows().size();
  EXPECT_EQ(view().pane_rows()[0].id, other.id);
  ui::Point mark{view().grid_origin().x + (float(hidden.left + hidden.width) - 1.5f) * m.cell_width,
                 view().grid_origin().y + (float(hidden.top) + 0.5f) * m.line_height};
  window->dispatch_mouse_move({mark, false, {}});
  EXPECT_FALSE(terminal::TerminalViewProbe::close_hover_pane(view()).has_value());
  window->dispatch_mouse_down({ui::MouseButton::Left, mark, {}, 1});
  window->dispatch_mouse_up({ui::MouseButton::Left, mark, {}, 1});
  h->run_for(500ms);
  EXPECT_EQ(h->prompt(), nullptr);

  // Outside UI mode the view's panes are tmux's own business.
  update([](Workspace& x, Workspace::Cx& cx) {
    WorkspaceProbe::set_ui_mode(x, false);
    WorkspaceProbe::poll(x).refresh_pane_layout(WorkspaceProbe::poll_window(x), cx);
  });
  ASSERT_TRUE(until([&] { return !view().ui_mode() && view().pane_rows().empty(); }));
}

// Three tmux panes side by side at 960 px in UI mode: a pane whose first
// row is written to its last column shows no close mark over it (the mark
// would hide the last two characters) and a press there closes nothing; a
// pane whose first row is blank there keeps its mark.
TEST_F(WindowTest, APanesCloseMarkNeverCoversItsText) {
  auto share = start_share();
  ASSERT_GT(share->port, 0);
  base::testing::ScopedEnv home("QUORVEL_HOME", share->home.path());
  ASSERT_NO_FATAL_FAILURE(open_window());
  window->resize({960, 700});
  ui::testing::SavePngOnFailure png(*h, "workspace-close-mark-room");
  ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share->log();
  ASSERT_TRUE(until([&] { return view_sessions(*share) == 1; }));
  share->tmux({"split-window", "-h", "-t", "main"});
  share->tmux({"split-window", "-h", "-t", "main"});
  share->tmux({"select-layout", "-t", "main", "even-horizontal"});
  const auto& view = [&]() -> const terminal::TerminalView& {
    return tab0()->panes[0].terminal.read(app);
  };
  ui_mode_now(*this);
  ASSERT_TRUE(until([&] { return view().pane_rows().size() == 3 && view().cell_metrics(); }));
  // Settled: the view's panes are tmux's now (the window's new width taken).
  const std::string view_session = "main__" + tab0()->panes[0].client_name;
  ASSERT_TRUE(until([&] {
    return view().pane_rows() ==
           parse_pane_rows(share->tmux({"list-panes", "-t", view_session, "-F", kPaneRowFormat}))
               .rows;
  }));
  std::vector<terminal::PaneRow> rows = view().pane_rows();
  std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.left < b.left; });
  // The first two write their first row to its end; the last leaves it blank.
  for (size_t i = 0; i < rows.size(); ++i)
    share->tmux({"send-keys", "-t", rows[i].id,
                 i + 1 < rows.size()
                     ? "clear; printf %$(stty size | cut -d' ' -f2)s | tr ' ' x; read x"
                     : "clear; echo; echo short; read x",
                 "Enter"});
  auto first_row = [&](const terminal::PaneRow& r) {
    std::string top = share->tmux({"capture-pane", "-p", "-t", r.id, "-S", "0", "-E", "0"});
    while (!top.empty() && (top.back() == '\n' || top.back() == ' ')) top.pop_back();
    return top;
  };
  for (size_t i = 0; i + 1 < rows.size(); ++i)
    ASSERT_TRUE(until([&] {
      return first_row(rows[i]) == std::string(rows[i].width, 'x') &&
             view().pane_rows().size() == 3;
    })) << first_row(rows[i]);
  h->run_for(500ms);
  h->draw();
  h->save_png("workspace-close-mark-room");
  const auto m = *view().cell_metrics();
  auto mark_of = [&](const terminal::PaneRow& r) {
    return ui::Point{view().grid_origin().x + (float(r.left + r.width) - 1.5f) * m.cell_width,
                     view().grid_origin().y + (float(r.top) + 0.5f) * m.line_height};
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].id);
    window->dispatch_mouse_move({mark_of(rows[i]), false, {}});
    h->draw();
    auto hover = terminal::TerminalViewProbe::close_hover_pane(view());
    if (i + 1 < rows.size()) {
      EXPECT_FALSE(hover.has_value()) << "no mark over the pane's text";
      window->dispatch_mouse_down({ui::MouseButton::Left, mark_of(rows[i]), {}, 1});
      window->dispatch_mouse_up({ui::MouseButton::Left, mark_of(rows[i]), {}, 1});
      h->run_for(300ms);
      EXPECT_EQ(h->prompt(), nullptr) << "a press on the text closes nothing";
    } else {
      EXPECT_EQ(hover.value_or(""), rows[i].id) << "the blank row keeps its mark";
    }
  }
}

// tmux is killed and the share sets its session up again: the pane that
// showed the session ended opens the new one by itself, no click.
TEST_F(WindowTest, APaneWhoseSessionTheShareSetUpAgainReopensByItself) {
  auto share = start_share();
  ASSERT_GT(share->port, 0);
  base::testing::ScopedEnv home("QUORVEL_HOME", share->home.path());
  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "workspace-session-set-up-again");
  ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share->log();
  auto status = [&] {
    return terminal::session_status(tab0()->panes[0].terminal.read(app).session()).kind;
  };
  using K = terminal::SessionStatus::Kind;
  ASSERT_TRUE(until([&] { return status() == K::Connected; })) << statuses();
  auto created = [&] {
    return share->tmux({"display", "-p", "-t", "=main:", "#{session_created}"});
  };
  std::string before = created();
  ASSERT_FALSE(before.empty());
  // A second apart, so that the new session's creation time differs.
  h->run_for(1100ms);
  share->tmux({"kill-server"});
  ASSERT_TRUE(until([&] { return status() == K::Ended; })) << statuses();
  ASSERT_TRUE(until([&] {
    std::string now = created();
    return !now.empty() && now != before;
  })) << share->log();
  ASSERT_TRUE(until([&] { return status() == K::Connected; })) << statuses();
  ASSERT_TRUE(until([&] {
    h->type("echo back-$((40+2))\r");
    h->run_for(300ms);
    return screen(tab0()->panes[0].id).find("back-42") != std::string::npos;
  })) << screen(tab0()->panes[0].id);
}

// A session renamed outside the program keeps its tab: by tmux's id of
// it, which the share lists, the tab takes the new name, types into the
// renamed session even after a new session takes the old name, opens it
// again under the new name, and finds it after a restart when it was
// renamed while the program was closed; one that ended is said.
TEST_F(WindowTest, ATabFollowsItsSessionAcrossRenamesAndANewSessionOfTheOldNameDoesNotTakeIt) {
  auto share = start_share();
  ASSERT_GT(share->port, 0);
  base::testing::ScopedEnv home("QUORVEL_HOME", share->home.path());
  start_classic();
  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "workspace-session-renamed");
  ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share->log();
  const auto* found = std::get_if<ShareFound>(&WorkspaceProbe::local_share(w()));
  ASSERT_NE(found, nullptr);
  const std::string host = found->share.version.hostname;
  using K = terminal::SessionStatus::Kind;
  auto status = [&] {
    return terminal::session_status(tab0()->panes[0].terminal.read(app).session()).kind;
  };
  ASSERT_TRUE(until([&] { return status() == K::Connected; })) << statuses();
  // Its view is made and attached (the status can run ahead of the share).
  ASSERT_TRUE(until([&] { return view_sessions(*share) == 1; })) << share->tmux({"ls"});
  const std::string id = share->tmux({"display", "-p", "-t", "=main:", "#{session_id}"});
  ASSERT_TRUE(until([&] { return tab0()->panes[0].session_identity.id + "\n" == id; }))
      << tab0()->panes[0].session_identity.id;
  auto screen_of = [&](const std::string& session) {
    return share->tmux({"capture-pane", "-p", "-t", "=" + session + ":"});
  };
  auto typed_into = [&](const std::string& session, const std::string& word) {
    return until([&] {
      h->type("echo " + word + "-$((40+2))\r");
      h->run_for(300ms);
      return screen_of(session).find(word + "-42") != std::string::npos;
    });
  };

  share->tmux({"rename-session", "-t", "=main", "projectx"});
  ASSERT_TRUE(until([&] { return label(0) == host + " \u203a projectx"; })) << label(0);
  EXPECT_EQ(tab0()->panes[0].session, "projectx");
  // A new session takes the old name: the tab stays on the renamed one.
  share->tmux({"new-session", "-d", "-s", "main"});
  h->run_for(1s);
  EXPECT_EQ(tab0()->panes[0].session, "projectx");
  EXPECT_EQ(label(0), host + " \u203a projectx");
  auto groups = [&] {
    return share->tmux({"list-sessions", "-F",
                        "#{session_name} #{session_group} #{session_id} #{session_windows}"});
  };
  ASSERT_TRUE(typed_into("projectx", "renamed")) << screen_of("projectx") << groups();
  EXPECT_EQ(screen_of("main").find("renamed-42"), std::string::npos);

  // Detached, the pane opens its session again under the new name.
  std::string view = "projectx__" + tab0()->panes[0].client_name;
  ASSERT_TRUE(until([&] {
    std::string all = "\n" + share->tmux({"list-sessions", "-F", "#{session_name}"});
    return all.find("\n" + view + "\n") != std::string::npos;
  })) << "the pane's view follows its session: "
      << share->tmux({"list-sessions", "-F", "#{session_name}"});
  share->tmux({"detach-client", "-s", "=" + view});
  ASSERT_TRUE(until([&] { return status() == K::Ended; })) << statuses();
  terminal::push_session_input(*tab0()->panes[0].terminal.read(app).session().shared(),
                               terminal::input::Restart{});
  ASSERT_TRUE(until([&] { return status() == K::Connected; })) << statuses();
  ASSERT_TRUE(typed_into("projectx", "again")) << screen_of("projectx");
  EXPECT_EQ(screen_of("main").find("again-42"), std::string::npos);

  // Renamed while the program is closed: the tab comes back on it.
  close_window();
  auto saved = load_tabs_file();
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->tabs.size(), 1u);
  const auto& leaf = std::get<SavedLeaf>(std::get<SavedTermTab>(saved->tabs[0]).root.v);
  EXPECT_EQ(leaf.session, "projectx");
  EXPECT_EQ(leaf.identity.id + "\n", id);
  share->tmux({"rename-session", "-t", "=projectx", "later"});
  ASSERT_NO_FATAL_FAILURE(open_window());
  ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share->log();
  EXPECT_EQ(WorkspaceProbe::tabs(w()).size(), 1u);
  EXPECT_EQ(tab0()->panes[0].session, "later");
  EXPECT_FALSE(WorkspaceProbe::cards(w()).info());
  ASSERT_TRUE(until([&] { return status() == K::Connected; })) << statuses();
  ASSERT_TRUE(typed_into("later", "restarted")) << screen_of("later");

  // Gone while the program is closed: said, and the share's session opens.
  close_window();
  share->tmux({"kill-session", "-t", "=later"});
  ASSERT_NO_FATAL_FAILURE(open_window());
  ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share->log();
  EXPECT_EQ(tab0()->panes[0].session, "main");
  ASSERT_TRUE(WorkspaceProbe::cards(w()).info());
  EXPECT_EQ(*WorkspaceProbe::cards(w()).info(),
            "The session later has ended; its pane was not reopened");
  // The note closes; the pane shows the session that now has the name.
  ASSERT_TRUE(h->key("escape"));
  ASSERT_TRUE(until([&] { return status() == K::Connected; })) << statuses();
  ASSERT_TRUE(typed_into("main", "fresh")) << screen_of("main") << groups();
}

// Four tmux panes side by side in UI mode, three of them killed from
// outside one after another: each new layout reaches the view as tmux
// draws it (the layout's title), with no poll between, and once it is
// known nothing of the layout before is drawn (its dividers) or takes a
// press (its close marks).
TEST_F(WindowTest, PanesKilledFromOutsideLeaveNothingOfTheirLayout) {
  auto share = start_share();
  ASSERT_GT(share->port, 0);
  base::testing::ScopedEnv home("QUORVEL_HOME", share->home.path());
  // No tick of the poll: only tmux's word on its layout moves the view.
  tune = [](WorkspaceOptions& o) { o.poll_period = std::chrono::hours(1); };
  ASSERT_NO_FATAL_FAILURE(open_window());
  window->resize({960, 600});
  ui::testing::SavePngOnFailure png(*h, "workspace-panes-killed-outside");
  ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share->log();
  ASSERT_TRUE(until([&] { return view_sessions(*share) == 1; }));
  for (int i = 0; i < 3; ++i) share->tmux({"split-window", "-h", "-t", "main"});
  share->tmux({"select-layout", "-t", "main", "even-horizontal"});
  const auto& view = [&]() -> const terminal::TerminalView& {
    return tab0()->panes[0].terminal.read(app);
  };
  ui_mode_now(*this);
  ASSERT_TRUE(until([&] { return view().pane_rows().size() == 4 && view().cell_metrics(); }))
      << view().pane_rows().size();
  std::vector<terminal::PaneRow> before = view().pane_rows();
  std::sort(before.begin(), before.end(), [](auto& a, auto& b) { return a.left < b.left; });
  const std::string view_session = "main__" + tab0()->panes[0].client_name;
  auto tmux_rows = [&] {
    return shown_pane_rows(
        parse_pane_rows(share->tmux({"list-panes", "-t", view_session, "-F", kPaneRowFormat})).rows,
        false);
  };
  for (size_t k = before.size() - 1; k >= 1; --k) {
    share->tmux({"kill-pane", "-t", before[k].id});
    ASSERT_TRUE(until([&] { return view().pane_rows().size() == k; }, 5s))
        << "after killing " << before[k].id << ": " << view().pane_rows().size() << " panes";
  }
  ASSERT_TRUE(until([&] { return view().pane_rows() == tmux_rows(); }, 5s));
  ASSERT_EQ(view().pane_rows().size(), 1u);
  EXPECT_EQ(view().pane_rows()[0].id, before[0].id);
  // The layout came as the terminal's title, which names no tab.
  EXPECT_TRUE(terminal::terminal_title(view().session()).starts_with(kLayoutTitlePrefix));
  EXPECT_EQ(tab_title(w(), *tab0(), app).tooltip, "");

  const auto m = *view().cell_metrics();
  auto at = [&](float column, float row) {
    return ui::Point{view().grid_origin().x + column * m.cell_width,
                     view().grid_origin().y + row * m.line_height};
  };
  // The old dividers' columns, low in the pane that now has the width, are
  // as blank as the cells beside them.
  h->draw();
  h->save_png("workspace-panes-killed-outside");
  QImage img;
  window->render_to(img);
  const float low = float(view().pane_rows()[0].height) - 1.5f;
  auto pixel = [&](float column) {
    ui::Point p = at(column, low);
    return img.pixelColor(int(p.x), int(p.y));
  };
  for (size_t k = 1; k < before.size(); ++k) {
    float divider = float(before[k].left) - 0.5f;
    EXPECT_EQ(pixel(divider), pixel(divider - 3)) << "the divider before " << before[k].id;
  }
  // The killed panes' close marks neither show under the pointer nor close.
  for (size_t k = 1; k < before.size(); ++k) {
    const auto& gone = before[k];
    ui::Point mark = at(float(gone.left + gone.width) - 1.5f, float(gone.top) + 0.5f);
    window->dispatch_mouse_move({at(1.5f, low), false, {}});
    window->dispatch_mouse_move({mark, false, {}});
    const auto& hover = terminal::TerminalViewProbe::close_hover_pane(view());
    EXPECT_TRUE(!hover || *hover == before[0].id) << gone.id << " shows " << hover.value_or("");
    if (gone.left + gone.width < view().pane_rows()[0].width) {
      window->dispatch_mouse_down({ui::MouseButton::Left, mark, {}, 1});
      window->dispatch_mouse_up({ui::MouseButton::Left, mark, {}, 1});
      h->run_for(300ms);
      EXPECT_EQ(h->prompt(), nullptr) << "a press on " << gone.id << "'s old mark";
    }
  }
}

}  // namespace
}  // namespace desktop::workspace
