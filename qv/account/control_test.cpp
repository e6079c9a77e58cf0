#include "qv/account/control.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/wire/list_bound.h"
#include "qv/account/account.h"
#include "qv/account/signed_in_fixture.h"

namespace qv::account {
namespace {

using nlohmann::json;
using qvtest::Answer;

class Control_ : public SignedIn {};

TEST_F(Control_, NothingIsSentWithoutASignIn) {
  auto r = Call(base::Background(), "GET", "/api/machines");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kNotSignedIn));
  EXPECT_TRUE(Goodbye(base::Background(), "slug", "stop", "qv stop").error().is(kNotSignedIn));
  EXPECT_TRUE(Machines().error().is(kNotSignedIn));
  EXPECT_EQ(Announce("https://t.example"), "");
  EXPECT_TRUE(cp.http().requests().empty());
}

TEST_F(Control_, AnnounceGivesTheJoinLinkAndTheHeartbeatItsBody) {
  auto t = signIn(300'000);
  std::string link = Announce("https://tunnel.example");
  EXPECT_EQ(link, cp.address() + "/m/test-box");
  auto put = cp.http().requests("PUT", "/api/machines");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].header("authorization"), "Bearer " + t.access);
  EXPECT_EQ(put[0].header("content-type"), "application/json");
  EXPECT_EQ(
      put[0].json(),
      (json{{"machine", "test-box"}, {"id", MachineID()}, {"url", "https://tunnel.example"}}));

  // Without sessions the list is there, empty, with the machine, url and os.
  auto [report, err] = Heartbeat(base::Background(), {});
  ASSERT_TRUE(err) << err.error().text();
  EXPECT_EQ(report.Name, "test-box");
  EXPECT_EQ(report.Slug, "test-box");
  json body = cp.http().requests("PUT", "/api/machines").back().json();
  EXPECT_EQ(body["sessions"], json::array());
  EXPECT_EQ(body["url"], "");
  EXPECT_TRUE(body["os"].is_object() && body["os"].contains("family"));
  for (const char* absent :
       {"tunnel", "mux", "qv", "muxName", "muxVersion", "resumedAfterSleep", "health"})
    EXPECT_FALSE(body.contains(absent)) << absent;

  HeartbeatInput in;
  in.url = "https://t.example";
  in.tunnel = "ok";
  in.version = "0.4.0";
  in.resumed = Resumed{1, 2};
  in.health = json{{"level", "ok"}};
  Session s{"main", 2, 1, json{{"working", 1}}, "", "", {}};
  Window w{0, "editor", true, "", "vim", {}};
  WindowAgent a{"claude-1",
                3,
                "claude",
                "working",
                "",
                5,
                SubagentTally{1, 0, 0, {{"Explore", 1, 0, 0, 0}}},
                TeamRole{"lead", "", false}};
  w.agents.push_back(a);
  s.windowList.push_back(w);
  in.sessions.push_back(s);
  json want = json::parse(R"({
    "machine": "test-box", "id": ")" +
                          MachineID() + R"(", "url": "https://t.example",
    "sessions": [{"name": "main", "windows": 2, "attached": 1, "agents": {"working": 1},
                  "windowList": [{"index": 0, "name": "editor", "active": true, "command": "vim",
                                  "agents": [{"id": "claude-1", "pane": 3, "agent": "claude", "state": "working",
                                              "since": 5,
                                              "subagents": {"running": 1, "done": 0, "lost": 0,
                                                            "types": [{"type": "Explore", "running": 1,
                                                                       "done": 0, "lost": 0}]},
                                              "team": {"role": "lead"}}]}]}]})");
  nlohmann::ordered_json got = heartbeatBody(in);
  EXPECT_EQ(json::parse(got["sessions"].dump()), want["sessions"]);
  std::vector<std::string> keys;
  for (auto& [k, v] : got.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"machine", "id", "url", "sessions", "os", "tunnel",
                                            "qv", "resumedAfterSleep", "health"}));
}

TEST_F(Control_, TheMachinesCollectionTellsRevokedAndFailuresApartFromAnEmptyList) {
  signIn(300'000);
  auto none = Machines();
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->machines.empty());

  struct {
    Answer answer;
    std::string error;  // "" for an empty list
  } cases[] = {
      {Answer{200, "null", {}}, ""},
      {Answer::json(403, {{"error", "revoked"}}), "this machine was taken off the account"},
      {Answer::json(403, {{"error", "forbidden"}}), "GET /api/machines: HTTP 403"},
      {Answer::json(500, {{"error", "down"}}), "GET /api/machines: HTTP 500"},
      {Answer{200, "<html>", {}}, "the control plane's answer is not a list of machines"},
      {Answer::json(200, {{{"slug", 7}}}),
       "the control plane's list of machines does not decode: a machine's fields are not of their "
       "types"},
  };
  for (auto& c : cases) {
    cp.http().script("GET", "/api/machines", {c.answer});
    auto r = Machines();
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_TRUE(r->machines.empty());
    } else {
      ASSERT_FALSE(r) << c.answer.body;
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
  cp.http().script("PUT", "/api/machines", {Answer::json(403, {{"error", "revoked"}})});
  auto [report, err] = Heartbeat(base::Background(), {});
  EXPECT_TRUE(err.error().is(kRevoked));
  EXPECT_EQ(report.Name, "test-box");
  EXPECT_EQ(report.Slug, "");

  cp.add({{"slug", "box"},
          {"name", "Box"},
          {"url", "https://b.example"},
          {"seen", 5},
          {"online", true},
          {"sessions", {{{"name", "main"}, {"windows", 2}, {"attached", 1}}}}});
  auto listed = Machines();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->machines.size(), 1u);
  EXPECT_EQ(listed->machines[0].name, "Box");
  EXPECT_EQ(listed->machines[0].sessions.at(0).windows, 2);
  EXPECT_EQ(listed->beyond, 0u);
  EXPECT_TRUE(Leave(base::Background()));
  EXPECT_EQ(cp.http().requests("DELETE", "/api/machines").at(0).json(),
            (json{{"machine", "test-box"}, {"id", MachineID()}}));
}

