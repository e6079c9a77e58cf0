// The other machines' routes with their control-plane and remote calls
// stood in for: what they answer, and how often they ask.
#include "qv/agent/elsewhere.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/wire/agents.h"

namespace qv::agent {
namespace {

using json = nlohmann::json;

struct Served {
  int status;
  json body;
};

Served serve(api::Routes& routes, const std::string& method, const std::string& path,
             const std::string& body = "") {
  api::Request r;
  r.method = method;
  r.path = r.escaped_path = path;
  r.body = body;
  api::BufferedWriter w;
  EXPECT_TRUE(routes.ServeHTTP(w, r)) << path;
  return {w.status(), json::parse(w.body(), nullptr, false)};
}

class Machines : public ::testing::Test {
 protected:
  Machines() {
    e.Self = [] { return std::string("here"); };
    e.List = [this](const base::Context&) -> base::Result<std::vector<ListedMachine>> {
      ++lists;
      if (!signedIn) return base::fail(base::ErrorKind::SignedOut, kShareNotSignedIn);
      return decodeListed(list);
    };
    e.Agents = [this](const base::Context&, const std::string& slug) -> base::Result<json> {
      ++reads;
      if (slug == "quiet") return base::fail("its qv does not watch agents");
      return panes;
    };
    e.Open = [this](const base::Context&, const std::string& slug,
                    const std::string& session) -> base::Result<std::string> {
      opened = slug + "/" + session;
      if (slug == "gone") return base::fail(base::ErrorKind::Offline, kShareOffline);
      return location;
    };
  }
  Elsewhere e;
  json list = json::parse(R"([
    {"slug":"here","name":"this one","online":true},
    {"slug":"","name":"no slug","online":true},
    {"slug":"box","name":"Box","status":{"state":"online"},"seen":7},
    {"slug":"quiet","name":"Quiet","online":true},
    {"slug":"away","name":"Away","online":false,"seen":42}])");
  json panes = json::parse(R"([
    {"id":"%1","session":"main","window":0,"windowName":"w","pane":0,"agent":"claude",
     "title":"","state":"idle","since":5,"prompt":{"question":"ok?"},"command":"claude",
     "subagents":[{"id":"s","type":"t","description":"d","state":"running","startedAt":1,"x":2}],
     "orch":{"run":"r1","role":"worker","done":false,"task":"hidden"}}])");
  std::string location = "https://box.example/?k=abc";
  std::atomic<int> lists{0}, reads{0};
  bool signedIn = true;
  std::string opened;
};

TEST_F(Machines, AgentsOfEveryOtherMachineCachedBriefly) {
  auto a = serve(e, "GET", "/api/machines/agents");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body["here"], "here");
  ASSERT_EQ(a.body["machines"].size(), 3u) << a.body;  // away, box, quiet: by slug
  auto away = a.body["machines"][0], box = a.body["machines"][1], quiet = a.body["machines"][2];
  EXPECT_EQ(away["slug"], "away");
  EXPECT_EQ(away["online"], false);
  EXPECT_EQ(away["since"], 42);
  EXPECT_EQ(away["panes"], json::array());
  EXPECT_EQ(box["online"], true);
  ASSERT_EQ(box["panes"].size(), 1u);
  EXPECT_EQ(box["panes"][0]["state"], "waiting");  // an open prompt
  EXPECT_FALSE(box["panes"][0].contains("title"));
  EXPECT_FALSE(box["panes"][0].contains("command"));
  EXPECT_EQ(box["panes"][0]["subagents"][0].size(), 5u);  // its own keys only
  EXPECT_FALSE(box["panes"][0]["subagents"][0].contains("x"));
  EXPECT_EQ(box["panes"][0]["orch"], json({{"run", "r1"}, {"role", "worker"}}));
  EXPECT_EQ(quiet["online"], true);
  EXPECT_EQ(quiet["error"], "its qv does not watch agents");
  EXPECT_EQ(quiet["panes"], json::array());

  // Within 5 s: the same answer, no fan-out; concurrent callers wait for one.
  std::vector<std::thread> t;
  for (int i = 0; i < 4; ++i) t.emplace_back([&] { serve(e, "GET", "/api/machines/agents"); });
  for (auto& th : t) th.join();
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(lists, 1);
}

// A peer's values of other types than its share writes are passed over,
// never thrown on.
TEST_F(Machines, PeerValuesOfOtherTypesArePassedOver) {
  panes = json::parse(R"([
    {"id":"%2","session":7,"window":1.9,"pane":"3","agent":"codex","state":"busy",
     "orch":{"run":"r2","role":7,"done":"yes"}},
    {"id":"%3","orch":{"done":1}}])");
  auto a = serve(e, "GET", "/api/machines/agents");
  ASSERT_EQ(a.status, 200) << a.body;
  auto box = a.body["machines"][1];
  ASSERT_EQ(box["slug"], "box");
  ASSERT_EQ(box["panes"].size(), 2u) << box;
  EXPECT_EQ(box["panes"][0],
            json::parse(R"({"id":"%2","session":"","window":1,"pane":0,"agent":"codex",
                            "state":"busy","orch":{"run":"r2"}})"));
  EXPECT_FALSE(box["panes"][1].contains("orch"));
}

