// The restore route's calls against a loopback server that answers as each
// case says: the question asked again while the share restores, the
// statuses it reads, the share that offers no restore, and the answer's
// request and failures.
#include "desktop/core/share/restore_calls.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/fs.h"
#include "base/log.h"
#include "base/testing/testing.h"
#include "desktop/core/net/testing.h"

namespace desktop::core {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::QueueThread;
using testing::run_task;

// Points a client at the loopback server with the token "t", which the first test expects to find
// in the request's header.
ShareClient client_of(const LoopbackServer& server) {
  return ShareClient{{ShareAuth::Kind::Token, "t"}, *parse_url(server.url(""))};
}

// The version text is fixed because the log test looks for it. restore is what matters to the code
// under test: 0 means do not ask, 1 means ask.
records::VersionReply offering(uint32_t restore) {
  records::VersionReply v;
  v.version = "9.9.1";
  v.restore = restore;
  return v;
}

// Covers the replies that end the asking at once: each case gives one canned reply and the outcome
// it must be read as. The 404 case counts as nothing waiting although its body has an error text.
TEST(RestoreCalls, TheQuestionByStatus) {
  QueueThread ui;
  struct {
    const char* name;
    std::string reply;
    std::string want;  // "none", "restoring", an id, or "!" and the failure
  } cases[] = {
      {"404", LoopbackServer::reply(404, R"({"error":"not here"})"), "none"},
      {"500", LoopbackServer::reply(500, R"({"error":"busy"})"), "!GET /api/restore: HTTP 500"},
      {"401", LoopbackServer::reply(401, ""), "!GET /api/restore: HTTP 401"},
      {"not JSON", LoopbackServer::reply(200, "<html>"),
       "!GET /api/restore did not answer with JSON: expected value at line 1 column 1"},
      {"nothing waits", LoopbackServer::reply(200, R"({"restoring":false,"pending":null})"),
       "none"},
      {"a snapshot", LoopbackServer::reply(200, R"({"pending":{"id":"17","sessions":["a"]}})"),
       "17"},
  };
  for (const auto& c : cases) {
    // A new server for each case, so the requests counted below belong to that case alone. The
    // handler's reference to c holds because the server dies within the same loop pass.
    LoopbackServer server([&](const testing::SeenRequest&) { return c.reply; });
    ShareClient client = client_of(server);
    // The 120 s are never used up, as no reply in the table says restoring.
    auto got = run_task(ui, [client] { return ask_pending_restore(client, offering(1), 120s); });
    // Folds the outcome into one string to compare with want. The error is tested first, since got
    // may be dereferenced only on success, and a pending snapshot takes precedence over restoring.
    std::string have = !got             ? "!" + got.error().text()
                       : got->pending   ? got->pending->id
                       : got->restoring ? "restoring"
                                        : "none";
    EXPECT_EQ(have, c.want) << c.name;
    auto seen = server.requests();
    // Exactly one request also shows that a 500 or an unreadable body is not tried again. ASSERT,
    // because seen[0] is read next.
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/api/restore");
    EXPECT_EQ(seen[0].header("accept"), "application/json");
    EXPECT_EQ(seen[0].header("x-quorvel-token"), "t");
  }
}

// One server serves three runs with different waits. Its reply depends on the counter alone, so
// setting the counter back to 0 makes the share restoring again.
TEST(RestoreCalls, AskedAgainWhileTheShareRestores) {
  QueueThread ui;
  // Atomic because both the server's handler and the test body use it.
  std::atomic<int> asked{0};
  LoopbackServer server([&](const testing::SeenRequest&) {
    // Restoring for the first three questions, then the snapshot it made.
    return ++asked <= 3 ? LoopbackServer::reply(200, R"({"restoring":true})")
                        : LoopbackServer::reply(200, R"({"pending":{"id":"5","sessions":["x"]}})");
  });
  ShareClient client = client_of(server);
  auto start = std::chrono::steady_clock::now();
  auto got = run_task(ui, [client] { return ask_pending_restore(client, offering(1), 120s); });
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_TRUE(got->pending);
  EXPECT_EQ(got->pending->id, "5");
  // Three restoring answers and the one with the snapshot.
  EXPECT_EQ(asked.load(), 4);
  // Four questions have three pauses between them: 3 x 500 ms = 1500 ms at the least. There is no
  // upper bound, as a slow machine may take longer.
  EXPECT_GE(took, 1500ms) << "0.5 s between the questions";

  // The wait ends the asking: the last answer, restoring still.
  asked = 0;
  // After the first answer hardly any time has passed and after the second about 500 ms, both
  // under 700, so a third question follows at about 1000 ms and ends it. All three fall within the
  // counter's restoring replies.
  got = run_task(ui, [client] { return ask_pending_restore(client, offering(1), 700ms); });
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->restoring);
  EXPECT_FALSE(got->pending);
  // At 0 s, 0.5 s and 1 s (a loaded machine may answer the second late).
  EXPECT_GE(asked.load(), 2);
  EXPECT_LE(asked.load(), 3);

