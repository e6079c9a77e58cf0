// The other-machine client against the fake control plane and a stand-in for
// the other machine's share (TLS, with a test authority the CA-file setting
// names): finding the machine, the open handshake, the cookie cache and the
// failure hold, the calls with their one retry.
#include "qv/remote/remote.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/clock.h"
#include "base/fs.h"
#include "qv/account/signed_in_fixture.h"
#include "tests/fakes/test_ca.h"

namespace qv::remote {
namespace {

using qvtest::Answer;
using qvtest::Recorded;
using json = nlohmann::json;

account::Machine machine(std::string slug, std::string name, std::string host = "") {
  account::Machine m;
  m.slug = std::move(slug);
  m.name = std::move(name);
  m.hostname = std::move(host);
  m.online = true;
  return m;
}

TEST(Resolve, PicksTheMachineAWordNames) {
  std::vector<account::Machine> list = {machine("alpha", "box"), machine("box", "Other", ""),
                                        machine("gamma", "Desk", "desk-host"),
                                        machine("delta", "Laptop", "")};
  struct Case {
    const char* query;
    const char* slug;  // "" for the no-such-machine error
  } cases[] = {
      {"box", "box"},          // a slug wins over another machine's name
      {"  DESK ", "gamma"},    // spaces and letter case
      {"desk-HOST", "gamma"},  // the host name
      {"", ""},                // an empty host name never matches
      {"nowhere", ""},
  };
  for (const auto& c : cases) {
    auto m = Resolve(c.query, list);
    if (*c.slug) {
      ASSERT_TRUE(m) << c.query;
      EXPECT_EQ(m->slug, c.slug) << c.query;
    } else {
      ASSERT_FALSE(m) << c.query;
      EXPECT_TRUE(m.error().is(kNoSuchMachine));
    }
  }
  EXPECT_FALSE(Resolve("box", {}));
}

TEST(SplitID, TakesMachineSlashPane) {
  auto ok = SplitID("machine/%3");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->first, "machine");
  EXPECT_EQ(ok->second, "%3");
  for (const char* bad : {"machine/3", "/%3", "machine", "machine/"})
    EXPECT_FALSE(SplitID(bad)) << bad;
}

// The other machine's share: the key in the address sets its login cookie,
// and its API answers with the cookie alone.
class OtherMachine : public account::SignedIn {
 protected:
  OtherMachine()
      : share([this](const Recorded& r) { return serve(r); }, ca.server()),
        ca_env("QUORVEL_CA_FILE", ca.ca_file()) {
    signIn(3600 * 1000);
    cp.add({{"slug", "box"},
            {"name", "Box"},
            {"hostname", "box-host"},
            {"url", share.address()},
            {"seen", base::now_ms()},
            {"online", true}});
    box = machine("box", "Box", "box-host");
  }

  // The pin of the n-th login, as a share hands it over in the fragment.
  static std::string pinFor(int n) { return fmt::format("{:032x}", n); }

  Answer serve(const Recorded& r) {
    if (r.path == "/" && r.query.starts_with("k=")) {
      Answer a = Answer::empty(303);
      int n = ++minted;
      a.headers = {{"location", "/#qv-pin=" + pinFor(n)},
                   {"set-cookie", "quorvel_other=; Path=/"},
                   {"set-cookie", "quorvel_auth=c" + std::to_string(n) + "; Path=/"}};
      return a;
    }
    // As a share does: the cookie opens nothing without its login's pin.
    const std::string cookie = r.header("cookie");
    if (!cookie.starts_with("quorvel_auth=c") ||
        r.header("x-quorvel-pin") != pinFor(std::atoi(cookie.c_str() + 14)))
      return Answer::json(401, {{"error", "unauthorized"}});
    if (r.path == "/token") return Answer::json(200, {{"token", "ttyd-token"}});
    return Answer::json(200, {{"path", r.path}, {"cookie", r.header("cookie")}});
  }

  size_t opens() { return cp.http().requests("POST", "/api/machines/box/open").size(); }

