// The CI board refresh and the ghost-shell tasks against a recording
// stand-in share: which requests each makes, in which order, and what it
// yields.
#include "desktop/core/views/board_tasks.h"

#include <gtest/gtest.h>

#include "desktop/core/net/testing.h"
#include "tests/fakes/recording_share.h"

namespace desktop::core {
namespace {

using qvtest::RecordingShare;
using qvtest::ShareAnswer;
using qvtest::ShareRequest;
using testing::outcome;
using testing::QueueThread;

// The token is what the ghost-shell test tells clients apart by; the board test keeps the default.
ShareClient client_of(const RecordingShare& share, std::string token = "tok") {
  return ShareClient{ShareAuth{ShareAuth::Kind::Token, std::move(token)},
                     *parse_url("http://127.0.0.1:" + std::to_string(share.port()))};
}

// Method and target with its query string, in the order the share recorded them, so one comparison
// checks both which requests were made and their sequence.
std::vector<std::string> targets(const RecordingShare& share) {
  std::vector<std::string> out;
  for (auto& r : share.requests()) out.push_back(r.method + " " + r.target);
  return out;
}

// One run for each way a run can be treated: 11 is in progress without jobs, 12 is completed, 13
// is queued but has an empty job list, 14 is queued without jobs.
const char* kBoard =
    R"({"state":"ok","workflows":[{"name":"ci","run":{"id":11,"status":"in_progress"}},)"
    R"({"name":"lint","run":{"id":12,"status":"completed"}},{"name":"docs","run":{"id":13,"status":"queued","jobs":[]}},)"
    R"({"name":"pages","run":{"id":14,"status":"queued"}}]})";

TEST(BoardTasks, CiBoardRefresh) {
  RecordingShare share;
  share.on("GET", "/api/version", ShareAnswer{200, R"({"actionsBoard":1,"actionsBoards":2})"});
  // Windows 1 and 2 are both active and the first must win. Taking window 2, whose repo is empty,
  // would give no board.
  share.on(
      "GET", "/api/windows",
      ShareAnswer{
          200, R"([{"index":0,"active":false,"repo":"o/r"},{"index":1,"active":true,"repo":"o/r"},)"
               R"({"index":2,"active":true,"repo":""}])"});
  // %1 is active but in window 0, and %2 is in window 1 but not active. %3 alone meets both
  // conditions.
  share.on(
      "GET", "/api/panes",
      ShareAnswer{
          200,
          R"([{"window":0,"index":0,"id":"%1","active":true},{"window":1,"index":0,"id":"%2"},)"
          R"({"window":1,"index":1,"id":"%3","active":true}])"});
  share.on("GET", "/api/actions/board", ShareAnswer{200, kBoard});
  // Handles the run requests and leaves other paths to the fixed answers above. The query's second
  // pair is the id, after the pane. Run 14 fails, to show that a lost run doesn't fail the
  // refresh.
  share.route([](const ShareRequest& r) -> std::optional<ShareAnswer> {
    if (r.path != "/api/actions/run") return std::nullopt;
    if (r.query.at(1).second == "14") return ShareAnswer{500, ""};
    return ShareAnswer{200, R"({"run":{"id":11,"jobs":[{"id":1,"name":"build"}]}})"};
  });
  ShareClient c = client_of(share);
  ClientRequest request = [c]() -> boost::asio::awaitable<base::Result<ShareClient>> {
    co_return c;
  };
  QueueThread ui;

  // Of these ids, 99 isn't on the board, 12 is completed and 13 already has a job list, so none of
  // them is requested. 14 is requested and fails, which leaves 11 as the one entry.
  auto got = outcome(
      ui, spawn_ci_board_refresh(request, std::nullopt, "main", "d1", {99, 12, 13, 14, 11}));
  ASSERT_TRUE(got && *got) << (got ? (*got).error().text() : "none");
  const CiBoardRefresh& r = **got;
  EXPECT_TRUE(r.supported);
  EXPECT_EQ(r.boards_level, 2u);
  ASSERT_TRUE(r.board);
  EXPECT_EQ(r.board->pane, "%3");
  EXPECT_EQ(r.board->board.workflows.size(), 4u);
  ASSERT_EQ(r.board->runs.size(), 1u);
  EXPECT_EQ(r.board->runs[0].first, 11u);
  EXPECT_EQ(r.board->runs[0].second.at(0).name, "build");
  // The pane id %3 has its percent sign encoded as %25 in the query, hence %253. The run requests
  // follow the order of the ids given, 14 before 11, not the board's order.
  EXPECT_EQ(targets(share),
            (std::vector<std::string>{
                "GET /api/version", "GET /api/windows?session=main&client=d1",
                "GET /api/panes?session=main", "GET /api/actions/board?pane=%253",
                "GET /api/actions/run?pane=%253&id=14", "GET /api/actions/run?pane=%253&id=11"}));

  // A version reply at hand skips the version request; no actionsBoard
  // stops right after it.
  share.clear();
  // A reply without actionsBoard reads as 0 and so as no support, while the boards level is still
  // passed on.
  share.on("GET", "/api/version", ShareAnswer{200, R"({"actionsBoards":2})"});
  got = outcome(ui, spawn_ci_board_refresh(request, std::nullopt, "main", "d1", {}));
  ASSERT_TRUE(got && *got);
  EXPECT_FALSE((*got)->supported);
  EXPECT_EQ((*got)->boards_level, 2u);
  EXPECT_FALSE((*got)->board);
  EXPECT_EQ(targets(share), (std::vector<std::string>{"GET /api/version"}));

  share.clear();
  share.on("GET", "/api/windows", ShareAnswer{200, R"([{"index":4,"active":true,"repo":""}])"});
  records::VersionReply held;
  // Any value but 0 counts as support, and a held reply means no version request.
  held.actionsBoard = 1;
  got = outcome(ui, spawn_ci_board_refresh(request, held, "main", "d1", {}));
  ASSERT_TRUE(got && *got);
  // Support is settled before the windows are looked at, so a window without a repository still
  // gives a supported refresh, just with no board.
  EXPECT_TRUE((*got)->supported);
  EXPECT_FALSE((*got)->board);
  EXPECT_EQ(targets(share), (std::vector<std::string>{"GET /api/windows?session=main&client=d1"}));

  // An active pane of another window is not taken.
  share.clear();
  share.on("GET", "/api/windows", ShareAnswer{200, R"([{"index":4,"active":true,"repo":"o/r"}])"});
  share.on("GET", "/api/panes", ShareAnswer{200, R"([{"window":3,"id":"%1","active":true}])"});
  got = outcome(ui, spawn_ci_board_refresh(request, held, "main", "d1", {}));
  ASSERT_TRUE(got && *got);
  EXPECT_FALSE((*got)->board);
  // Windows and panes were asked for; with no matching pane, the board request is never made.
  EXPECT_EQ(targets(share).size(), 2u);

  // A failed request is the task's failure; so is the client's.
  share.clear();
  share.on("GET", "/api/windows", ShareAnswer{500, ""});
  got = outcome(ui, spawn_ci_board_refresh(request, held, "main", "d1", {}));
  // Two layers: the outer value says the task delivered something, the inner one whether that is a
  // refresh or an error.
  ASSERT_TRUE(got);
  ASSERT_FALSE(*got);
  EXPECT_EQ((*got).error().text(), "HTTP 500");
  // Fails before there is a client to send anything with; its error text must come through
  // unchanged.
  ClientRequest none = []() -> boost::asio::awaitable<base::Result<ShareClient>> {
    co_return std::unexpected(base::Error("no share"));
  };
  got = outcome(ui, spawn_ci_board_refresh(none, held, "main", "d1", {}));
  ASSERT_TRUE(got && !*got);
  EXPECT_EQ((*got).error().text(), "no share");
}

// The share picks its answer by the token, so the token seen in a request shows which of the
// source's two clients was used.
TEST(BoardTasks, GhostShellsListRetriesOnceWithAFreshClient) {
  RecordingShare share;
  share.route([](const ShareRequest& r) -> std::optional<ShareAnswer> {
    std::string token = r.header("x-quorvel-token").value_or("");
    if (r.path == "/api/ptys") {
      if (token == "stale" || token == "stale-again")
        return ShareAnswer{401, R"({"error":"unauthorized"})"};
      if (token == "broken") return ShareAnswer{500, R"({"error":"scan failed"})"};
      return ShareAnswer{200, R"({"supported":true,"ghosts":{"ttys":[{"tty":"/dev/pts/4"}]}})"};
    }
    if (r.path == "/api/ptys/clean") return ShareAnswer{401, R"({"error":"unauthorized"})"};
    return std::nullopt;
  });
  QueueThread ui;
  std::vector<bool> asked;
  // Each source records the flag it was called with, so `asked` shows how many clients were wanted
  // and of which kind. The tokens are captured by value because the returned source outlives this
  // call's parameters.
  auto source_for = [&](std::string first, std::string fresh) -> ClientSource {
    return [&, first, fresh](bool is_fresh) -> boost::asio::awaitable<base::Result<ShareClient>> {
      asked.push_back(is_fresh);
      co_return client_of(share, is_fresh ? fresh : first);
    };
  };
  auto list = outcome(ui, spawn_ptys_fetch(source_for("stale", "good")));
  ASSERT_TRUE(list);
  ASSERT_TRUE(*list) << (*list).error().text();
  EXPECT_EQ((*list)->ghosts->ttys.at(0).tty, "/dev/pts/4");
  // The ordinary client came first, and the fresh one after its 401.
  EXPECT_EQ(asked, (std::vector<bool>{false, true}));

  asked.clear();
  list = outcome(ui, spawn_ptys_fetch(source_for("stale", "stale-again")));
  ASSERT_TRUE(list && !*list);
  EXPECT_EQ((*list).error().text(), "unauthorized (401)");
  // The fresh client is refused as well, and no third one is asked for.
  EXPECT_EQ(asked, (std::vector<bool>{false, true}));

  asked.clear();
  // Clearing also drops the route, so the list path is now unknown to the share and the answer is
  // a 404, whatever the token. An error other than 401 must not lead to a second try.
  share.clear();
  list = outcome(ui, spawn_ptys_fetch(source_for("broken", "good")));
  ASSERT_TRUE(list && !*list);
  EXPECT_EQ((*list).error().text(), "not found (404)");
  EXPECT_EQ(asked, (std::vector<bool>{false}));

  // The clean-ups are never asked again.
  share.clear();
  // The list now fails with 500 and the clean-ups with 401 for any token.
  share.route([](const ShareRequest& r) -> std::optional<ShareAnswer> {
    if (r.path == "/api/ptys") return ShareAnswer{500, R"({"error":"scan failed"})"};
    return ShareAnswer{401, R"({"error":"unauthorized"})"};
  });
  asked.clear();
  list = outcome(ui, spawn_ptys_fetch(source_for("broken", "good")));
  ASSERT_TRUE(list && !*list);
  EXPECT_EQ((*list).error().text(), "scan failed (500)");
  // A 500 from the list request itself isn't retried either, though a fresh client was on offer.
  EXPECT_EQ(asked, (std::vector<bool>{false}));
  asked.clear();
  auto clean = outcome(ui, spawn_ptys_clean(source_for("stale", "good"), {"/dev/pts/4"}));
  ASSERT_TRUE(clean && !*clean);
  EXPECT_EQ((*clean).error().text(), "unauthorized (401)");
  auto preview = outcome(ui, spawn_ptys_clean_preview(source_for("stale", "good"), {"/dev/pts/4"}));
  ASSERT_TRUE(preview && !*preview);
  // One false for the clean-up and one for the preview: the 401 did not make either ask for a
  // fresh client.
  EXPECT_EQ(asked, (std::vector<bool>{false, false}));
  auto sent = share.requests();
  // Counted since the last clear: one list, one clean-up, one preview, with no repeats. The last
  // two bodies differ in the run flag alone.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].body, R"({"ttys":["/dev/pts/4"],"run":true})");
  EXPECT_EQ(sent[2].body, R"({"ttys":["/dev/pts/4"],"run":false})");
}

}  // namespace
}  // namespace desktop::core
