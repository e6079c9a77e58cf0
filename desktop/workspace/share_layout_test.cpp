// Another machine's pane rows through its share, against a stand-in share
// that records what it was asked: the version only when the window does
// not know it, nothing more from a share without pane geometry, no panes
// without an active window, a zoomed window as no rows, and a refusal with
// the share's own text.
#include "desktop/workspace/share_layout.h"

#include <gtest/gtest.h>

#include "base/testing/http_fake.h"
#include "desktop/core/net/testing.h"
#include "desktop/core/net/url.h"
#include "desktop/records/replies.h"

namespace desktop::workspace {
namespace {

using base::testing::CannedAnswer;
using base::testing::FakeRequest;

// Flattens a layout to one string, so that a case states its whole answer at once: pane %2 at left
// 41, top 0, 39 wide, 20 high and active becomes "%2@41,0+39x20*". Rows left in a zoomed layout
// would follow the word "zoomed" and fail the comparison.
std::string rows_text(const ShareLayout& l) {
  std::string out = l.zoomed ? "zoomed" : "";
  for (const auto& r : l.rows)
    out += (out.empty() ? "" : " ") + r.id + "@" + std::to_string(r.left) + "," +
           std::to_string(r.top) + "+" + std::to_string(r.width) + "x" + std::to_string(r.height) +
           (r.active ? "*" : "");
  return out;
}

TEST(SharePaneLayout, AsksOnlyWhatTheShareCanAnswer) {
  // Two panes side by side in 80 columns: the first takes columns 0 to 39, column 40 lies between
  // them, and the second takes 41 to 79.
  const std::string two_rows =
      R"([{"id":"%1","active":false,"geometry":{"left":0,"top":0,"width":40,"height":20}},)"
      R"({"id":"%2","active":true,"geometry":{"left":41,"top":0,"width":39,"height":20}}])";
  // The active window is second in the list and its index is 3, not its position 1, so the
  // window=3 expected below shows that the choice follows the active flag and that the index is
  // what gets sent.
  const std::string active_window =
      R"([{"index":0,"id":"@0","name":"a"},{"index":3,"id":"@3","name":"b","active":true}])";
  struct Case {
    const char* name;
    std::optional<uint32_t> known;  // the window's known paneHistory, none: not known
    uint32_t history;               // what the share's version says
    std::string windows;
    int panes_status;
    std::string panes;
    std::string want;  // the rows, or "!" and the error
    // How many requests of each kind the share must have received when the call is over; a step
    // that is not needed has to count 0.
    int versions, window_lists, pane_lists;
  } cases[] = {
      {"rows", std::nullopt, 1, active_window, 200, two_rows, "%1@0,0+40x20 %2@41,0+39x20*", 1, 1,
       1},
      {"version known", 1, 0, active_window, 200, two_rows, "%1@0,0+40x20 %2@41,0+39x20*", 0, 1, 1},
      {"no pane geometry", std::nullopt, 0, active_window, 200, two_rows, "", 1, 0, 0},
      {"known without pane geometry", 0, 1, active_window, 200, two_rows, "", 0, 0, 0},
      {"no active window", std::nullopt, 1, R"([{"index":0,"id":"@0","name":"a"}])", 200, two_rows,
       "", 1, 1, 0},
      {"zoomed", 1, 1, active_window, 200,
       R"([{"id":"%1","zoomed":true,"geometry":{"left":0,"top":0,"width":80,"height":20}},)"
       R"({"id":"%2","active":true,"geometry":{"left":41,"top":0,"width":39,"height":20}}])",
       "zoomed", 0, 1, 1},
      {"panes refused", 1, 1, active_window, 500, R"({"error":"tmux is gone"})",
       "!tmux is gone (500)", 0, 1, 1},
      {"panes refused bare", 1, 1, active_window, 503, "", "!HTTP 503", 0, 1, 1},
      {"panes unreadable", 1, 1, active_window, 200, "[1]", "!error decoding response body", 0, 1,
       1},
      {"windows refused", 1, 1, "", 0, "", "!HTTP 404", 0, 1, 0},
  };
  core::testing::QueueThread ui;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::testing::HttpFake share([&](const FakeRequest& r) -> std::optional<std::string> {
      if (r.target == "/api/version")
        return CannedAnswer(200,
                            R"({"version":"1.0","paneHistory":)" + std::to_string(c.history) + "}",
                            "application/json");
      // An empty windows text falls through to the 404 at the end, which is where the "windows
      // refused" case gets its "!HTTP 404".
      if (r.target.starts_with("/api/windows?") && !c.windows.empty())
        return CannedAnswer(200, c.windows, "application/json");
      if (r.target.starts_with("/api/panes?"))
        return CannedAnswer(c.panes_status, c.panes, "application/json");
      return CannedAnswer(404, "");
    });
    core::ShareClient client;
    // The cookie goes in through the client only, and the loop over the requests checks that every
    // one of them carried it.
    client.auth = {core::ShareAuth::Kind::Cookie, "qv_login=b"};
    client.base = *core::parse_url("http://127.0.0.1:" + std::to_string(share.port()));
    terminal::Connector link =
        [client](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
      co_return client;
    };
    std::optional<records::VersionReply> known;
    if (c.known) {
      known.emplace();
      known->paneHistory = *c.known;
    }
    // The session's name holds a space on purpose: it has to arrive as "my+work" in both queries.
    auto got = core::testing::run_task(
        ui, [&] { return share_pane_layout_task(link, known, "my work", "desk-1"); });
    // An error's own sentence; what lies beneath is the reader's.
    std::string have = got ? rows_text(*got) : "!" + got.error().message();
    EXPECT_EQ(have, c.want);
    if (got) {
      // The layout hands back the version it worked with. In "version known" the window knows 1
      // while the share would say 0, and 1 must come back; with nothing known it is the share's
      // own figure.
      EXPECT_EQ(got->version.paneHistory, c.known.value_or(c.history));
    }

    int versions = 0, windows = 0, panes = 0;
    for (const auto& r : share.requests()) {
      EXPECT_EQ(r.header("cookie"), "qv_login=b") << r.target;
      if (r.target == "/api/version") ++versions;
      if (r.target.starts_with("/api/windows?")) {
        ++windows;
        EXPECT_EQ(r.target, "/api/windows?session=my+work&client=desk-1");
      }
      if (r.target.starts_with("/api/panes?")) {
        ++panes;
        // The panes are asked for by the window's index, 3, and not by its id, "@3".
        EXPECT_EQ(r.target, "/api/panes?session=my+work&window=3");
      }
    }
    EXPECT_EQ(versions, c.versions);
    EXPECT_EQ(windows, c.window_lists);
    EXPECT_EQ(panes, c.pane_lists);
  }

  // A link that fails asks nothing.
  terminal::Connector none = [](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
    co_return std::unexpected(base::Error("that machine is offline"));
  };
  auto failed = core::testing::run_task(
      ui, [&] { return share_pane_layout_task(none, std::nullopt, "main", "desk-1"); });
  // An assertion that stops the test, because the next line reads the error, which exists only on
  // failure.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "that machine is offline");
}

}  // namespace
}  // namespace desktop::workspace