// A pane as another machine's share writes it: its subagents are counts and
// items, and the items are what this share passes on.
TEST_F(Machines, APeersSubagentsArePassedOnAsTheirItems) {
  base::wire::AgentPane pane{.id = "%4", .session = "main", .state = "busy", .agent = "claude"};
  pane.subagents = base::wire::Subagents{
      .running = 1,
      .done = 1,
      .items = {{.id = "a1",
                 .type = "explore",
                 .description = "read",
                 .state = "running",
                 .startedAt = 10},
                {.id = "a2", .type = "test", .state = "done", .startedAt = 3, .endedAt = 9}}};
  panes = json::array({json(base::records::write(pane))});
  auto a = serve(e, "GET", "/api/machines/agents");
  ASSERT_EQ(a.status, 200) << a.body;
  auto box = a.body["machines"][1];
  ASSERT_EQ(box["slug"], "box");
  ASSERT_EQ(box["panes"].size(), 1u) << box;
  EXPECT_EQ(box["panes"][0]["subagents"], json::parse(R"([
    {"id":"a1","type":"explore","description":"read","state":"running","startedAt":10,
     "endedAt":null},
    {"id":"a2","type":"test","description":"","state":"done","startedAt":3,"endedAt":9}])"))
      << box;
}

TEST_F(Machines, OpenAnswersByItsTable) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {"not JSON", "{", 400, "a machine is required"},
      {"capital letter", R"({"slug":"Box"})", 400, "a machine is required"},
      {"this machine", R"({"slug":"here"})", 400, "that is this machine"},
      {"a space", R"({"slug":"box","session":"a b"})", 400, "no such session"},
      {"a dot", R"({"slug":"box","session":"a.b"})", 400, "no such session"},
      {"a session not a text", R"({"slug":"box","session":7})", 400, "no such session"},
      {"offline", R"({"slug":"gone"})", 409, "offline"},
  };
  for (const auto& c : cases) {
    auto r = serve(e, "POST", "/api/machines/open", c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body.value("error", ""), c.error) << c.name;
  }
  struct Window {
    const char* body;
    const char* location;
  } windows[] = {
      {R"({"slug":"box","session":"main","window":-1})", "https://box.example/?k=abc"},
      {R"({"slug":"box","session":"main","window":0})", "https://box.example/?k=abc&w=0"},
      {R"({"slug":"box","session":null,"window":"2"})", "https://box.example/?k=abc"},
      {R"({"slug":"box","window":1.5})", "https://box.example/?k=abc"},
      {R"({"slug":"box","window":3})", "https://box.example/?k=abc&w=3"},
  };
  for (const auto& w : windows) {
    auto r = serve(e, "POST", "/api/machines/open", w.body);
    EXPECT_EQ(r.status, 200) << w.body;
    EXPECT_EQ(r.body["location"], w.location) << w.body;
  }
  EXPECT_EQ(opened, "box/");
  location = "http://box.example/?k=abc";
  auto plain = serve(e, "POST", "/api/machines/open", R"({"slug":"box"})");
  EXPECT_EQ(plain.status, 502);
  EXPECT_EQ(plain.body["error"], "the control plane gave an address that is not https");
  EXPECT_EQ(serve(e, "GET", "/api/machines/open").status, 405);
  EXPECT_EQ(serve(e, "POST", "/api/machines/agents").status, 405);
}

TEST_F(Machines, NotSignedInAndTheProxy) {
  signedIn = false;
  auto a = serve(e, "GET", "/api/machines/agents");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body["error"], "not signed in");

  MachinesProxy p;
  struct Case {
    base::Result<std::pair<int, std::string>> answer;
    int status;
    std::string error;
  } cases[] = {
      {std::pair{200, std::string(R"([{"slug":"a"}])")}, 200, ""},
      {std::pair{503, std::string(R"({"error":"busy"})")}, 503, "busy"},
      {std::pair{200, std::string("not json")}, 502, "the control plane did not answer"},
      {base::fail(base::ErrorKind::SignedOut, "not signed in"), 404, "not signed in"},
      {base::fail("timed out"), 502, "the control plane did not answer"},
  };
  for (const auto& c : cases) {
    p.Call = [&](const base::Context&, const std::string&, const std::string&) { return c.answer; };
    auto r = serve(p, "GET", "/api/machines");
    EXPECT_EQ(r.status, c.status);
    if (!c.error.empty()) {
      EXPECT_EQ(r.body.value("error", ""), c.error);
    }
  }
  EXPECT_EQ(serve(p, "POST", "/api/machines").status, 405);
}

// Another machine's agents answer as the call gives it: its panes, none
// for null, and a refusal for what is no such answer.
TEST(RemoteAgents, ThePanesOfAnAnswerOrWhyNot) {
  struct Case {
    int status;
    const char* body;
    const char* panes;  // null: refused with `why`
    const char* why;
  } cases[] = {
      {200, R"({"panes":[{"id":"%1"}],"seq":3})", R"([{"id":"%1"}])", ""},
      {200, R"({"panes":null})", "[]", ""},
      {200, R"({"seq":3})", nullptr, "the agents' answer does not decode"},
      {200, R"({"panes":{"id":"%1"}})", nullptr, "the agents' answer does not decode"},
      {200, R"([1,2])", nullptr, "the agents' answer does not decode"},
      {404, "{}", nullptr, "its qv does not watch agents"},
      {500, "{}", nullptr, "HTTP 500"},
  };
  for (const auto& c : cases) {
    auto read = remoteAgents([&](const base::Context&, const std::string&, const std::string&,
                                 const std::string& path, const json*) {
      EXPECT_EQ(path, "/api/agents");
      return RemoteAnswer{.status = c.status, .body = json::parse(c.body), .error = {}};
    });
    auto got = read(base::Background(), "box");
    if (c.panes) {
      ASSERT_TRUE(got) << c.body << ": " << got.error().text();
      EXPECT_EQ(*got, json::parse(c.panes)) << c.body;
    } else {
      ASSERT_FALSE(got) << c.body;
      EXPECT_EQ(got.error().text(), c.why) << c.body;
    }
  }
}

}  // namespace
}  // namespace qv::agent
