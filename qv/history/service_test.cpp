#include "qv/history/service.h"

#include <gtest/gtest.h>

#include "qv/history/history_fixture.h"

namespace qv::history {
namespace {

using nlohmann::json;
using testing::AgentData;
using testing::claudeUser;

struct Served {
  int status;
  json body;
  bool handled;
};

Served serve(Service& s, const std::string& method, const std::string& target,
             const std::string& body = "") {
  api::BufferedWriter w;
  api::Request r;
  r.method = method;
  r.target = target;
  size_t q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos) r.query = api::Query::Parse(target.substr(q + 1));
  r.body = body;
  bool handled = s.ServeHTTP(w, r);
  return {w.status(), json::parse(w.body(), nullptr, false), handled};
}

struct Fixture {
  AgentData d;
  base::testing::TempDir work;
  std::shared_ptr<Lister> lister = std::make_shared<Lister>(Env{d.claude(), d.codex()});
  Fixture(int n = 1) {
    for (int i = 0; i < n; ++i) {
      std::string id = "conv-" + std::to_string(1000 + i);
      AgentData::write(d.claudeFile(work.path(), id), {claudeUser(id, work.path(), "p")},
                       1'700'000'000 + i);
    }
  }
};

TEST(HistoryService, PathsOwnersAndLimits) {
  Fixture f(205);
  Service s({.lister = f.lister});
  EXPECT_FALSE(serve(s, "GET", "/api/historyx").handled);
  EXPECT_FALSE(serve(s, "GET", "/api/history/other").handled);
  auto all = serve(s, "GET", "/api/history?limit=500");
  EXPECT_EQ(all.body["sessions"].size(), 200u);
  EXPECT_EQ(all.body["resume"], false);
  EXPECT_EQ(serve(s, "GET", "/api/history").body["sessions"].size(), 50u);
  EXPECT_EQ(serve(s, "GET", "/api/history?limit=7").body["sessions"].size(), 7u);
  // Without a runner nothing is resumed, whatever the body.
  auto r = serve(s, "POST", "/api/history/resume", "{}");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body["error"], "resuming needs tmux");