  qvtest::TestCA ca;
  std::atomic<int> minted{0};
  qvtest::FakeHttpServer share;
  base::testing::ScopedEnv ca_env;
  account::Machine box;
};

TEST_F(OtherMachine, OpensThroughTheControlPlaneAndKeepsTheCookie) {
  auto c = Open(base::Background(), "here", box);
  ASSERT_TRUE(c) << c.error().text();
  // The second cookie: the first one set has no value.
  EXPECT_EQ((*c)->cookie(), "quorvel_auth=c1");
  EXPECT_EQ((*c)->base(), share.address());
  ASSERT_EQ(opens(), 1u);
  EXPECT_EQ(cp.http().requests("POST", "/api/machines/box/open")[0].body, "{}");

  json into;
  Reply r = (*c)->Get(base::Background(), "/api/x?y=1", &into);
  ASSERT_TRUE(r.error) << r.error.error().text();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(into["cookie"], "quorvel_auth=c1");
  auto calls = share.requests("GET", "/api/x");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].query, "y=1");
  EXPECT_EQ(calls[0].header("x-qv-from"), "here");
  EXPECT_EQ(calls[0].header("origin"), share.address());
  EXPECT_EQ(calls[0].header("accept"), "application/json");
  EXPECT_EQ(calls[0].header("x-quorvel-pin"), pinFor(1));

  // The cache: 0600 in a 0700 folder, reused by the next open (any process).
  struct stat st {};
  ASSERT_EQ(::stat(cacheFile("box").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir() + "/remote").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(json::parse(base::read_file(cacheFile("box")).value())["pin"], pinFor(1));
  auto again = Open(base::Background(), "here", box);
  ASSERT_TRUE(again);
  EXPECT_EQ(opens(), 1u);
  EXPECT_EQ((*again)->Get(base::Background(), "/api/x").status, 200)
      << "the pin came from the cache";
  EXPECT_EQ(opens(), 1u);
}

// A cache written before logins had pins holds the cookie alone: the share
// refuses it, and one fresh open gets the pin.
TEST_F(OtherMachine, ACacheWithoutThePinOpensOnceMore) {
  ASSERT_TRUE(base::make_dirs(dir() + "/remote", 0700));
  ASSERT_TRUE(base::write_file(
      cacheFile("box"),
      json{{"base", share.address()}, {"cookie", "quorvel_auth=c0"}, {"at", base::now_ms()}}.dump(),
      0600));
  auto c = Open(base::Background(), "", box);
  ASSERT_TRUE(c);
  EXPECT_EQ(opens(), 0u);
  Reply r = (*c)->Get(base::Background(), "/api/x");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(opens(), 1u);
  EXPECT_EQ(share.requests("GET", "/api/x").back().header("x-quorvel-pin"), pinFor(1));
}

