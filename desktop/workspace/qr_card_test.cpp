// The phone card in a window: ShowQr asks this machine's share (a stand-in
// that answers the tunnel state a test sets) and the card shows the code or
// why there is none; another machine's card carries the account's link.
#include <gtest/gtest.h>

#include <mutex>

#include "base/fs.h"
#include "base/log.h"
#include "base/testing/http_fake.h"
#include "base/testing/testing.h"
#include "desktop/core/local/local.h"
#include "desktop/core/net/log.h"
#include "desktop/theme/actions.h"
#include "desktop/ui/clipboard.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/account_window_fixture.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/window_share.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_testing.h"
#include "quorvel/version.h"

namespace desktop::workspace {
namespace {

using base::testing::CannedAnswer;
using base::testing::FakeRequest;

bool box_within(const ui::Bounds& inner, const ui::Bounds& outer) {
  return inner.origin.x >= outer.origin.x && inner.origin.y >= outer.origin.y &&
         inner.origin.x + inner.size.width <= outer.origin.x + outer.size.width + 0.5f &&
         inner.origin.y + inner.size.height <= outer.origin.y + outer.size.height + 0.5f;
}

TEST(QrCardWindow, ShowQrDrawsTheJoinCodeOrWhyThereIsNone) {
  base::testing::TempDir home;
  base::testing::ScopedEnv env("QUORVEL_HOME", home.path());
  // Everything the window logs meanwhile, to look for the share's token.
  std::mutex log_mu;
  std::string logged;
  core::set_log_sink([&](core::LogLevel, std::string_view target, std::string_view text) {
    std::lock_guard lock(log_mu);
    logged += std::string(target) + " " + std::string(text) + "\n";
  });
  base::testing::TempDir logs;
  ASSERT_TRUE(base::log::install_file(logs / "log", base::log::Level::Info));
  struct ResetSink {
    ~ResetSink() {
      core::set_log_sink(nullptr);
      base::log::uninstall();
    }
  } reset_sink;
  std::mutex mu;
  std::string tunnel = R"({"state":"up","url":"https://t.example/"})";
  auto share = std::make_unique<base::testing::HttpFake>(
      [&](const FakeRequest& r) -> std::optional<std::string> {
        std::lock_guard lock(mu);
        if (r.target == "/api/tunnel") return CannedAnswer(200, tunnel, "application/json");
        return CannedAnswer(404, "");
      });
  ui::App app;
  ui::kit::init(app);
  ui::WindowOptions o;
  auto w = ui::Window::open(app, o);
  ASSERT_TRUE(w.has_value());
  WorkspaceOptions opts = testing::offline_options();
  auto root = Workspace::open(**w, opts);
  (*w)->set_root(root);
  ui::testing::Harness h(**w);
  ui::testing::SavePngOnFailure png(h, "qr-card");

  // The title bar's sidebar toggle says what it does and its key.
  h.draw();
  {
    ui::Element* toggle = h.find("toggle-sidebar");
    ASSERT_TRUE(toggle && toggle->interactivity && toggle->interactivity->tooltip);
    ui::AnyElement tip = toggle->interactivity->tooltip(**w, app);
    std::function<std::string(const ui::Element*)> texts = [&](const ui::Element* e) {
      if (const auto* t = dynamic_cast<const ui::TextElement*>(e)) return t->text();
      std::string out;
      for (const auto& c : e->children) out += texts(c.get());
      return out;
    };
    EXPECT_EQ(texts(tip.get()), "Sidebar (Ctrl+Shift+B)");
  }

  // Before this machine's share is found nothing is asked.
  h.dispatch(theme::workspace::ShowQr{});
  h.run_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(WorkspaceProbe::cards(root.read(app)).qr());

  // The share's record stays readable, so the window keeps it as found.
  ASSERT_TRUE(base::write_file(
      home.path() + "/agent.json",
      nlohmann::json{{"port", share->port()}, {"token", "se cret+/"}}.dump(), 0600));
  core::LocalShare found;
  found.record.port = static_cast<uint16_t>(share->port());
  found.record.token = "se cret+/";
  found.record.session = "main";
  found.version.mux = "tmux";
  found.version.hostname = "desk";
  root.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
    WorkspaceProbe::cards_window(ws).finish_start(found, std::nullopt, cx);
  });

  // About names the version and this machine's multiplexer and host.
  h.dispatch(theme::workspace::About{});
  ASSERT_TRUE(h.run_until([&] { return h.prompt() != nullptr; }));
  EXPECT_EQ(h.prompt()->title, "Quorvel");
  EXPECT_EQ(h.prompt()->detail, std::string("Version ") + QUORVEL_VERSION +
                                    "\nThis machine: tmux on desk\n\nMade by the Quorvel team.");
  ASSERT_TRUE(h.answer("OK"));
  EXPECT_FALSE(h.prompt());

