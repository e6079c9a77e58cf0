// The adopt request against a stand-in share of each version: an adoption
// within one machine goes straight to the route; one from another machine
// asks the version first and stops at a share too old for it.
#include <gtest/gtest.h>

#include "desktop/core/net/testing.h"
#include "desktop/core/net/url.h"
#include "desktop/workspace/workspace.h"
#include "tests/fakes/recording_share.h"

namespace desktop::workspace::adoption_task_cases {
namespace {

using qvtest::RecordingShare;
using qvtest::ShareAnswer;

// Only the port is taken from the share, so the connector keeps no reference to it, but the share
// has to be running while the client is used.
terminal::Connector connector_to(const RecordingShare& share) {
  core::ShareClient c{core::ShareAuth{core::ShareAuth::Kind::Token, "tok"},
                      *core::parse_url("http://127.0.0.1:" + std::to_string(share.port()))};
  // The captured client lives in the lambda object and not in the coroutine's frame, so the
  // connector must outlive the awaitable it returns. `adopt_pane_task` sees to that by holding its
  // connector as a parameter.
  return [c](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> { co_return c; };
}

// Starts with "Box" because that is the machine name the cases pass in; the two must change
// together.
const std::string kUpgrade =
    "Box's qv cannot take a worker on another machine yet (qv 0.3.85 or later: qv upgrade there)";

TEST(AdoptPaneTask, TheVersionGateOnlyAcrossMachines) {
  // `version` is what the version route answers, and with none the route is not set up. `asked`
  // lists the requests in the order they must arrive.
  struct Case {
    std::string what;
    bool cross;
    std::optional<ShareAnswer> version;
    ShareAnswer adopt;
    std::optional<std::string> error;  // none: adopted
    std::vector<std::string> asked;
  };
  const ShareAnswer adopted{200, R"({"run":"r-1","told":{"%2":"at turn end"}})"};
  // The first case has `remoteWorkers` 0 and is still adopted, which shows that the version plays
  // no part within one machine. The two refused across machines have a good adopt answer ready, so
  // only the check can have stopped them.
  for (const Case& c : std::vector<Case>{
           {"one machine",
            false,
            ShareAnswer{200, R"({"remoteWorkers":0})"},
            adopted,
            std::nullopt,
            {"POST /api/orch/adopt"}},
           {"across, taken",
            true,
            ShareAnswer{200, R"({"version":"0.3.90","remoteWorkers":1})"},
            adopted,
            std::nullopt,
            {"GET /api/version", "POST /api/orch/adopt"}},
           {"across, too old",
            true,
            ShareAnswer{200, R"({"version":"0.3.10"})"},
            adopted,
            kUpgrade,
            {"GET /api/version"}},
           {"across, no version",
            true,
            ShareAnswer{500, "busy"},
            adopted,
            kUpgrade,
            {"GET /api/version"}},
           {"refused",
            false,
            std::nullopt,
            ShareAnswer{409, R"({"error":"that pane already works for %9"})"},
            "that pane already works for %9",
            {"POST /api/orch/adopt"}},
       }) {
    RecordingShare share;
    if (c.version) share.on("GET", "/api/version", *c.version);
    share.on("POST", "/api/orch/adopt", c.adopt);
    core::testing::QueueThread ui;
    auto got = core::testing::run_task(ui, [conn = connector_to(share), cross = c.cross] {
      // A worker on another machine is named with its machine in front, `box/%2`; on the same
      // machine the pane id `%2` is enough.
      return adopt_pane_task(conn, cross, "Box", "%1", cross ? "box/%2" : "%2");
    });
    std::vector<std::string> asked;
    for (const auto& r : share.requests()) asked.push_back(r.method + " " + r.path);
    // Comparing the whole list also catches an extra request, such as a version asked for within
    // one machine.
    EXPECT_EQ(asked, c.asked) << c.what;
    if (c.error) {
      ASSERT_FALSE(got) << c.what;
      // Looks for the words inside the error, so other text around them does not fail the case.
      EXPECT_NE(got.error().text().find(*c.error), std::string::npos)
          << c.what << ": " << got.error().text();
    } else {
      ASSERT_TRUE(got) << c.what << ": " << got.error().text();
      EXPECT_EQ(got->run, "r-1");
    }
  }
}

TEST(AdoptPaneTask, TheRequestNamesParentAndChildAndAFailingClientEndsIt) {
  RecordingShare share;
  share.on("POST", "/api/orch/adopt", ShareAnswer{200, R"({"run":"r-1"})"});
  core::testing::QueueThread ui;
  auto got = core::testing::run_task(ui, [conn = connector_to(share)] {
    return adopt_pane_task(conn, false, "Here", "%1", "%2");
  });
  ASSERT_TRUE(got) << got.error().text();
  auto reqs = share.requests();
  ASSERT_EQ(reqs.size(), 1u);
  auto body = nlohmann::json::parse(reqs[0].body);
  // `value` with a default turns a missing key into an empty string, so the check fails with a
  // clear message instead of an exception.
  EXPECT_EQ(body.value("parent", ""), "%1");
  EXPECT_EQ(body.value("child", ""), "%2");

  // This connector fails before there is a client. The adoption below is across machines, yet its
  // error is the connector's own text and not the upgrade message, because connecting comes before
  // the version check.
  terminal::Connector down = [](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
    co_return base::fail("Box is offline");
  };
  auto failed = core::testing::run_task(
      ui, [down] { return adopt_pane_task(down, true, "Box", "%1", "here/%2"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Box is offline");
}

}  // namespace
}  // namespace desktop::workspace::adoption_task_cases