TEST_F(OtherMachine, AStaleOrEmptyCacheLeadsToAHandshake) {
  struct Case {
    const char* name;
    int64_t ago_ms;
    const char* cookie;
    size_t handshakes;
  } cases[] = {
      {"a minute old", 60'000, "quorvel_auth=old", 0},
      {"11 hours old", 11 * 3600'000LL, "quorvel_auth=old", 1},
      {"no cookie", 0, "", 1},
      {"in the future", -60'000, "quorvel_auth=old", 0},
  };
  for (const auto& c : cases) {
    cp.http().clear_requests();
    ASSERT_TRUE(base::make_dirs(dir() + "/remote", 0700));
    ASSERT_TRUE(base::write_file(
        cacheFile("box"),
        json{{"base", share.address()}, {"cookie", c.cookie}, {"at", base::now_ms() - c.ago_ms}}
            .dump(),
        0600));
    auto client = Open(base::Background(), "", box);
    ASSERT_TRUE(client) << c.name << ": " << client.error().text();
    EXPECT_EQ(opens(), c.handshakes) << c.name;
  }
}

TEST_F(OtherMachine, ABadSlugIsNoMachineAndAsksNothing) {
  for (std::string slug :
       {std::string("Box"), std::string(65, 'a'), std::string(""), std::string("a/b")}) {
    auto c = Open(base::Background(), "", machine(slug, "x"));
    ASSERT_FALSE(c) << slug;
    EXPECT_TRUE(c.error().is(kNoSuchMachine)) << slug;
  }
  EXPECT_TRUE(cp.http().requests().empty());
}

TEST_F(OtherMachine, AnOfflineAnswerHoldsBackTheNextOpensFor15Seconds) {
  cp.http().script("POST", "/api/machines/box/open", {Answer::json(404, {{"error", "offline"}})});
  auto first = Open(base::Background(), "", box);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().is(kOffline));
  EXPECT_TRUE(first.error().is(base::ErrorKind::Offline));
  auto fail = json::parse(base::read_file(failFile("box")).value());
  EXPECT_EQ(fail["offline"], true);
  EXPECT_EQ(fail["error"], kOffline);

  // Another open 5 s later (the failure's time moved back): held, no request.
  fail["at"] = base::now_ms() - 5000;
  ASSERT_TRUE(base::write_file(failFile("box"), fail.dump(), 0600));
  auto held = Open(base::Background(), "", box);
  ASSERT_FALSE(held);
  EXPECT_TRUE(IsOffline(held.error()));
  EXPECT_EQ(held.error().text(), "that machine is not online (asked 5s ago; qv asks again in 10s)");
  EXPECT_EQ(opens(), 1u);

  // 16 s later it asks again, and a success removes the failure.
  fail["at"] = base::now_ms() - 16000;
  ASSERT_TRUE(base::write_file(failFile("box"), fail.dump(), 0600));
  ASSERT_TRUE(Open(base::Background(), "", box));
  EXPECT_EQ(opens(), 2u);
  EXPECT_FALSE(base::exists(failFile("box")));
}

TEST_F(OtherMachine, HandshakeFailuresByAnswer) {
  struct Case {
    const char* name;
    Answer answer;
    std::string error;
    bool noted;
  } cases[] = {
      {"http location", Answer::json(200, {{"location", "http://127.0.0.1:1/?k=x"}}),
       "the control plane gave an address that is not https", true},
      {"not signed in", Answer::json(401, {}), kNotSignedIn, false},
      {"turned away", Answer::json(429, {}),
       "the control plane is turning away this account's opens for now (HTTP 429)", true},
      {"no answer from the machine", Answer::json(502, {}), "Box did not answer the control plane",
       true},
      {"other", Answer::json(500, {}), "control plane: HTTP 500", true},
  };
  for (auto& c : cases) {
    std::filesystem::remove(failFile("box"));
    share.clear_requests();
    cp.http().script("POST", "/api/machines/box/open", {c.answer});
    auto r = Open(base::Background(), "", box);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
    EXPECT_EQ(base::exists(failFile("box")), c.noted) << c.name;
    EXPECT_TRUE(share.requests().empty()) << c.name << ": no GET";
  }
}

TEST_F(OtherMachine, ForbiddenTwiceMakesOneHandshakeAndTwoCalls) {
  auto c = Open(base::Background(), "", box);
  ASSERT_TRUE(c);
  share.always("GET", "/api/x", Answer::json(403, {{"error", "no"}}));
  cp.http().clear_requests();
  Reply r = (*c)->Get(base::Background(), "/api/x");
  EXPECT_TRUE(r.error);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(share.requests("GET", "/api/x").size(), 2u);
  EXPECT_EQ(opens(), 1u);
  // The retry carried the new cookie.
  EXPECT_EQ(share.requests("GET", "/api/x")[1].header("cookie"), "quorvel_auth=c2");
}

TEST_F(OtherMachine, ATunnelThatIsDownIsAnError) {
  auto c = Open(base::Background(), "", box);
  ASSERT_TRUE(c);
  share.always("GET", "/api/x", Answer::json(530, {}));
  Reply r = (*c)->Get(base::Background(), "/api/x");
  EXPECT_EQ(r.status, 530);
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.error.error().text(), "530: the machine's tunnel is down");
  EXPECT_EQ(share.requests("GET", "/api/x").size(), 2u);
}

// Calls from several threads while others reopen it: each call sends one
// whole cookie that the share set.
TEST_F(OtherMachine, ConcurrentCallsAndReopensSendWholeCookies) {
  auto c = Open(base::Background(), "", box);
  ASSERT_TRUE(c);
  share.script("GET", "/api/x", {Answer::json(401, {}), Answer::json(401, {})});
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) (void)(*c)->Get(base::Background(), "/api/x");
    });
  for (auto& t : threads) t.join();
  for (const auto& r : share.requests("GET", "/api/x")) {
    EXPECT_TRUE(r.header("cookie").starts_with("quorvel_auth=c")) << r.header("cookie");
    // the pin of that same login: cookie and pin come from one copy
    EXPECT_EQ(r.header("x-quorvel-pin"), pinFor(std::atoi(r.header("cookie").c_str() + 14)));
  }
  auto cache = json::parse(base::read_file(cacheFile("box")).value());
  EXPECT_TRUE(cache["cookie"].get<std::string>().starts_with("quorvel_auth=c"));
}

}  // namespace
}  // namespace qv::remote
