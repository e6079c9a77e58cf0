// The history and document routes: limits, the sides of events, and copies
// served only from the run's own "sent" folder.
#include "qv/orch/history.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/orch/sent.h"

namespace qv::orch {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using json = nlohmann::json;

// Drives the history and document GET routes in process, through the same ServeHTTP call that a
// real request meets, and checks statuses and JSON bodies. The fixture gives every test its own
// home folder, so runs, events and copies are written to disk there and read back by the routes.
// The one test saves a run and four events, puts a table of queries to the history route, then
// looks at single fields. After that it keeps one copy and tries the document route with its name
// and with paths that must be refused.
constexpr const char* kRun = "r-0000a15d";

class HistoryRoutes : public ::testing::Test {
 protected:
  TempDir tmp;
  // Takes its value from tmp and must be set before adopter is built, so the order of these three
  // members matters. They go in reverse: the adopter first, the folder last.
  ScopedEnv home{"QUORVEL_HOME", tmp.path()};
  Adopter adopter{AdoptOptions{}};

  std::pair<int, std::string> get(const std::string& path, const std::string& query) {
    api::BufferedWriter w;
    api::Request r;
    r.method = "GET";
    r.path = path;
    r.query = api::Query::Parse(query);
    // True means the path was claimed, which holds for 400 and 404 answers too.
    EXPECT_TRUE(adopter.ServeHTTP(w, r));
    return {w.status(), w.body()};
  }
};

TEST_F(HistoryRoutes, LimitsSidesAndCopies) {
  // No workers are recorded here, so a pane can get its name only from the events below.
  orch::Run r{.ID = kRun, .Objective = "ship it", .Created = 1};
  ASSERT_TRUE(r.Save());
  ASSERT_TRUE(AppendEvent(Event{.ID = "e-1",
                                .TS = 1000,
                                .Run = kRun,
                                .Kind = "send",
                                .From = "%1",
                                .FromName = "coordinator",
                                .To = "%2",
                                .ToName = "api"}));
  ASSERT_TRUE(AppendEvent(
      Event{.ID = "e-2", .TS = 2000, .Run = kRun, .Kind = "delivered", .From = "%2", .To = "%1"}));
  ASSERT_TRUE(AppendEvent(Event{
      .ID = "e-3", .TS = 3000, .Run = kRun, .Kind = "done", .From = "box/%4", .Machine = "box"}));
  ASSERT_TRUE(
      AppendEvent(Event{.ID = "e-4", .TS = 4000, .Run = kRun, .Kind = "about", .By = "app"}));

  // An empty limit counts as none, and one above the four events returns them all. A well-formed
  // run id without a run gives 200 and no events, while a malformed one gives 404.
  struct Case {
    std::string query;
    int status;
    size_t events;
  } cases[] = {
      {"", 200, 4},           {"limit=", 200, 4},         {"limit=2", 200, 2},
      {"limit=5000", 200, 4}, {"limit=0", 400, 0},        {"limit=-1", 400, 0},
      {"limit=ten", 400, 0},  {"run=r-00000001", 200, 0}, {"run=../x", 404, 0},
  };
  for (const auto& c : cases) {
    std::string q = c.query;
    // Turns "limit=2" into "limit=2&run=r-0000a15d"; a case that names its own run goes as it is.
    if (!q.starts_with("run=")) q += std::string(q.empty() ? "" : "&") + "run=" + kRun;
    auto [status, body] = get("/api/orch/history", q);
    EXPECT_EQ(status, c.status) << c.query << body;
    if (status == 200) {
      EXPECT_EQ(json::parse(body)["events"].size(), c.events) << c.query;
    }
  }
  // The query has no run, so the limit is refused whether or not one is named.
  EXPECT_EQ(json::parse(get("/api/orch/history", "limit=0").second)["error"],
            "limit: a number from 1");
  json h = json::parse(get("/api/orch/history", std::string("run=") + kRun).second);
  EXPECT_EQ(h["runs"][kRun]["objective"], "ship it");
  // TS is in milliseconds: 1000 is one second after the epoch.
  EXPECT_EQ(h["events"][0]["at"], "1970-01-01T00:00:01Z");
  // e-2 carries no name for %2; "api" comes from ToName of e-1.
  EXPECT_EQ(h["events"][1]["sender"], json({{"name", "api"}, {"pane", "%2"}}));  // from the table
  EXPECT_EQ(h["events"][2]["sender"], json({{"pane", "%4"}, {"machine", "box"}}));
  EXPECT_EQ(h["events"][3]["sender"], json({{"name", "app"}}));
  // Nothing found must still be an empty array and an empty object, not null or absent keys.
  json empty = json::parse(get("/api/orch/history", "run=r-00000001").second);
  EXPECT_EQ(empty, json({{"events", json::array()}, {"runs", json::object()}}));

  auto copy = WriteSent(kRun, "api", "# a doc\n", std::chrono::system_clock::now());
  ASSERT_TRUE(copy);
  ASSERT_TRUE(base::make_dirs(SentDir(kRun) + "/inner", 0700));
  ASSERT_TRUE(base::write_file(tmp / "secret.md", "secret", 0600));
  // WriteSent picks the file name, so the query takes it from the path returned.
  std::string name = base::basename(*copy);
  struct DocCase {
    std::string query;
    int status;
  } docs[] = {
      {"run=" + std::string(kRun) + "&file=" + name, 200},
      {"run=" + std::string(kRun) + "&file=../../../secret.md", 404},
      {"run=" + std::string(kRun) + "&file=inner", 404},
      {"run=" + std::string(kRun) + "&file=inner/x.md", 404},
      {"run=../x&file=" + name, 404},
  };
  for (const auto& c : docs) {
    auto [status, body] = get("/api/orch/doc", c.query);
    EXPECT_EQ(status, c.status) << c.query;
    if (status == 200) {
      EXPECT_EQ(body, "# a doc\n");
    }
    if (status == 404) {
      EXPECT_EQ(json::parse(body)["error"], "no such copy");
    }
  }
}

}  // namespace
}  // namespace qv::orch
