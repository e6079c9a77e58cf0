#include "qv/agent/admin.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "qv/upgrade/status.h"

namespace qv::agent {
namespace {

using api::BufferedWriter;
using namespace std::chrono_literals;

struct Rig {
  base::testing::TempDir dir;
  base::testing::ScopedEnv home{"QUORVEL_HOME", dir / "home"};
  base::testing::ScopedEnv user{"HOME", dir / "user"};
  int64_t now = upgrade::NowMs();
  std::vector<std::string> started;
  std::string startError;
  upgrade::Machine machine{.Version = "0.4.0", .Installed = true, .Exe = "/opt/qv/qv"};
  bool alive = true;
  int machineAsked = 0;
  std::unique_ptr<Admin> admin;

  Rig() {
    AdminOptions o;
    o.Version = "0.4.0";
    o.Machine = [this] {
      ++machineAsked;
      return machine;
    };
    o.Start = [this](const std::string& id) -> base::Status {
      if (!startError.empty()) return base::fail(startError);
      started.push_back(id);
      return {};
    };
    o.Alive = [this](int) { return alive; };
    o.Now = [this] { return now; };
    admin = std::make_unique<Admin>(std::move(o));
  }

  BufferedWriter ask(const std::string& method, const std::string& path,
                     std::vector<std::pair<std::string, std::string>> headers = {},
                     std::string body = {}) {
    api::Request r;
    r.method = method;
    r.path = path;
    r.body = std::move(body);
    r.headers.set("host", "127.0.0.1:7681");
    for (auto& [k, v] : headers) r.headers.set(k, v);
    BufferedWriter w;
    EXPECT_TRUE(admin->ServeHTTP(w, r));
    return w;
  }
  nlohmann::json post() { return nlohmann::json::parse(ask("POST", "/api/upgrade").body()); }
};

TEST(AdminUpgrade, StartsOneJobAndRefusesWhatItMustNot) {
  Rig g;
  auto first = g.ask("POST", "/api/upgrade");
  EXPECT_EQ(first.status(), 202) << first.body();
  auto j = nlohmann::json::parse(first.body());
  EXPECT_EQ(j["state"], "checking");
  EXPECT_EQ(j["from"], "0.4.0");
  EXPECT_EQ(j["current"], "0.4.0");
  EXPECT_EQ(j["channel"], "stable");
  EXPECT_FALSE(j.contains("starts"));
  ASSERT_EQ(g.started.size(), 1u);
  EXPECT_EQ(g.started[0], j["id"]);
  EXPECT_EQ(g.started[0].size(), 16u);

  // A second POST while it runs: the running record, no second start.
  auto again = g.ask("POST", "/api/upgrade");
  EXPECT_EQ(again.status(), 202);
  EXPECT_EQ(nlohmann::json::parse(again.body())["already"], true);
  EXPECT_EQ(g.started.size(), 1u);
}

TEST(AdminUpgrade, Refusals) {
  struct Case {
    const char* name;
    void (*prepare)(Rig&);
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    const char* error;
  } cases[] = {
      {"development build", [](Rig& g) { g.machine.Installed = false; }, {}, 409, "dev"},
      {"pinned to itself", [](Rig& g) { g.machine.Pin = "0.4.0"; }, {}, 409, "pinned"},
      {"cross-origin",
       [](Rig&) {},
       {{"origin", "https://evil.example"}},
       403,
       "cross-origin request refused"},
      {"another site",
       [](Rig&) {},
       {{"sec-fetch-site", "cross-site"}},
       403,
       "cross-origin request refused"},
      {"ten seconds after a failed one",
       [](Rig& g) {
         upgrade::Status s;
         s.state = "failed";
         s.starts = {g.now - 10'000};
         (void)upgrade::Write(s);
       },
       {},
       429,
       "too many upgrades; try again later"},
  };
  for (const Case& c : cases) {
    Rig g;
    c.prepare(g);
    auto w = g.ask("POST", "/api/upgrade", c.headers);
    EXPECT_EQ(w.status(), c.status) << c.name << ": " << w.body();
    EXPECT_EQ(nlohmann::json::parse(w.body())["error"], c.error) << c.name;
    EXPECT_TRUE(g.started.empty()) << c.name;
  }
  Rig g;
  auto token =
      g.ask("POST", "/api/upgrade", {{"origin", "https://evil.example"}, {"x-quorvel-token", "t"}});
  EXPECT_EQ(token.status(), 202) << "a request with the token is served";
}

TEST(AdminUpgrade, TheRateLimitCountsTheLastHour) {
  Rig g;
  upgrade::Status s;
  s.state = "failed";
  s.starts = {g.now - 2 * 3600'000};  // long gone
  for (int i = 0; i < 6; ++i) s.starts.push_back(g.now - 50 * 60'000 + i * 60'000);
  ASSERT_TRUE(upgrade::Write(s));
  auto w = g.ask("POST", "/api/upgrade");
  EXPECT_EQ(w.status(), 429);
  auto j = nlohmann::json::parse(w.body());
  EXPECT_EQ(j["retryAfter"], 601);
  EXPECT_EQ(w.headers().get("retry-after"), "601");

  s.starts = {g.now - 10'000};
  ASSERT_TRUE(upgrade::Write(s));
  EXPECT_EQ(nlohmann::json::parse(g.ask("POST", "/api/upgrade").body())["retryAfter"], 21);
  g.now += 21'000;
  EXPECT_EQ(g.ask("POST", "/api/upgrade").status(), 202);
  EXPECT_EQ(upgrade::Read().starts.size(), 2u) << "the kept start and the new one";
}

TEST(AdminUpgrade, AJobThatCannotStartIsFailedAtOnce) {
  Rig g;
  g.startError = "exec: no such file";
  auto w = g.ask("POST", "/api/upgrade");
  EXPECT_EQ(w.status(), 500);
  auto j = nlohmann::json::parse(w.body());
  EXPECT_EQ(j["state"], "failed");
  EXPECT_EQ(j["reason"], "Could not start the upgrade: exec: no such file");
  EXPECT_EQ(j["rolledBack"], true);
}

TEST(AdminUpgrade, TheStallCheckEndsADeadJob) {
  struct Case {
    const char* name;
    int pid;
    int64_t age;
    bool alive;
    bool failed;
  } cases[] = {
      {"dead pid", 4242, 0, false, true},
      {"live pid", 4242, 3600'000, true, false},
      {"no pid, quiet 46 s", 0, 46'000, true, true},
      {"no pid, quiet 30 s", 0, 30'000, true, false},
  };
  for (const Case& c : cases) {
    Rig g;
    upgrade::Status s;
    s.id = "x";
    s.state = "downloading";
    s.from = "0.4.0";
    s.pid = c.pid;
    ASSERT_TRUE(upgrade::Write(s));
    g.now = upgrade::Read().updatedAt + c.age;
    g.alive = c.alive;
    EXPECT_EQ(g.admin->VersionInfo().running, !c.failed) << c.name;
    auto j = nlohmann::json::parse(g.ask("GET", "/api/upgrade").body());
    EXPECT_EQ(j["state"], c.failed ? "failed" : "downloading") << c.name;
    if (c.failed) {
      EXPECT_EQ(j["reason"], "The upgrade stopped before it finished.") << c.name;
      EXPECT_EQ(j["rolledBack"], true) << c.name;
      EXPECT_EQ(j["version"], "0.4.0") << c.name;
    }
  }
}

TEST(AdminUpgrade, VersionInfoShowsAPinAsTheLatest) {
  Rig g;
  g.machine.Pin = "1.2.3";
  upgrade::Info i = g.admin->VersionInfo();
  EXPECT_TRUE(i.check.can);
  EXPECT_EQ(i.pinned, "1.2.3");
  EXPECT_EQ(i.latest, "v1.2.3");
  EXPECT_TRUE(i.available);
  EXPECT_EQ(i.channel, "stable");
}

// The version entry's stamp moves when the entry, worked out again, differs,
// and only then.
TEST(AdminUpgrade, TheVersionEntrysStampMovesWithTheEntry) {
  Rig g;
  auto entry = g.admin->versionEntry();
  uint64_t stamp = g.admin->versionStamp();
  EXPECT_EQ(g.admin->versionStamp(), stamp);
  g.machine.Pin = "1.2.3";
  ASSERT_TRUE(base::testing::eventually([&] { return g.admin->versionEntry() != entry; }, 5s));
  EXPECT_EQ(g.admin->versionEntry()["pinned"], "1.2.3");
  EXPECT_NE(g.admin->versionStamp(), stamp);
  stamp = g.admin->versionStamp();
  int asked = g.machineAsked;
  ASSERT_TRUE(base::testing::eventually(
      [&] {
        EXPECT_EQ(g.admin->versionStamp(), stamp);
        return g.machineAsked > asked;
      },
      5s))
      << "worked out again";
  EXPECT_EQ(g.admin->versionStamp(), stamp) << "the same entry";
}

TEST(AdminHooks, RoutesAndMethods) {
  Rig g;
  auto wrong = g.ask("GET", "/api/hooks/install");
  EXPECT_EQ(wrong.status(), 405);
  EXPECT_EQ(wrong.body(), "method not allowed");
  EXPECT_EQ(wrong.headers().get("allow"), "GET, POST");

  auto state = nlohmann::json::parse(g.ask("GET", "/api/hooks").body());
  EXPECT_TRUE(state["hookSets"].is_object());
  EXPECT_EQ(state["auto"], true);
  EXPECT_FALSE(state.contains("results"));

  for (const char* body : {"", "{}", R"({"auto":null})", R"({"auto":"yes"})"}) {
    auto bad = g.ask("POST", "/api/hooks/auto", {}, body);
    EXPECT_EQ(bad.status(), 400) << body;
    EXPECT_EQ(nlohmann::json::parse(bad.body())["error"],
              "send {\"auto\": true} or {\"auto\": false}");
  }
  auto off =
      nlohmann::json::parse(g.ask("POST", "/api/hooks/auto", {}, R"({"auto":false})").body());
  EXPECT_EQ(off["auto"], false);
  EXPECT_EQ(off["autoOn"], false);
  EXPECT_FALSE(g.admin->hooksAuto());

  auto unknown = g.ask("POST", "/api/hooks/install", {}, R"({"agents":["nobody"]})");
  EXPECT_EQ(unknown.status(), 400);
  EXPECT_EQ(nlohmann::json::parse(unknown.body())["error"], "no agent qv can hook by that name");
  auto claude = g.ask("POST", "/api/hooks/install", {}, R"({"agents":["Claude"]})");
  EXPECT_EQ(claude.status(), 200) << claude.body();
  auto j = nlohmann::json::parse(claude.body());
  ASSERT_EQ(j["results"].size(), 1u) << j.dump();
  EXPECT_EQ(j["results"][0]["id"], "claude");
  EXPECT_TRUE(j.contains("restartNeeded"));

  api::Request other;
  other.method = "GET";
  other.path = "/api/version";
  BufferedWriter w;
  EXPECT_FALSE(g.admin->ServeHTTP(w, other)) << "not its path";
}

}  // namespace
}  // namespace qv::agent
