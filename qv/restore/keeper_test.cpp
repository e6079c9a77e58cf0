// The keeper against a private tmux: the restore route's answers, a close
// that leaves nothing to capture, and a snapshot left waiting when the
// settings say the share does not restore by itself.
#include "qv/restore/keeper.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/mux/test_server.h"

namespace qv::restore {
namespace {

using mux::testing::eventually;
using mux::testing::TmuxServer;

class KeeperTmux : public ::testing::Test {
 protected:
  TmuxServer srv;
  base::testing::TempDir home;
  std::vector<std::string> logged;
  Config settings;

  KeeperOptions options() {
    KeeperOptions o;
    o.tmux = std::make_shared<Exec>("tmux", srv.server());
    o.store = Store(home / "snapshots");
    o.home = home.path();
    o.config = [this] { return settings; };
    o.log = [this](const std::string& line) { logged.push_back(line); };
    return o;
  }
  Store store() const { return Store(home / "snapshots"); }
  void session(const std::string& name) {
    ASSERT_TRUE(srv.run({"new-session", "-d", "-s", name, "-c", home.path()}).ok());
  }
};

TEST_F(KeeperTmux, TheRoutesAnswers) {
  Keeper k(options());
  struct Case {
    std::string method, body;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"PUT", "", 405, "method not allowed"},
      {"POST", "not json", 400, "bad request"},
      {"POST", R"({"action":"restore","id":7})", 400, "bad request"},
      {"POST", R"({"action":"undo"})", 400, "action must be restore or decline"},
      {"POST", R"({"action":"decline"})", 409, "no snapshot is waiting to be restored"},
      {"POST", R"({"action":"restore"})", 409, "no snapshot is waiting to be restored"},
      {"POST", R"({"action":"restore","id":"a/b"})", 404, "no snapshot \"a/b\""},
      {"POST", R"({"action":"decline","id":"123"})", 404, "no snapshot \"123\""},
  };
  for (const auto& c : cases) {
    auto [status, answer] = k.Serve(Background(), c.method, c.body);
    EXPECT_EQ(status, c.status) << c.method << " " << c.body;
    EXPECT_EQ(answer.value("error", ""), c.error) << c.method << " " << c.body;
  }
  auto [status, answer] = k.Serve(Background(), "GET", "");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(answer.dump(), R"({"restoring":false,"pending":null})");
}

TEST_F(KeeperTmux, ACloseThatLeavesNothingMarksTheSnapshotClosed) {
  session("work");
  Keeper k(options());
  k.Pass(Background());
  auto latest = store().Latest();
  ASSERT_TRUE(latest);
  srv.run({"kill-server"});
  k.Closed();
  k.Pass(Background());
  auto m = store().GetMarker();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->from, latest->id);
  EXPECT_TRUE(m->closed);
  EXPECT_TRUE(m->shown);
  EXPECT_EQ(m->stoppedAt, latest->taken);
  // Never offered, never restored by itself.
  for (int i = 0; i < 2; ++i) k.Pass(Background());
  EXPECT_FALSE(srv.run({"has-session", "-t", "=work"}).ok());
  EXPECT_FALSE(
      FindPending(Background(), Exec("tmux", srv.server()), store(), base::now_ms()).snapshot);
}

TEST_F(KeeperTmux, WithoutAutoTheSnapshotWaitsAndNothingIsSaved) {
  settings.autoRestore = false;
  session("work");
  Keeper k(options());
  k.Pass(Background());
  auto first = store().Latest();
  ASSERT_TRUE(first);
  srv.run({"kill-server"});
  // The first pass that finds the server gone waits for a close to be told.
  k.Pass(Background());
  EXPECT_TRUE(logged.empty());
  k.Pass(Background());
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "  tmux stopped; snapshot " + first->id +
                           " waits to be restored (qv restore, or qv restore --decline)");
  EXPECT_FALSE(srv.run({"has-session", "-t", "=work"}).ok());
  // A new server is not saved over the waiting snapshot.
  session("other");
  k.Nudge();
  k.Pass(Background());
  EXPECT_EQ(store().List().size(), 1u);
  EXPECT_EQ(logged.size(), 1u);  // said once

  // Asked, it restores into the running server.
  auto [status, answer] = k.Serve(Background(), "POST", R"({"action":"restore"})");
  EXPECT_EQ(status, 200) << answer.dump();
  EXPECT_EQ(answer["restored"], ojson({"work"}));
  EXPECT_TRUE(srv.run({"has-session", "-t", "=work"}).ok());
  auto m = store().GetMarker();
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->autoRestore);
  EXPECT_TRUE(m->shown);
  // The restored server is saved again at the next pass.
  k.Pass(Background());
  EXPECT_TRUE(eventually([&] { return store().List().size() == 2; }));
}

}  // namespace
}  // namespace qv::restore
