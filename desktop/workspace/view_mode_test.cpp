// The view-mode requests to a share: 409 retried, other answers final, a
// newer toggle stopping an older one's retries, and never sent beside an
// older one's request.
#include "desktop/workspace/view_mode.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "base/testing/testing.h"
#include "desktop/core/net/net_runtime.h"
#include "desktop/core/net/url.h"
#include "desktop/workspace/mux_rows.h"
#include "tests/fakes/fake_http.h"

namespace desktop::workspace {
namespace {

using namespace std::chrono_literals;
using qvtest::Answer;

terminal::Connector to(const qvtest::FakeHttpServer& server) {
  std::string address = server.address();
  return [address](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
    core::ShareClient c;
    c.auth = {core::ShareAuth::Kind::Token, "view-token"};
    c.base = *core::parse_url(address + "/");
    co_return c;
  };
}

int run(terminal::Connector c, ViewModeRequest r) {
  auto f = boost::asio::co_spawn(core::net_runtime().executor(), view_mode_task(c, std::move(r)),
                                 boost::asio::use_future);
  return f.get();
}

TEST(ViewMode, RetriesWhileTheShareHasNoViewYet) {
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    int sent;
  };
  std::vector<Case> cases = {
      {"at once", {Answer::json(200, {{"ok", true}})}, 1},
      {"three 409s, then 200",
       {Answer::json(409, {{"error", "no view yet"}}), Answer::empty(409), Answer::empty(409),
        Answer::json(200, {{"ok", true}})},
       4},
      {"403 is final", {Answer::json(403, {{"error", "no"}})}, 1},
      {"409 ten times", std::vector<Answer>(12, Answer::empty(409)), 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::FakeHttpServer server([](const auto&) { return Answer::empty(404); });
    server.script("POST", "/api/view", c.answers);
    auto gen = std::make_shared<std::atomic<uint64_t>>(1);
    EXPECT_EQ(run(to(server), {"desk", "c1", true, gen, 1, 10, 5ms}), c.sent);
    auto got = server.requests("POST", "/api/view");
    ASSERT_EQ(got.size(), static_cast<size_t>(c.sent));
    EXPECT_EQ(got[0].json(), (nlohmann::json{{"session", "desk"}, {"client", "c1"}, {"ui", true}}));
  }
}

TEST(ViewMode, ANewerToggleStopsTheOlderOnesRetries) {
  qvtest::FakeHttpServer server([](const auto&) { return Answer::empty(409); });
  auto gen = std::make_shared<std::atomic<uint64_t>>(1);
  // The older toggle (ui on) is still retrying when the newer one (off) comes.
  auto older = boost::asio::co_spawn(
      core::net_runtime().executor(),
      view_mode_task(to(server), {"desk", "c1", true, gen, 1, 10, 200ms}), boost::asio::use_future);
  for (int i = 0; i < 500 && server.requests("POST", "/api/view").empty(); ++i)
    std::this_thread::sleep_for(10ms);
  gen->store(2);
  server.clear_requests();
  server.always("POST", "/api/view", Answer::json(200, {{"ok", true}}));
  EXPECT_EQ(run(to(server), {"desk", "c1", false, gen, 2, 10, 5ms}), 1);
  EXPECT_EQ(older.get(), 1) << "the older toggle sent nothing after the newer one";
  auto got = server.requests("POST", "/api/view");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].json()["ui"], false) << "the share is left with the newer mode";
}

TEST(ViewMode, ANewerToggleWaitsForTheAnswerToTheOlderOnesRequest) {
  qvtest::FakeHttpServer server([](const auto&) { return Answer::json(200, {{"ok", true}}); });
  Answer slow = Answer::json(200, {{"ok", true}});
  slow.delay = 400ms;
  server.script("POST", "/api/view", {slow});
  auto gen = std::make_shared<std::atomic<uint64_t>>(1);
  auto sending = std::make_shared<core::AsyncMutex>();
  // The older toggle's request is out, its answer held back, when the newer comes.
  auto older = boost::asio::co_spawn(
      core::net_runtime().executor(),
      view_mode_task(to(server), {"desk", "c1", true, gen, 1, 10, 5ms, sending}),
      boost::asio::use_future);
  for (int i = 0; i < 500 && server.requests("POST", "/api/view").empty(); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server.requests("POST", "/api/view").size(), 1u);
  gen->store(2);
  EXPECT_EQ(run(to(server), {"desk", "c1", false, gen, 2, 10, 5ms, sending}), 1);
  EXPECT_EQ(older.get(), 1);
  auto got = server.requests("POST", "/api/view");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].json()["ui"], true);
  EXPECT_EQ(got[1].json()["ui"], false);
  // The share took the older request whole before it saw the newer one.
  EXPECT_GE(got[1].at - got[0].at, 400ms);
}

TEST(ViewMode, AMachineThatCannotBeReachedIsNotTold) {
  terminal::Connector none = [](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
    co_return std::unexpected(base::Error("no link"));
  };
  EXPECT_EQ(run(none, {"desk", "c1", true, nullptr, 0, 10, 5ms}), 0);
}

