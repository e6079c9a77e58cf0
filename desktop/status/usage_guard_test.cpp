// The usage guard's mirror: a refresh's report and its redraws, the switch
// sent to a loopback stand-in of PUT /api/usage/guard, one request at a
// time, and what a refusal or a lost request leaves.
#include "desktop/settings/usage_guard.h"

#include <gtest/gtest.h>

#include "desktop/core/net/url.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "tests/fakes/fake_http.h"

namespace desktop::settings {
namespace {

using namespace std::chrono_literals;
using qvtest::Answer;

// Unless a test scripts another answer, the server replies 200 with a guard that is on. It is
// declared before the app, so it outlives it.
struct GuardMirror : ::testing::Test {
  qvtest::FakeHttpServer share{[](const qvtest::Recorded&) {
    return Answer::json(200,
                        {{"on", true}, {"agents", {{{"agent", "claude"}, {"guarded", true}}}}});
  }};
  ui::App app;
  // The port is the one the server got, so the address is built at each call.
  core::ShareClient client() {
    core::ShareClient c;
    c.auth.text = "tok";
    c.base = *core::parse_url("http://127.0.0.1:" + std::to_string(share.port()));
    return c;
  }
  // Opens a small window just to have a harness that can run the event loop until the reply clears
  // busy; false means ten seconds were not enough.
  bool settled() {
    ui::Window* w = ui::testing::open_window(app, {100, 100});
    ui::testing::Harness h(*w);
    return h.run_until([&] { return !local_guard(app).busy; }, 10s);
  }
};

TEST_F(GuardMirror, TwoQuickClicksSendOneRequest) {
  ui::kit::init(app);
  // The mirror starts off, so the "on" seen at the end can only come through the switch and its
  // reply.
  set_local_guard(app, records::Guard{.on = false}, client());
  push_usage_guard(app, true);
  // The first request is still busy, so this click is dropped, not queued: the single body says
  // true.
  push_usage_guard(app, false);
  EXPECT_TRUE(local_guard(app).busy);
  ASSERT_TRUE(settled());
  auto puts = share.requests("PUT", "/api/usage/guard");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].body, R"({"on":true})");
  EXPECT_EQ(puts[0].header("x-quorvel-token"), "tok");
  ASSERT_TRUE(local_guard(app).guard);
  EXPECT_TRUE(local_guard(app).guard->on) << "qv's fresh report";
  EXPECT_FALSE(local_guard(app).error);
}

TEST_F(GuardMirror, WithoutAClientNothingIsSent) {
  // No report or client was set before, so the click must leave neither a busy mark nor an error.
  push_usage_guard(app, true);
  EXPECT_FALSE(local_guard(app).busy);
  EXPECT_FALSE(local_guard(app).error);
  EXPECT_TRUE(share.requests().empty());
}

TEST_F(GuardMirror, ARefusalAndALostRequest) {
  ui::kit::init(app);
  share.script("PUT", "/api/usage/guard", {Answer::json(403, {{"error", "not yours"}})});
  set_local_guard(app, records::Guard{.on = false}, client());
  push_usage_guard(app, true);
  ASSERT_TRUE(settled());
  EXPECT_EQ(local_guard(app).error, "qv did not take it: HTTP 403") << "the body is not shown";
  EXPECT_FALSE(local_guard(app).guard->on) << "the guard keeps its value";
  // An empty reply stands for a request that got no answer; given directly, it replaces the
  // earlier refusal's text.
  apply_usage_guard_reply(app, std::nullopt, true);
  EXPECT_EQ(local_guard(app).error, "qv could not be asked");
}

TEST_F(GuardMirror, AnEqualReportIsKeptAndNoneClearsIt) {
  records::Guard g{.on = true, .agents = {{.agent = "claude", .left = 0.5, .guarded = true}}};
  set_local_guard(app, g, client());
  EXPECT_TRUE(same_guard(local_guard(app).guard, g));
  auto b = g;
  // A change in one agent's share left is enough to make two reports differ.
  b.agents[0].left = 0.4;
  EXPECT_FALSE(same_guard(g, b));
  EXPECT_TRUE(same_guard(std::nullopt, std::nullopt));
  // A refresh with neither report nor client removes both, rather than keeping the last known
  // ones.
  set_local_guard(app, std::nullopt, std::nullopt);
  EXPECT_FALSE(local_guard(app).guard);
  EXPECT_FALSE(local_guard(app).client);
}

}  // namespace
}  // namespace desktop::settings