// The account's list is a peer's: past the bound its machines and their
// sessions are counted, not kept.
TEST_F(Control_, TheMachinesListIsKeptWithinItsBoundAndWhatIsLeftOutIsCounted) {
  signIn(300'000);
  const size_t bound = base::wire::kRunningListMax;
  json many = json::array();
  for (size_t i = 0; i < bound + 5; ++i) many.push_back({{"name", "s"}});
  for (size_t i = 0; i < bound + 3; ++i)
    cp.add({{"slug", fmt::format("m{}", i)},
            {"name", "m"},
            {"online", i != bound + 2},
            {"sessions", i == 0 || i >= bound ? many : json::array()}});
  auto listed = Machines();
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->machines.size(), bound);
  EXPECT_EQ(listed->machines.back().slug, fmt::format("m{}", bound - 1));
  EXPECT_EQ(listed->machines[0].sessions.size(), bound);
  EXPECT_EQ(listed->machines[0].sessionsBeyond, 5u);
  EXPECT_EQ(listed->beyond, 3u);
  EXPECT_EQ(listed->beyondSessions, 2 * (bound + 5)) << "the offline machine's are not counted";
}

TEST_F(Control_, RenameSendsTheTrimmedNameOrNullAndSaysWhyItWasRefused) {
  signIn(300'000);
  cp.add({{"slug", "box-2"}, {"name", "box"}, {"hostname", "box"}, {"url", ""}, {"seen", 0}});
  auto r = Rename("box-2", "  Build Box ");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->name, "Build Box");
  EXPECT_TRUE(r->renamed);
  auto patch = cp.http().requests("PATCH", "/api/machines/box-2");
  EXPECT_EQ(patch.back().body, R"({"name":"Build Box"})");

  struct {
    std::string name;
    Answer answer;
    std::string error;
    std::string body;  // sent
    Machine made;      // when no error
  } cases[] = {
      {"   ", Answer{204, "", {}}, "", R"({"name":null})", {"box-2", "", "", false}},
      {"x", Answer{200, "{}", {}}, "", R"({"name":"x"})", {"box-2", "x", "", true}},
      {"x", Answer::json(401, {{"error", "unauthorized"}}),
       "the control plane did not accept this sign-in \u2014 qv login again"},
      {"x", Answer::json(404, {}), "no such machine on this account"},
      {"x", Answer::json(429, {}), "too many renames just now \u2014 try again in a minute"},
      {"x", Answer::json(403, {{"error", "revoked"}}), "revoked"},
      {"x", Answer::json(422, {{"error", "that name is taken"}}), "that name is taken"},
      {"x", Answer{500, "oops", {}}, "HTTP 500"},
  };
  for (auto& c : cases) {
    cp.http().script("PATCH", "/api/machines/box-2", {c.answer});
    auto got = Rename("box-2", c.name);
    if (!c.body.empty()) {
      EXPECT_EQ(cp.http().requests("PATCH", "/api/machines/box-2").back().body, c.body);
    }
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->slug, c.made.slug);
      EXPECT_EQ(got->name, c.made.name);
      EXPECT_EQ(got->renamed, c.made.renamed);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
  // A slug is one path segment however it is spelled.
  (void)Rename("a/b?c", "x");
  EXPECT_EQ(cp.http().requests("PATCH", "/api/machines/*").back().path, "/api/machines/a%2Fb%3Fc");
}

TEST_F(Control_, GoodbyeByStatus) {
  auto t = signIn(300'000);
  struct {
    Answer answer;
    std::string error;
  } cases[] = {
      {Answer::empty(204), ""},
      {Answer::json(404, {}), "the control plane does not know this goodbye"},
      {Answer::json(405, {}), "the control plane does not know this goodbye"},
      {Answer::json(500, {}), "goodbye: HTTP 500"},
  };
  for (auto& c : cases) {
    cp.http().script("POST", "/api/machines/*", {c.answer});
    auto r = Goodbye(base::Background(), "fallback-slug", "stop", "qv stop");
    EXPECT_EQ(r ? "" : r.error().text(), c.error);
  }
  auto sent = cp.http().requests("POST", "/api/machines/*").back();
  EXPECT_EQ(sent.path, "/api/machines/" + MachineID() + "/goodbye");
  EXPECT_EQ(sent.body, R"({"detail":"qv stop","reason":"stop"})");
  EXPECT_EQ(sent.bearer(), t.access);

  size_t before = cp.http().requests().size();
  EXPECT_TRUE(
      goodbyeWith(base::Background(), t.access, "", "stop", "x").error().is(kUnknownGoodbye));
  EXPECT_EQ(cp.http().requests().size(), before) << "nothing is sent without an identifier";
}

}  // namespace
}  // namespace qv::account
