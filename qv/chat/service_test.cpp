#include "qv/chat/service.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::chat {
namespace {

// A method a chat path does not take is refused; the notice's other methods,
// the typing paths of a chat that cannot type and other paths are left to
// the share's next routes. Only the notice never blocks.
TEST(ChatRoutes, MissesAreRefusedOrLeftAndOnlyTheNoticeNeverBlocks) {
  Options typing;
  // Never run: every request here is answered before anything is typed.
  typing.Tmux = [](const base::Context&, const std::vector<std::string>&,
                   const std::string*) -> base::Result<std::string> {
    return base::fail("not run here");
  };
  Service canType(typing);
  Service reading(Options{});
  struct Case {
    Service& service;
    std::string method, path;
    bool handled;
    int status;
    bool blocks;
  };
  const Case cases[] = {
      {canType, "GET", "/api/chat/notice", true, 200, false},
      {canType, "POST", "/api/chat/notice", false, 0, false},
      {canType, "HEAD", "/api/chat/notice", false, 0, false},
      {canType, "PUT", "/api/chat", true, 405, true},
      {canType, "POST", "/api/chat/block", true, 405, true},
      {canType, "GET", "/api/chat/stop", true, 405, true},
      {canType, "DELETE", "/api/chat/send", true, 405, true},
      {reading, "GET", "/api/chat/send", false, 0, true},
      {reading, "POST", "/api/chat/stop", false, 0, true},
      {reading, "POST", "/api/chat", true, 405, true},
      {canType, "GET", "/api/chat/", false, 0, true},
      {canType, "GET", "/api/chat/other", false, 0, true},
      {canType, "GET", "/api/chatx", false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    api::Request r;
    r.method = c.method;
    r.path = c.path;
    api::BufferedWriter w;
    EXPECT_EQ(c.service.Blocks(r), c.blocks);
    ASSERT_EQ(c.service.ServeHTTP(w, r), c.handled);
    if (!c.handled) {
      EXPECT_FALSE(w.wrote_header());
      continue;
    }
    EXPECT_EQ(w.status(), c.status);
    if (c.status == 405) {
      EXPECT_EQ(w.body(), "{\"error\":\"method not allowed\"}\n");
      EXPECT_EQ(w.headers().get("cache-control"), "no-store");
    } else {
      EXPECT_EQ(w.headers().get("content-type"), "text/plain; charset=utf-8");
      EXPECT_NE(w.body().find("licence"), std::string::npos) << w.body();
    }
  }
}

// The checks a route takes come in one order whatever else is wrong: the
// method, the owner, the pane, the subagent (a reading route's tail), and
// only then a send's body, which the send is handed read; a stop reads no
// body at all.
TEST(ChatRoutes, ChecksComeInOrderAndTheSendIsHandedItsBody) {
  Options o;
  o.Tmux = [](const base::Context&, const std::vector<std::string>&,
              const std::string*) -> base::Result<std::string> {
    return base::fail("not run here");
  };
  o.IsOwner = [](const api::Request& r) { return r.query.get("owner") == "1"; };
  Service s(o);
  struct Case {
    std::string method, target, body;
    int status;
    std::string answer;
  };
  const std::string big = R"({"text":")" + std::string(262144, 'a') + R"("})";
  const Case cases[] = {
      {"PUT", "/api/chat/send?pane=bad", "nope", 405, R"({"error":"method not allowed"})"},
      {"POST", "/api/chat/send?pane=bad", "nope", 403, R"({"error":"read-only"})"},
      {"POST", "/api/chat/send?owner=1&pane=bad", "nope", 400, R"({"error":"bad pane"})"},
      {"POST", "/api/chat/send?owner=1&pane=%251&subagent=a", "nope", 400,
       R"({"error":"bad subagent"})"},
      {"POST", "/api/chat/send?owner=1&pane=%251", "nope", 400, R"({"error":"bad body"})"},
      {"POST", "/api/chat/send?owner=1&pane=%251", R"({"mode":"send"})", 400,
       R"({"error":"bad body"})"},
      {"POST", "/api/chat/send?owner=1&pane=%251", big, 400, R"({"error":"bad body"})"},
      {"POST", "/api/chat/send?owner=1&pane=%251", R"({"text":"hi","mode":"shout"})", 400,
       R"({"error":"bad mode"})"},
      {"POST", "/api/chat/send?owner=1&pane=%251", R"({"text":" "})", 400, R"({"error":"empty"})"},
      {"POST", "/api/chat/send?owner=1&pane=%251", R"({"text":"hi"})", 409,
       R"({"error":"refused","reason":"no-agent"})"},
      {"POST", "/api/chat/stop?owner=1&pane=%251", "not json", 409,
       R"({"error":"refused","reason":"no-agent"})"},
      {"POST", "/api/chat/stop?owner=1&pane=%251&subagent=a", "", 400,
       R"({"error":"bad subagent"})"},
      {"GET", "/api/chat?owner=1&pane=%251&tail=x", "", 400, R"({"error":"bad tail"})"},
      {"GET", "/api/chat/block?pane=%251", "", 403, R"({"error":"read-only"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body.substr(0, 40));
    api::Request r;
    r.method = c.method;
    r.target = c.target;
    const size_t q = c.target.find('?');
    r.path = c.target.substr(0, q);
    r.raw_query = c.target.substr(q + 1);
    r.query = api::Query::Parse(r.raw_query);
    r.body = c.body;
    api::BufferedWriter w;
    ASSERT_TRUE(s.ServeHTTP(w, r));
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(w.body(), c.answer + "\n");
    EXPECT_EQ(w.headers().get("cache-control"), "no-store");
  }
}

}  // namespace
}  // namespace qv::chat
