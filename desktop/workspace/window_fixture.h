// The window test's fixture: a real window of the workspace, headless,
// against a real share on a private tmux with a temporary home.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <iostream>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/log.h"
#include "base/testing/testing.h"
#include "desktop/settings/apply.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/terminal/vt/testing.h"
#include "desktop/theme/actions.h"
#include "desktop/theme/key_bindings.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_testing.h"
#include "tests/share_fixture.h"

namespace desktop::workspace::window_testing {

using namespace std::chrono_literals;
namespace ws = theme::workspace;

constexpr const char* kToken = "workspace-window-test-token";

// The window and its harness, for a fixture of its own or beside another
// (a share fixture's test that opens the window).
struct WindowRig {
  ui::App app;
  ui::Window* window = nullptr;
  ui::Entity<Workspace> root;
  std::unique_ptr<ui::testing::Harness> h;
  bool keys_installed = false;

  // Shells of the window start from /bin/sh with a temporary HOME.
  base::testing::TempDir shell_home;
  // Signed out, the window still asks whether the control plane answers:
  // here a loopback port where nothing listens, never the maker's.
  base::testing::ScopedEnv no_control{"QUORVEL_CONTROL", "http://127.0.0.1:1"};
  std::function<void(WorkspaceOptions&)> tune;

  // Windows start in the mode the settings hold (UI mode unless the user
  // turned it off); a test of the switch starts in tmux's own look.
  void start_classic() {
    core::Settings s = settings::settings(app);
    s.ui_mode = false;
    settings::install_settings(app, s);
  }
  void open_window() {
    ui::kit::init(app);
    // Once per application: each test has an application of its own.
    if (!keys_installed) theme::install_keymap(app);
    keys_installed = true;
    ui::WindowOptions o;
    o.bounds = {{0, 0}, {1280, 800}};
    auto w = ui::Window::open(app, o);
    ASSERT_TRUE(w.has_value()) << w.error().text();
    window = *w;
    window->resize({1280, 800});
    WorkspaceOptions opts;
    opts.poll_period = 300ms;
    opts.shell.program = "/bin/sh";
    opts.shell.env = {{"HOME", shell_home.path()}, {"PS1", "$ "}, {"ENV", ""}};
    opts.skills_check = false;
    if (tune) tune(opts);
    root = Workspace::open(*window, opts);
    window->set_root(root);
    h = std::make_unique<ui::testing::Harness>(*window);
    h->draw();
  }
  void close_window() {
    h.reset();
    root = {};
    if (window) window->close();
    window = nullptr;
    // The closed window and its workspace go on the next turn of the loop.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  const Workspace& w() { return root.read(app); }
  void update(const std::function<void(Workspace&, Workspace::Cx&)>& f) {
    root.update(app, [&](Workspace& x, Workspace::Cx& cx) { f(x, cx); });
  }
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    return h->run_until(
        [&] {
          h->draw();
          return done();
        },
        limit);
  }
  std::string screen(uint32_t pane_id) { return pane_screen(app, w(), pane_id); }
  std::string statuses() {
    std::string out;
    for (const auto& p : tab0()->panes) {
      const auto& s = p.terminal.read(app).session();
      auto st = terminal::session_status(s);
      out += p.client_name + ": " + std::to_string(int(st.kind)) + " " + st.message + "\n";
    }
    return out;
  }
  std::string label(size_t tab) {
    auto* el = h->find("tab-label-" + std::to_string(tab));
    if (!el || el->children.empty()) return "";
    return static_cast<ui::TextElement*>(el->children[0].get())->text();
  }
  const Tab* tab0() {
    return WorkspaceProbe::tabs(w()).empty() ? nullptr : &WorkspaceProbe::tabs(w())[0];
  }
  // The share's view sessions of main that a client holds: a closed
  // pane's view is left behind unattached.
  size_t view_sessions(qv::testing::ShareProcess& share) {
    std::string ls = share.tmux({"list-sessions", "-F", "#{session_name} #{session_attached}"});
    size_t n = 0, at = 0;
    while (at < ls.size()) {
      size_t end = ls.find('\n', at);
      if (end == std::string::npos) end = ls.size();
      std::string line = ls.substr(at, end - at);
      if (line.starts_with("main__") && !line.ends_with(" 0")) ++n;
      at = end + 1;
    }
    return n;
  }
};

// What the product logs while a test runs, shown when the test fails: the
// workspace's own account of a request that failed or an answer it took.
struct ProductLog {
  base::testing::TempDir dir;
  std::string path = dir / "product.log";
  ProductLog() { base::log::install_file(path, base::log::Level::Debug); }
  ~ProductLog() {
    base::log::uninstall();
    if (::testing::Test::HasFailure())
      std::cout << "The product's log:\n" << base::read_file(path).value_or("") << std::flush;
  }
  ProductLog(const ProductLog&) = delete;
  ProductLog& operator=(const ProductLog&) = delete;
};

struct WindowTest : ::testing::Test, WindowRig {
  ProductLog product_log;
};

// <home>/agent.json naming the share (session "main"), as the start verb
// writes it; again after the share was started anew.
inline bool record_share(const qv::testing::ShareProcess& share) {
  nlohmann::json rec = {{"pid", share.pid},
                        {"port", share.port},
                        {"token", kToken},
                        {"session", "main"},
                        {"url", "http://127.0.0.1:" + std::to_string(share.port)}};
  return static_cast<bool>(base::write_file(share.home / "agent.json", rec.dump(), 0600));
}

// A share on a private tmux with session "main", named by <home>/agent.json.
// `env` adds to (and overrides) the share's environment.
inline std::unique_ptr<qv::testing::ShareProcess> start_share(std::vector<std::string> env = {}) {
  env.insert(env.begin(), "QUORVEL_TOKEN=" + std::string(kToken));
  auto share = std::make_unique<qv::testing::ShareProcess>(
      std::vector<std::string>{"--port", "0", "--mux", "tmux", "--session", "main"},
      std::move(env));
  EXPECT_TRUE(record_share(*share));
  return share;
}

}  // namespace desktop::workspace::window_testing
