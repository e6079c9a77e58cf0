// A machine's qv update in a window: the badge offers the download site's
// newer qv, its click opens the card with the releases between the two
// versions, Update starts the run on the share and the badge follows it to
// its end. The share and the download site are stand-ins that answer as a
// share that updates itself would.
#include <gtest/gtest.h>

#include <mutex>

#include "base/fs.h"
#include "base/testing/http_fake.h"
#include "base/testing/testing.h"
#include "desktop/core/local/local.h"
#include "desktop/core/settings/settings.h"
#include "desktop/settings/apply.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/account_window_fixture.h"
#include "desktop/workspace/known_machines.h"
#include "desktop/workspace/machine_states.h"
#include "desktop/workspace/qv_updates.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_testing.h"

namespace desktop::workspace {
namespace {

using base::testing::CannedAnswer;
using base::testing::FakeRequest;
using namespace std::chrono_literals;

// What the stand-in share answers: its version and the run's steps, one
// per GET once the run was asked for.
struct UpdatingShare {
  std::mutex mu;
  std::string version = "0.2.0";
  bool can = true;
  std::string why;
  int post_status = 202;
  std::string post_body;
  std::vector<std::string> steps;
  size_t next = 0;
  std::vector<std::string> bodies;
  base::testing::HttpFake http{[this](const FakeRequest& r) -> std::optional<std::string> {
    std::lock_guard lock(mu);
    if (r.target == "/api/version")
      return CannedAnswer(200,
                          nlohmann::json{{"version", version},
                                         {"upgrade",
                                          {{"latest", ""},
                                           {"available", true},
                                           {"can", can},
                                           {"why", why},
                                           {"running", false}}}}
                              .dump(),
                          "application/json");
    if (r.target == "/api/upgrade" && r.method == "POST") {
      bodies.push_back(r.body);
      return CannedAnswer(post_status, post_body, "application/json");
    }
    if (r.target == "/api/upgrade" && r.method == "GET") {
      if (steps.empty()) return CannedAnswer(503, "");
      std::string s = steps[std::min(next, steps.size() - 1)];
      ++next;
      if (s.find("\"done\"") != std::string::npos) version = "0.4.1";
      return CannedAnswer(200, s, "application/json");
    }
    return CannedAnswer(404, "");
  }};
};

nlohmann::json qv_release(std::string version, std::vector<std::string> changes,
                          std::string notes = {}) {
  return {{"version", version},
          {"date", "2026-11-" + std::string(version.size() > 5 ? "02" : "01") + "T10:00:00Z"},
          {"changes", changes},
          {"notes", notes}};
}

struct UpgradeWindow {
  base::testing::TempDir home;
  base::testing::ScopedEnv env{"QUORVEL_HOME", home.path()};
  UpdatingShare share;
  base::testing::HttpFake site{[](const FakeRequest& r) -> std::optional<std::string> {
    if (r.target == "/latest/version.txt") return CannedAnswer(200, " v0.4.1\n", "text/plain");
    if (r.target == "/changelog/qv.json") {
      // Twenty-one releases above 0.2.0 up to 0.4.1; 0.2.0 and 0.5.0 are
      // not the update's.
      nlohmann::json list = nlohmann::json::array();
      list.push_back(qv_release("0.5.0", {"Later"}));
      list.push_back(
          qv_release("0.4.1", {"Upgrades check the release's signature"}, "A **safer** update."));
      for (int i = 19; i >= 0; --i)
        list.push_back(qv_release("0.3." + std::to_string(i), {"Fix " + std::to_string(i)}));
      list.push_back(qv_release("0.2.0", {"The first one"}));
      return CannedAnswer(200, nlohmann::json{{"releases", list}}.dump(), "application/json");
    }
    return CannedAnswer(404, "");
  }};
  ui::App app;
  std::optional<ui::Entity<Workspace>> root;
  std::unique_ptr<ui::testing::Harness> h;