  // The start's check asks once.
  asked = 0;
  // With a wait of 0 the elapsed time already reaches it after the first answer, so neither a
  // pause nor a second question follows.
  got = run_task(ui, [client] { return ask_pending_restore(client, offering(1), 0ms); });
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->restoring);
  EXPECT_EQ(asked.load(), 1);
}

// The server would offer snapshot 5 if asked, so the empty record can only come from the early
// return.
TEST(RestoreCalls, AShareWithoutRestoreIsNotAsked) {
  // Declared before the log is installed and destroyed at the end of the test, so the folder is
  // there for as long as the log is written and read.
  base::testing::TempDir dir;
  std::string log = dir / "log.txt";
  ASSERT_TRUE(base::log::install_file(log, base::log::Level::Info));
  QueueThread ui;
  LoopbackServer server([](const testing::SeenRequest&) {
    return LoopbackServer::reply(200, R"({"pending":{"id":"5","sessions":["x"]}})");
  });
  ShareClient client = client_of(server);
  auto got = run_task(ui, [client] { return ask_pending_restore(client, offering(0), 120s); });
  // Done before the assertions: a failing ASSERT leaves the test at once and would otherwise keep
  // this log installed for the tests after it. It also comes before the file is read back.
  base::log::uninstall();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, records::PendingRestore{});
  EXPECT_TRUE(server.requests().empty());
  // An unreadable log becomes an empty text, which fails the search instead of ending the program.
  EXPECT_NE(base::read_file(log).value_or("").find(
                "restore: qv 9.9.1 has no pending restore to ask about"),
            std::string::npos);
}

TEST(RestoreCalls, TheAnswer) {
  // Used only to build requests and look at them; nothing is sent to this address.
  ShareClient c{{ShareAuth::Kind::Token, "t"}, *parse_url("http://127.0.0.1:9/")};
  auto restore = restore_answer_request(c, "restore", "17");
  EXPECT_EQ(restore.method, "POST");
  EXPECT_EQ(restore.url, "http://127.0.0.1:9/api/restore");
  // Compared as text, so the order of the keys and the absence of spaces are part of the check.
  EXPECT_EQ(restore.body, R"({"action":"restore","id":"17"})");
  EXPECT_EQ(restore.timeout, 330s);
  auto decline = restore_answer_request(c, "decline", "17");
  EXPECT_EQ(decline.body, R"({"action":"decline","id":"17"})");
  EXPECT_EQ(decline.timeout, 30s);
  for (const auto& r : {restore, decline})
    for (const auto& [k, v] : r.headers) EXPECT_NE(k, "accept") << "the answer asks no type";

  QueueThread ui;
  LoopbackServer server([](const testing::SeenRequest& r) {
    // Tells the two answers apart by the quoted action in the body: restore gets a 200, while the
    // decline falls through to the 409.
    if (r.body.find("\"restore\"") != std::string::npos)
      return LoopbackServer::reply(200, R"({"action":"restore","id":"17","sessions":["a"]})");
    return LoopbackServer::reply(409, R"({"pending":{"id":"18","sessions":["b"]}})");
  });
  ShareClient live = client_of(server);
  auto done = run_task(ui, [live] { return send_restore_answer(live, "restore", "17"); });
  ASSERT_TRUE(std::holds_alternative<records::RestoreDone>(done));
  EXPECT_EQ(std::get<records::RestoreDone>(done).sessions, std::vector<std::string>{"a"});
  auto conflict = run_task(ui, [live] { return send_restore_answer(live, "decline", "17"); });
  ASSERT_TRUE(std::holds_alternative<records::RestoreConflict>(conflict));
  // The decline named 17 but the share holds 18, and the conflict must carry the snapshot that
  // waits now.
  EXPECT_EQ(std::get<records::RestoreConflict>(conflict).pending->id, "18");

  // Nobody at the address: the action names what went unanswered.
  int port = 0;
  {
    // Started only to obtain a port. The block's end stops the server, so the port has to be
    // copied out first, and the handler's empty reply is not meant to be used.
    LoopbackServer gone([](const testing::SeenRequest&) { return std::string(); });
    port = gone.port();
  }
  ShareClient nobody{{ShareAuth::Kind::Token, "t"},
                     *parse_url("http://127.0.0.1:" + std::to_string(port) + "/")};
  auto failed = run_task(ui, [nobody] { return send_restore_answer(nobody, "decline", "17"); });
  ASSERT_TRUE(std::holds_alternative<base::Error>(failed));
  // Only the beginning is compared: the action's text followed by the start of the transport's
  // error, whose remainder is left open.
  EXPECT_TRUE(std::get<base::Error>(failed).text().starts_with(
      "qv did not answer the decline: error sending request"))
      << std::get<base::Error>(failed).text();
}

}  // namespace
}  // namespace desktop::core