  // An owner check refuses everyone else on both paths, any method.
  Service owned({.lister = f.lister, .IsOwner = [](const api::Request&) { return false; }});
  for (auto [m, p] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/history"}, {"POST", "/api/history/resume"}, {"PUT", "/api/history"}}) {
    auto got = serve(owned, m, p);
    EXPECT_EQ(got.status, 403) << m << p;
    EXPECT_EQ(got.body, (json{{"error", "read-only"}}));
  }
}

// A multiplexer that cannot run here (psmux) answers as the runner is told.
TEST(HistoryService, WhatTheMultiplexerSays) {
  Fixture f;
  std::vector<std::vector<std::string>> ran;
  std::string made;  // the new-window answer
  bool fails = false;
  std::vector<std::pair<std::string, std::string>> typedLines;
  int changed = 0;
  ServiceOptions o{.lister = f.lister};
  o.Tmux = [&](const base::Context&,
               const std::vector<std::string>& args) -> base::Result<std::string> {
    ran.push_back(args);
    if (args[0] == "new-window" && fails) return base::fail("new-window -d: no space");
    return args[0] == "new-window" ? made : "";
  };
  o.ValidSession = [](const std::string&) { return true; };
  o.ValidClient = [](const std::string&) { return true; };
  o.PaneID = [](const std::string& s, const std::string& p) { return s + ":" + p; };
  o.Type = [&](const base::Context&, const std::string& pane, const std::string& line) {
    typedLines.push_back({pane, line});
  };
  o.Changed = [&] { ++changed; };
  {
    Service s(o);
    const std::string body =
        json{{"agent", "codex"}, {"id", "conv-1000"}, {"session", "main"}}.dump();
    // The conversation is Claude's: not Codex's.
    EXPECT_EQ(serve(s, "POST", "/api/history/resume", body).body["error"], "no such session");
    const std::string claude =
        json{{"agent", "claude"}, {"id", "conv-1000"}, {"session", "main"}}.dump();
    struct Case {
      std::string made;
      bool fails;
      int status;
      std::string error;
    };
    const Case cases[] = {
        {"", true, 500, "new-window -d: no space"},
        {"garbage", false, 500, "tmux did not say which window it made"},
        {"x|%1", false, 500, "tmux did not say which window it made"},
        {"3|7", false, 500, "tmux did not say which window it made"},
        {"3|%7\n", false, 200, ""},
    };
    for (const auto& c : cases) {
      made = c.made;
      fails = c.fails;
      auto got = serve(s, "POST", "/api/history/resume", claude);
      EXPECT_EQ(got.status, c.status) << c.made;
      if (c.status != 200) {
        EXPECT_EQ(got.body, (json{{"error", c.error}})) << c.made;
        continue;
      }
      EXPECT_EQ(got.body["paneId"], "main:%7");
      EXPECT_EQ(got.body["window"], 3);
      EXPECT_EQ(got.body["line"], "claude --resume conv-1000");
    }
    // The window: in the background, its folder, named after the agent.
    EXPECT_EQ(ran.back(),
              (std::vector<std::string>{"new-window", "-d", "-t", "=main:", "-c", f.work.path(),
                                        "-n", "claude", "-P", "-F", "#{window_index}|#{pane_id}"}));
  }  // the service joins its typing
  EXPECT_EQ(
      typedLines,
      (std::vector<std::pair<std::string, std::string>>{{"main:%7", "claude --resume conv-1000"}}));
  EXPECT_EQ(changed, 1);
}

// The answers as written, keys in their order; a body's field is a text or
// null, anything else refuses it.
TEST(HistoryService, AnswersAsWrittenAndBodiesReadStrictly) {
  Fixture f;
  ServiceOptions o{.lister = f.lister};
  o.Tmux = [&](const base::Context&,
               const std::vector<std::string>& args) -> base::Result<std::string> {
    return args[0] == "new-window" ? "2|%9" : "";
  };
  o.ValidSession = [](const std::string&) { return true; };
  o.Home = f.work.path();
  Service s(o);
  auto raw = [&](const std::string& method, const std::string& path, const std::string& body) {
    api::BufferedWriter w;
    api::Request r;
    r.method = method;
    r.target = r.path = path;
    r.body = body;
    s.ServeHTTP(w, r);
    return std::pair{w.status(), std::string(w.body())};
  };
  auto list = raw("GET", "/api/history", "");
  ASSERT_EQ(list.first, 200);
  const json one = json::parse(list.second)["sessions"][0];
  EXPECT_EQ(list.second, R"({"sessions":[{"agent":"claude","id":"conv-1000","cwd":")" +
                             f.work.path() + R"(","title":"p","titleFrom":"prompt","startedAt":)" +
                             std::to_string(one["startedAt"].get<int64_t>()) +
                             R"(,"lastActivity":)" +
                             std::to_string(one["lastActivity"].get<int64_t>()) +
                             R"(,"messages":1,"prompts":1}],"resume":true})"
                             "\n");

  const std::string ask = R"({"agent":"claude","id":"conv-1000","session":"main","client":null})";
  EXPECT_EQ(raw("POST", "/api/history/resume", ask),
            (std::pair{200, R"({"ok":true,"session":"main","window":2,"paneId":"%9",)"
                            R"("line":"claude --resume conv-1000","cwd":")" +
                                f.work.path() + "\"}\n"}));
  for (const std::string body :
       {R"([])", R"("claude")", R"({"agent":"claude","id":"conv-1000","session":1})",
        R"({"agent":["claude"],"id":"conv-1000","session":"main"})", "{"}) {
    auto got = raw("POST", "/api/history/resume", body);
    EXPECT_EQ(got, (std::pair{400, std::string("{\"error\":\"bad request\"}\n")})) << body;
  }
}

}  // namespace
}  // namespace qv::history