  UpgradeWindow() {
    ui::kit::init(app);
    core::Settings s;
    s.sidebar_open = true;
    settings::install_settings(app, s);
    auto w = ui::Window::open(app, ui::WindowOptions{});
    EXPECT_TRUE(w.has_value());
    WorkspaceOptions opts = testing::offline_options();
    opts.whats_new_wait.reset();
    opts.update_source.site = "http://127.0.0.1:" + std::to_string(site.port());
    root = Workspace::open(**w, opts);
    (*w)->set_root(*root);
    h = std::make_unique<ui::testing::Harness>(**w);
    // This machine's share record, read again after its update.
    EXPECT_TRUE(base::write_file(
        home.path() + "/agent.json",
        nlohmann::json{{"port", share.http.port()}, {"token", "t"}, {"session", "main"}}.dump(),
        0600));
    core::LocalShare found;
    found.record.port = static_cast<uint16_t>(share.http.port());
    found.record.token = "t";
    found.record.session = "main";
    root->update(app, [&](Workspace& ws, Workspace::Cx& cx) {
      WorkspaceProbe::cards_window(ws).finish_start(found, std::nullopt, cx);
      WorkspaceProbe::qv_window(ws).check_machine_version(cx);
    });
  }
  const Workspace& w() { return root->read(app); }
  bool shows(std::string_view id, std::string_view text) {
    h->draw();
    return h->find(id) && h->text_of(id) == text;
  }
};

TEST(QvUpgradeWindow, TheBadgeOffersTheCardListsAndUpdateFollowsTheRunToItsEnd) {
  UpgradeWindow t;
  ui::testing::SavePngOnFailure png(*t.h, "qv-upgrade");
  // The site's newest qv stands in for the share's own empty latest.
  ASSERT_TRUE(t.h->run_until([&] { return t.shows("upg-local", "\u2191 v0.4.1"); }));

  ASSERT_TRUE(t.h->click("upg-local"));
  ASSERT_TRUE(t.h->run_until([&] {
    t.h->draw();
    return t.h->find("upgrade-card") != nullptr;
  }));
  ASSERT_EQ(WorkspaceProbe::cards(t.w()).upgrade()->releases.size(), 21u);
  EXPECT_EQ(WorkspaceProbe::cards(t.w()).upgrade()->releases.front().version, "0.4.1")
      << "newest first";
  EXPECT_EQ(t.h->text_of("upgrade-title"),
            "Update qv on " + WorkspaceProbe::machines(t.w()).this_machine_name() + " to v0.4.1?");
  EXPECT_EQ(t.h->text_of("upgrade-older"), "\u2026 and 1 older release");
  EXPECT_TRUE(t.h->find("upgrade-notes-0.4.1")) << "notes through the Markdown element";
  EXPECT_EQ(t.h->text_of("upgrade-changes-0.4.1"), "\u25b8 1 change");
  EXPECT_FALSE(t.h->find("upgrade-changes-0.3.5")) << "a release without notes lists its changes";
  // The card keeps within 0.8 of the window, its buttons inside it.
  auto card = t.h->bounds_of("upgrade-card");
  auto go = t.h->bounds_of("upgrade-go");
  auto viewport = t.h->window()->viewport();
  ASSERT_TRUE(card && go);
  EXPECT_LE(card->size.height, viewport.height * 0.8f + 0.5f);
  EXPECT_FLOAT_EQ(card->size.width, 560);
  EXPECT_GE(go->origin.y, card->origin.y);
  EXPECT_LE(go->origin.y + go->size.height, card->origin.y + card->size.height);
  t.h->save_png("qv-upgrade-card");

  // The change list opens and closes.
  ASSERT_TRUE(t.h->click("upgrade-changes-0.4.1"));
  EXPECT_TRUE(t.shows("upgrade-changes-0.4.1", "\u25be 1 change"));
  ASSERT_TRUE(t.h->click("upgrade-changes-0.4.1"));
  EXPECT_TRUE(t.shows("upgrade-changes-0.4.1", "\u25b8 1 change"));
  // A press on the backdrop leaves the card open.
  t.h->click_at({4, 4});
  EXPECT_TRUE(WorkspaceProbe::cards(t.w()).upgrade());

  {
    std::lock_guard lock(t.share.mu);
    t.share.steps = {R"({"state":"downloading","to":"0.4.1"})", R"({"state":"switching"})",
                     R"({"state":"done","version":"0.4.1"})"};
  }
  ASSERT_TRUE(t.h->click("upgrade-go"));
  EXPECT_FALSE(WorkspaceProbe::cards(t.w()).upgrade());
  ASSERT_TRUE(
      t.h->run_until([&] { return t.shows("upg-local", "\u21bb Downloading\u2026"); }, 10s));
  ASSERT_TRUE(t.h->run_until([&] { return t.shows("upg-local", "\u2713 v0.4.1"); }, 10s));
  {
    std::lock_guard lock(t.share.mu);
    EXPECT_EQ(t.share.bodies, std::vector<std::string>{"{}"}) << "one start, an empty object";
  }
  // The machine is read again: 0.4.1 is the newest, so no offer follows.
  ASSERT_TRUE(t.h->run_until([&] {
    auto it = WorkspaceProbe::qv_updates(t.w()).entries().find("local");
    return it != WorkspaceProbe::qv_updates(t.w()).entries().end() && it->second.version == "0.4.1";
  }));
}

// A failure recorded while a run goes replaces the run's record, and the
// run's polls stop asking the share.
TEST(QvUpgradeWindow, AFailureReplacesARunningUpdateAndItsPollsStop) {
  UpgradeWindow t;
  ASSERT_TRUE(t.h->run_until([&] { return t.shows("upg-local", "\u2191 v0.4.1"); }));
  {
    std::lock_guard lock(t.share.mu);
    t.share.steps = {R"({"state":"downloading","to":"0.4.1"})"};
  }
  ASSERT_TRUE(t.h->click("upg-local"));
  ASSERT_TRUE(t.h->run_until([&] {
    t.h->draw();
    return t.h->find("upgrade-go") != nullptr;
  }));
  ASSERT_TRUE(t.h->click("upgrade-go"));
  ASSERT_TRUE(
      t.h->run_until([&] { return t.shows("upg-local", "\u21bb Downloading\u2026"); }, 10s));
  ASSERT_TRUE(
      std::holds_alternative<QvRunning>(WorkspaceProbe::qv_updates(t.w()).records().at("local")));
  t.root->update(t.app, [](Workspace& ws, Workspace::Cx& cx) {
    WorkspaceProbe::fail_qv_upgrade(ws, LocalTarget{}, "disk full", cx);
  });
  const auto& rec = WorkspaceProbe::qv_updates(t.w()).records().at("local");
  ASSERT_TRUE(std::holds_alternative<QvFailed>(rec));
  EXPECT_EQ(std::get<QvFailed>(rec).text, "disk full");
  EXPECT_TRUE(t.shows("upg-local", "Update failed"));
  // At most the poll already under way answers; none follows it.
  t.h->run_for(1500ms);
  size_t asked = 0;
  {
    std::lock_guard lock(t.share.mu);
    asked = t.share.next;
  }
  t.h->run_for(2500ms);
  {
    std::lock_guard lock(t.share.mu);
    EXPECT_EQ(t.share.next, asked) << "the replaced run asks no more";
  }
  EXPECT_TRUE(
      std::holds_alternative<QvFailed>(WorkspaceProbe::qv_updates(t.w()).records().at("local")));
}

TEST(QvUpgradeWindow, RefusalsAndEscape) {
  UpgradeWindow t;
  ASSERT_TRUE(t.h->run_until([&] { return t.shows("upg-local", "\u2191 v0.4.1"); }));
  // Escape closes the card, and the keyboard goes back to the window.
  ASSERT_TRUE(t.h->click("upg-local"));
  ASSERT_TRUE(t.h->run_until([&] {
    t.h->draw();
    return t.h->find("upgrade-card") != nullptr;
  }));
  ASSERT_TRUE(t.h->key("escape"));
  EXPECT_FALSE(WorkspaceProbe::cards(t.w()).upgrade());

  // The share refuses the start (a 409 with its why): "Cannot update",
  // and a click takes the badge away.
  {
    std::lock_guard lock(t.share.mu);
    t.share.post_status = 409;
    t.share.post_body = R"({"why":"pinned"})";
  }
  ASSERT_TRUE(t.h->click("upg-local"));
  ASSERT_TRUE(t.h->run_until([&] {
    t.h->draw();
    return t.h->find("upgrade-go") != nullptr;
  }));
  ASSERT_TRUE(t.h->key("enter"));
  ASSERT_TRUE(t.h->run_until([&] { return t.shows("upg-local", "Cannot update"); }));
  const auto& rec = WorkspaceProbe::qv_updates(t.w()).records().at("local");
  ASSERT_TRUE(std::holds_alternative<QvRefused>(rec));
  EXPECT_EQ(std::get<QvRefused>(rec).text, "Pinned to this version on the machine (QV_VERSION)");
  ASSERT_TRUE(t.h->click("upg-local"));
  EXPECT_TRUE(t.shows("upg-local", "\u2191 v0.4.1")) << "the offer again";

  // A machine whose qv says it cannot update from here: no card, refused.
  {
    std::lock_guard lock(t.share.mu);
    t.share.can = false;
    t.share.why = "homebrew";
  }
  t.root->update(t.app, [](Workspace& ws, Workspace::Cx& cx) {
    WorkspaceProbe::machine_states(ws).mark_versions_stale();
    WorkspaceProbe::qv_window(ws).check_machine_version(cx);
  });
  ASSERT_TRUE(t.h->run_until([&] {
    auto it = WorkspaceProbe::qv_updates(t.w()).entries().find("local");
    return it != WorkspaceProbe::qv_updates(t.w()).entries().end() && !it->second.upgrade->can;
  }));
  ASSERT_TRUE(t.h->click("upg-local"));
  EXPECT_TRUE(t.shows("upg-local", "Cannot update"));
  EXPECT_FALSE(WorkspaceProbe::cards(t.w()).upgrade());
}

}  // namespace
}  // namespace desktop::workspace
