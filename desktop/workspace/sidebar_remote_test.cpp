// The sidebar's other machines against two real shares signed in to one
// fake account (tests/remote_fixture.h): B's sessions show under "OTHER
// MACHINES"; a machine rename sends PATCH with {"name": text|null}; the
// control plane's refusals (429, 404, 400 with its error) reach the card's
// error line; a control plane that answers nothing leaves the machines
// without bodies and says so.
#include <gtest/gtest.h>

#include "desktop/theme/icons.h"
#include "desktop/theme/key_bindings.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_testing.h"
#include "tests/remote_fixture.h"

namespace desktop::workspace {
namespace {

using namespace std::chrono_literals;
using qvtest::Answer;

TEST(SidebarRemote, OtherMachinesRenamesRefusalsAndNoConnection) {
  qv::testing::TwoShares two(qv::testing::TwoShares::Options{.tunnelA = true});
  ASSERT_FALSE(two.slugB.empty());
  ASSERT_FALSE(two.slugA.empty());
  qv::testing::TwoShares::DesktopOnA env(two);

  ui::App app;
  ui::kit::init(app);
  theme::install_keymap(app);
  theme::install_icon_assets(app);
  ui::WindowOptions o;
  o.bounds = {{0, 0}, {1280, 800}};
  auto w = ui::Window::open(app, o);
  ASSERT_TRUE(w.has_value());
  ui::Window* window = *w;
  window->resize({1280, 800});
  WorkspaceOptions opts;
  opts.poll_period = 300ms;
  auto root = Workspace::open(*window, opts);
  window->set_root(root);
  ui::testing::Harness h(*window);
  ui::testing::SavePngOnFailure png(h, "sidebar-remote");
  auto until = [&](const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    return h.run_until(
        [&] {
          h.draw();
          return done();
        },
        limit);
  };
  const std::string b = two.slugB;

  // B and its session "main" under OTHER MACHINES; A (this machine) is not
  // among them.
  ASSERT_TRUE(until([&] { return h.find("row-" + b + "-main") != nullptr; })) << two.a->log();
  EXPECT_EQ(h.text_of("other-machines-title"), "OTHER MACHINES");
  EXPECT_FALSE(h.find("machine-" + two.slugA)) << "this machine is not listed twice";
  EXPECT_EQ(h.text_of("machine-name-" + b), "box-b");

  // This machine folded, B's rows are in sight in the 800 px window.
  ASSERT_TRUE(h.click("machine-local"));
  ASSERT_TRUE(until([&] { return h.find("body-local") == nullptr; }));

  auto patches = [&] { return two.cp.http().requests("PATCH", "/api/machines/" + b); };
  auto open_card = [&] {
    h.draw();
    EXPECT_TRUE(h.click("rename-machine-" + b));
    EXPECT_TRUE(
        until([&] { return (WorkspaceProbe::cards(root.read(app)).machine_rename() != nullptr); }));
  };
  auto type_name = [&](const std::string& name) {
    ASSERT_TRUE((WorkspaceProbe::cards(root.read(app)).machine_rename() != nullptr));
    WorkspaceProbe::cards(root.read(app))
        .machine_rename()
        ->input.update(app, [](ui::TextInput& in, auto& icx) { in.set_text("", icx); });
    h.type(name);
    EXPECT_TRUE(h.key("enter"));
  };

  // A new name: PATCH with it as text; the list shows it.
  open_card();
  ASSERT_TRUE((WorkspaceProbe::cards(root.read(app)).machine_rename() != nullptr))
      << h.bounds_of("rename-machine-" + b)->origin.y << " list ends at "
      << h.bounds_of("sidebar-list")->origin.y + h.bounds_of("sidebar-list")->size.height;
  type_name("Build box");
  ASSERT_TRUE(until([&] { return patches().size() == 1; }));
  EXPECT_EQ(patches()[0].json(), nlohmann::json({{"name", "Build box"}}));
  EXPECT_TRUE(patches()[0].header("authorization").starts_with("Bearer "));
  ASSERT_TRUE(until([&] {
    return !WorkspaceProbe::cards(root.read(app)).machine_rename() &&
           h.text_of("machine-name-" + b) == "Build box";
  }));

  // "Use hostname": PATCH with null.
  open_card();
  ASSERT_TRUE(h.click("rename-host"));
  ASSERT_TRUE(until([&] { return patches().size() == 2; }));
  EXPECT_EQ(patches()[1].json(), nlohmann::json({{"name", nullptr}}));
  ASSERT_TRUE(until([&] { return !WorkspaceProbe::cards(root.read(app)).machine_rename(); }));

  // Refusals stay on the card's error line, the typed text kept.
  two.cp.http().script("PATCH", "/api/machines/" + b,
                       {Answer::json(429, {{"error", "slow down"}}), Answer::empty(404),
                        Answer::json(400, {{"error", "that name is taken"}})});
  open_card();
  for (const char* want : {"too many renames just now: try again in a minute",
                           "this machine is not on your account", "that name is taken"}) {
    type_name("Other name");
    ASSERT_TRUE(until([&] { return h.text_of("rename-error") == want; }))
        << want << " / " << h.text_of("rename-error");
    EXPECT_TRUE((WorkspaceProbe::cards(root.read(app)).machine_rename() != nullptr));
    EXPECT_FALSE(WorkspaceProbe::cards(root.read(app)).machine_rename()->saving);
  }
  ASSERT_TRUE(h.click("rename-cancel"));

  // The control plane answers nothing: no bodies, and the line that says
  // they come back.
  ASSERT_TRUE(until([&] { return h.find("body-" + b) != nullptr; }));
  two.cp.http().always("GET", "/api/machines", Answer::dropped());
  two.cp.http().always("GET", "/", Answer::dropped());
  root.update(
      app, [](Workspace& x, Workspace::Cx& c) { WorkspaceProbe::account(x).refresh_machines(c); });
  ASSERT_TRUE(until([&] { return h.find("machines-offline") != nullptr; }));
  EXPECT_EQ(h.text_of("machines-offline"), "No connection. These come back when it does.");
  EXPECT_TRUE(h.find("offline-badge"));
  EXPECT_FALSE(h.find("body-" + b));
  EXPECT_FALSE(h.find("row-" + b + "-main"));
  EXPECT_TRUE(h.find("machine-" + b)) << "the machine stays, drawn as not online";

  root = {};
  window->close();
}

}  // namespace
}  // namespace desktop::workspace