  h.dispatch(theme::workspace::ShowQr{});
  ASSERT_TRUE(h.run_until([&] {
    h.draw();
    return h.find("qr-image") != nullptr;
  }));
  auto card = h.bounds_of("qr-card");
  auto code = h.bounds_of("qr-code");
  auto image = h.bounds_of("qr-image");
  ASSERT_TRUE(card && code && image);
  EXPECT_FLOAT_EQ(image->size.width, 232);
  EXPECT_FLOAT_EQ(image->size.height, 232);
  EXPECT_TRUE(box_within(*image, *code));
  EXPECT_TRUE(box_within(*code, *card));
  EXPECT_FLOAT_EQ(card->size.width, 360);
  // With the maker's reserved control plane, which serves no join page, the
  // code is the share's own link.
  const std::string link = "https://t.example/?k=se+cret%2B%2F";
  EXPECT_EQ(h.text_of("qr-link"), link);
  EXPECT_EQ(h.text_of("qr-note"),
            "Anyone with this code gets this machine's shell. Show it only to your own phone.");
  EXPECT_FALSE(h.find("qr-hint"));
  EXPECT_FALSE(h.find("qr-stable")) << "qv is not signed in: no account link";
  ASSERT_TRUE(h.click("qr-copy"));
  EXPECT_EQ(ui::read_clipboard(), std::optional<std::string>(link));
  EXPECT_TRUE(WorkspaceProbe::cards(root.read(app)).qr()) << "Copy link keeps the card open";
  ASSERT_TRUE(h.click("qr-close"));
  EXPECT_FALSE(WorkspaceProbe::cards(root.read(app)).qr());

  // Signed in, qv names this machine on the account: the card also gives
  // its lasting link for a signed-in phone.
  {
    base::testing::ScopedEnv control("QUORVEL_CONTROL", "https://cp.example/");
    root.update(app, [&](Workspace& ws, Workspace::Cx&) {
      core::LocalShare share = std::get<ShareFound>(WorkspaceProbe::local_share(ws)).share;
      share.version.slug = "desk-7";
      WorkspaceProbe::set_found_share(ws, std::move(share));
    });
    h.dispatch(theme::workspace::ShowQr{});
    ASSERT_TRUE(h.run_until([&] {
      h.draw();
      return h.find("qr-stable") != nullptr;
    }));
    EXPECT_EQ(h.text_of("qr-stable"),
              "Signed in on the phone? https://cp.example/m/desk-7 opens it too, and stays the "
              "same.");
    EXPECT_EQ(h.text_of("qr-link"), "https://cp.example/j#" + link)
        << "a control plane of one's own: the code is its join page's link to the share";
    ASSERT_TRUE(h.click("qr-close"));
  }

  // Shared without a tunnel: the sentence, no code.
  {
    std::lock_guard lock(mu);
    tunnel = R"({"state":"off","url":""})";
  }
  h.dispatch(theme::workspace::ShowQr{});
  ASSERT_TRUE(h.run_until([&] {
    h.draw();
    return h.find("qr-hint") != nullptr;
  }));
  EXPECT_FALSE(h.find("qr-image"));
  EXPECT_FALSE(h.find("qr-copy"));
  EXPECT_NE(h.text_of("qr-hint").find("--no-tunnel"), std::string::npos);

  // The share stops while the card is open: the next opening says why.
  share.reset();
  h.dispatch(theme::workspace::ShowQr{});
  ASSERT_TRUE(h.run_until([&] {
    h.draw();
    return h.text_of("qr-hint").starts_with("Could not ask qv: ");
  }));

  // Another machine of the account: its signed-in link, no key.
  base::testing::ScopedEnv control("QUORVEL_CONTROL", "https://cp.example/");
  root.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
    WorkspaceProbe::cards(ws).show_account_machine_qr("box", "Box", cx);
  });
  h.draw();
  EXPECT_EQ(h.text_of("qr-title"), "Open Box on your phone");
  EXPECT_EQ(h.text_of("qr-link"), "https://cp.example/m/box");
  EXPECT_EQ(h.text_of("qr-note"),
            "The phone signs in with this account to open it; there is no key in the code.");
  ASSERT_TRUE(h.find("qr-image"));
  // A press on the backdrop closes it.
  auto backdrop = h.bounds_of("qr-backdrop");
  ASSERT_TRUE(backdrop);
  h.click_at({backdrop->origin.x + 4, backdrop->origin.y + 4});
  EXPECT_FALSE(WorkspaceProbe::cards(root.read(app)).qr());
  // The join link carries the token; no log line does.
  std::lock_guard lock(log_mu);
  logged += base::read_file(logs / "log").value_or("");
  EXPECT_EQ(logged.find("se cret"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("se+cret"), std::string::npos) << logged;
}

}  // namespace
}  // namespace desktop::workspace
