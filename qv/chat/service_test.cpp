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

}  // namespace
}  // namespace qv::chat