// This machine's views on a private tmux: each named view takes the mode by
// its exact name, one not made yet is tried again, a newer toggle stops an
// older one, and a view changed under UI mode is put back.
TEST(LocalViewMode, TellsThisMachinesViewsOnItsTmux) {
  base::testing::TempDir dir;
  core::MuxTarget mux{"tmux", dir.path() + "/tmux.sock"};
  auto tmux = [&](std::vector<std::string> args) {
    auto f =
        boost::asio::co_spawn(core::net_runtime().executor(),
                              core::run_mux_command(mux, std::move(args)), boost::asio::use_future);
    auto r = f.get();
    return r ? *r : "error: " + r.error().text();
  };
  auto look = [&](const std::string& view) {
    std::string out =
        tmux({"display-message", "-p", "-t", "=" + view + ":", "#{status} #{mouse} #{set-titles}"});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    // UI mode's title (the layout's), in short.
    std::string title = tmux({"show-options", "-v", "-t", "=" + view + ":", "set-titles-string"});
    if (title == std::string(kLayoutTitle) + "\n") out += " layout";
    return out;
  };
  auto tell = [&](LocalViewMode r) {
    auto f =
        boost::asio::co_spawn(core::net_runtime().executor(),
                              local_view_mode_task(mux, std::move(r)), boost::asio::use_future);
    return f.get();
  };
  using V = std::vector<std::string>;
  ASSERT_EQ(tmux({"-f", "/dev/null", "new-session", "-d", "-s", "main__a"}), "");
  ASSERT_EQ(tmux({"new-session", "-d", "-s", "main__b"}), "");
  ASSERT_EQ(look("main__a"), "on 0 0");

  auto gen = std::make_shared<std::atomic<uint64_t>>(1);
  struct Case {
    const char* name;
    LocalViewMode request;
    uint64_t now;  // the window's newest toggle when the task runs
    V done;
    std::string a, b;
  } cases[] = {
      {"on: both views, the missing one tried and left",
       {{"main__a", "main__b", "main__c"}, true, gen, 1, 3, 5ms},
       1,
       {"main__a", "main__b"},
       "off 1 1 layout",
       "off 1 1 layout"},
      {"off: the session's own options back",
       {{"main__a"}, false, gen, 2, 3, 5ms},
       2,
       {"main__a"},
       "on 0 0",
       "off 1 1 layout"},
      {"a name is never a prefix of another view's",
       {{"main__"}, true, gen, 3, 2, 5ms},
       3,
       {},
       "on 0 0",
       "off 1 1 layout"},
      {"a newer toggle came: nothing",
       {{"main__a"}, true, gen, 4, 3, 5ms},
       5,
       {},
       "on 0 0",
       "off 1 1 layout"},
  };
  for (auto& c : cases) {
    gen->store(c.now);
    EXPECT_EQ(tell(c.request), c.done) << c.name;
    EXPECT_EQ(look("main__a"), c.a) << c.name;
    EXPECT_EQ(look("main__b"), c.b) << c.name;
  }

  // A view made after the toggle, or changed by hand, is put back; once.
  auto keep = [&](const std::string& view, uint64_t mine) {
    auto f =
        boost::asio::co_spawn(core::net_runtime().executor(),
                              keep_view_ui_options(mux, view, gen, mine), boost::asio::use_future);
    return f.get();
  };
  gen->store(7);
  EXPECT_FALSE(keep("main__a", 6)) << "toggled since: left alone";
  EXPECT_EQ(look("main__a"), "on 0 0");
  EXPECT_TRUE(keep("main__a", 7));
  EXPECT_EQ(look("main__a"), "off 1 1 layout");
  EXPECT_FALSE(keep("main__a", 7));
  EXPECT_FALSE(keep("main__z", 7)) << "no such view";

  // With a command in the same run: its output, read again once the
  // options had to be put back, and each on its own when one fails.
  auto then = [&](const std::string& view, std::vector<std::string> command) {
    auto f = boost::asio::co_spawn(core::net_runtime().executor(),
                                   keep_view_ui_options_then(mux, view, gen, 7, std::move(command)),
                                   boost::asio::use_future);
    auto got = f.get();
    return got ? *got : "!" + got.error().text();
  };
  const std::vector<std::string> status{"display-message", "-p", "-t", "=main__a:", "#{status}"};
  EXPECT_EQ(then("main__a", status), "off\n") << "in place: the one run's output";
  tmux({"set-option", "-t", "=main__a:", "status", "on"});
  EXPECT_EQ(then("main__a", status), "off\n") << "put back, then read again";
  EXPECT_EQ(look("main__a"), "off 1 1 layout");
  EXPECT_EQ(then("main__z", status), "off\n") << "no such view: the command still runs";
  EXPECT_TRUE(then("main__a", {"list-panes", "-t", "=nosuch:"}).starts_with("!"));
  EXPECT_EQ(look("main__a"), "off 1 1 layout");
  tmux({"kill-server"});
}

}  // namespace
}  // namespace desktop::workspace
