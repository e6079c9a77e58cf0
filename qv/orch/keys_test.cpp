// Pane keys on a private tmux server.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "base/utf8_text.h"
#include "qv/orch/adopter.h"
#include "qv/orch/host_fixture.h"
#include "qv/orch/ids.h"

namespace qv::orch {
namespace {

using nlohmann::json;

// Runs an Adopter against a real tmux server on a socket in a temporary folder. Members are
// initialised in the order they are declared, and that order matters: env needs home, host needs
// sock, and adopter needs host. The server starts in SetUp with one session, t, and is killed in
// TearDown.
class Keys : public ::testing::Test {
 protected:
  base::testing::TempDir dir, home;
  base::testing::ScopedEnv env{"QUORVEL_HOME", home.path()};
  std::string sock = dir / "sock";

  std::shared_ptr<FakeHost> host = [this] {
    auto h = std::make_shared<FakeHost>();
    h->socket = sock;
    return h;
  }();
  base::Result<std::string> tmux(const std::vector<std::string>& words) {
    return host->onSocket(words);
  }
  std::string newPane() {
    // The "=" makes tmux match the session name exactly, and the sleep keeps the pane alive while
    // the test runs.
    auto id = tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "=t:", "sleep 600"});
    std::string s = id ? std::string(base::trim_space(*id)) : "";
    EXPECT_TRUE(IsPane(s)) << s;
    return s;
  }
  Adopter adopter{[this] {
    AdoptOptions o;
    o.Panes = host;
    return o;
  }()};

  void SetUp() override {
    ASSERT_TRUE(tmux({"new-session", "-d", "-s", "t", "sleep 600"})) << "tmux";
  }
  void TearDown() override { (void)tmux({"kill-server"}); }
};

TEST_F(Keys, EnsureFindAndServeByKey) {
  std::string worker = newPane(), plain = newPane();
  const auto& ctx = base::Background();
  std::string key = adopter.keys().ensureKey(ctx, worker);
  EXPECT_TRUE(IsKey(key)) << key;
  EXPECT_EQ(adopter.keys().ensureKey(ctx, worker), key);
  std::string plainKey = adopter.keys().ensureKey(ctx, plain);
  EXPECT_NE(plainKey, key);
  EXPECT_EQ(adopter.keys().keyPane(ctx, key), worker);
  EXPECT_EQ(adopter.keys().keyPane(ctx, ""), "");
  // Three panes: the two made here and the session's first one, which is listed though it has no
  // key.
  EXPECT_EQ(adopter.keys().anchors(ctx).size(), 3u);

  // remotePane accepts the pane only as a worker for another machine, which these tags make it;
  // plain never gets them, hence its 404 in the cases below.
  ASSERT_TRUE(tmux({"set-option", "-p", "-t", worker, "@qv-role", "worker"}));
  ASSERT_TRUE(tmux({"set-option", "-p", "-t", worker, "@qv-parent", "box-1/%7"}));
  EXPECT_TRUE(adopter.frame().remotePane(ctx, worker));
  EXPECT_EQ(adopter.frame().remotePane(ctx, "%999").error().text(), "no pane %999");
  EXPECT_TRUE(adopter.frame().remotePane(ctx, "%999").error().is(base::ErrorKind::NotFound));

  // The failing cases stop at different points: plainKey is found but its pane is refused, the
  // third key matches no pane, and "%zz" is not a valid escape and ends as the empty key. POST is
  // turned away before the key is looked at.
  struct Case {
    std::string method, rest;
    int status;
    json body;
  } cases[] = {
      {"GET", key, 200, {{"pane", worker}, {"key", key}}},
      {"GET",
       plainKey,
       404,
       {{"error", plain + " is not a worker for another machine"}, {"reason", "gone"}}},
      {"GET", "k-000000000000", 404, {{"error", "no pane has that key"}, {"reason", "gone"}}},
      {"GET", "%zz", 404, {{"error", "no pane has that key"}, {"reason", "gone"}}},
      {"POST", key, 405, {{"error", "method not allowed"}}},
  };
  for (const auto& c : cases) {
    api::BufferedWriter w;
    api::Request r;
    r.method = c.method;
    adopter.keys().serveByKey(w, r, c.rest);
    EXPECT_EQ(w.status(), c.status) << c.rest;
    EXPECT_EQ(json::parse(w.body()), c.body) << c.rest;
    EXPECT_EQ(w.headers().get("cache-control"), "no-store");
  }

  api::Request asked;
  Pane row;
  row.Parent = "box-1/%7";
  EXPECT_FALSE(askedByParent(asked, row));  // no machine named, and no token check passed
  EXPECT_TRUE(askedByParent(api::WithToken(asked), row));
  asked.headers.set("X-Qv-From", "box-1");
  EXPECT_TRUE(askedByParent(asked, row));
  // A mere prefix of the parent's machine name must not pass for it.
  asked.headers.set("X-Qv-From", "box");
  EXPECT_FALSE(askedByParent(asked, row));
}

// moveRemote returns nothing, so each step loads the record again: box/%5 is taken, which leaves
// box/%1 as it was; box/%2 is free and replaces it; box/%9 is no worker of the run, so the count
// stays at two.
TEST_F(Keys, MoveRemoteRenamesOnlyIntoAFreeId) {
  orch::Run r;
  r.ID = "r-00000042";
  r.Workers = {Worker{.ID = "box/%1"}, Worker{.ID = "box/%5"}};
  ASSERT_TRUE(r.Save());
  adopter.moveRemote(r.ID, "box/%1", "box/%5");
  EXPECT_EQ(Load(r.ID)->Workers[0].ID, "box/%1");
  adopter.moveRemote(r.ID, "box/%1", "box/%2");
  EXPECT_EQ(Load(r.ID)->Workers[0].ID, "box/%2");
  adopter.moveRemote(r.ID, "box/%9", "box/%3");
  EXPECT_EQ(Load(r.ID)->Workers.size(), 2u);
}

}  // namespace
}  // namespace qv::orch
