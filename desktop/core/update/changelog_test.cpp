// Versions and release notes: the version rule and its order, the dotted
// rule and the order of qv copies, the pick of releases, and feeds fetched
// from a loopback server.
#include "desktop/core/update/changelog.h"

#include <gtest/gtest.h>

#include "desktop/core/net/testing.h"

namespace desktop::core {
namespace {

using testing::LoopbackServer;
using testing::QueueThread;
using testing::run_task;

std::string shown(const std::optional<ParsedVersion>& v) {
  if (!v) return "-";
  std::string s =
      std::to_string(v->major) + "." + std::to_string(v->minor) + "." + std::to_string(v->patch);
  return v->rc ? s + " rc " + std::to_string(*v->rc) : s;
}

TEST(Versions, ParseVersion) {
  struct Case {
    std::string text, want;
  };
  for (auto& [text, want] :
       std::vector<Case>{{" v1.2.3\n", "1.2.3"},
                         {"vv1.2.3", "1.2.3"},
                         {"1.2", "-"},
                         {"1.2.3.4", "-"},
                         {"1.2.3-rc.4", "1.2.3 rc 4"},
                         {"1.2.3-rc.", "-"},
                         {"1.2.3-rc.x", "-"},
                         {"1.2.3-rc.+4", "1.2.3 rc 4"},
                         {"1.2.3-RC.1", "-"},
                         {"1.2.3-beta.1", "-"},
                         {"1.2.3-rc.1-x", "-"},
                         {"1.2.3-rc1", "-"},
                         {"01.+2.003", "1.2.3"},
                         {"1..3", "-"},
                         {"1.2.", "-"},
                         {"+.1.2", "-"},
                         {"V1.2.3", "-"},
                         {"18446744073709551615.0.0", "18446744073709551615.0.0"},
                         {"18446744073709551616.0.0", "-"},
                         {"", "-"}})
    EXPECT_EQ(shown(parse_version(text)), want) << text;

  auto v = [](const char* t) { return *parse_version(t); };
  EXPECT_LT(v("1.2.3-rc.1"), v("1.2.3"));
  EXPECT_LT(v("1.2.3-rc.2"), v("1.2.3-rc.10"));
  EXPECT_LT(v("1.2.3"), v("1.2.4-rc.1"));
  EXPECT_LT(v("1.9.9"), v("1.10.0"));
  EXPECT_EQ(v("v1.2.3"), v("1.2.3"));
  EXPECT_LT(std::optional<ParsedVersion>(), std::optional<ParsedVersion>(v("0.0.0")));
}

TEST(Versions, OlderByTheDottedRuleAndAmongCopies) {
  struct Case {
    std::string a, b;
    bool dotted, copy;
  };
  for (auto& c : std::vector<Case>{
           {"0.3.9", "0.4", true, true},
           {"0.4", "0.4.0", false, false},
           {"0.4.0", "0.4.0-rc.1", true, false},  // a release candidate never outranks its release
           {"0.4.0-rc.1", "0.4.0", false, true},
           {"0.4.0-rc.9", "0.4.1", true, true},
           {"v0.4.1", "0.4.1", false, false},
           {"1.2.0", "1.2", false, false},
           {"1.2", "1.2.0", false, false},
           {"0.4.0-rc.2", "0.4.0-rc.10", true, true},
           {"0.x.1", "0.1.0", true, true},
           {"99999999999999999999.0.0", "1.0.0", true, true},
       }) {
    EXPECT_EQ(is_older_version(c.a, c.b), c.dotted) << c.a << " < " << c.b;
    EXPECT_EQ(is_older_copy(c.a, c.b), c.copy) << c.a << " < " << c.b;
  }
}

std::vector<std::string> versions(const std::vector<records::Release>& releases) {
  std::vector<std::string> out;
  for (auto& r : releases) out.push_back(r.version);
  return out;
}

TEST(Versions, ReleasesAfter) {
  auto feed = [](std::vector<std::string> vs) {
    std::vector<records::Release> out;
    for (auto& v : vs) out.push_back({v, "d", {"c"}, "t", "n"});
    return out;
  };
  struct Case {
    std::vector<std::string> feed;
    std::string since, current;
    std::vector<std::string> want;
  };
  for (auto& c : std::vector<Case>{
           {{"0.2.1", "0.2.0", "0.2.0-rc.1", "0.1.5", "0.1.0"},
            "0.1.5",
            "0.2.0",
            {"0.2.0", "0.2.0-rc.1"}},
           {{"0.2.1", "0.2.0", "0.2.0-rc.1", "0.1.5", "0.1.0"}, "", "0.2.0", {"0.2.0"}},
           {{"0.2.1", "0.2.0"}, "0.0.1", "0.2.0", {"0.2.0"}},
           {{"0.1.0", "0.3.0", "0.2.0"}, "0.0.1", "0.3.0", {"0.3.0", "0.2.0", "0.1.0"}},
           {{"junk", "0.2.0"}, "bad", "also bad", {"junk"}},
           {{"junk", "0.2.0"}, "0.1.0", "0.3.0", {"0.2.0"}},
           {{"0.2.0", "v0.2.0"}, "0.1.0", "0.2.0", {"0.2.0", "v0.2.0"}},
           {{}, "0.1.0", "0.2.0", {}},
       })
    EXPECT_EQ(versions(releases_after(feed(c.feed), c.since, c.current)), c.want)
        << c.since << " " << c.current;
  auto kept = releases_after(feed({"0.2.0"}), "", "0.2.0");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].changes, std::vector<std::string>{"c"});
  EXPECT_EQ(kept[0].notes, "n");
}

TEST(Versions, FetchChangelog) {
  QueueThread ui;
  LoopbackServer site([](const testing::SeenRequest& r) {
    if (r.target == "/changelog/qv.json")
      return LoopbackServer::reply(
          200, R"({"releases":[{"version":"0.2.0","changes":["a"]},{"version":"0.1.0"}]})");
    if (r.target == "/changelog/empty.json")
      return LoopbackServer::reply(200, R"({"releases":[]})");
    if (r.target == "/changelog/moved.json")
      return LoopbackServer::reply(302, "<html>moved</html>", "Location: /changelog/qv.json\r\n");
    return LoopbackServer::reply(404, "no");
  });
  auto fetch = [&](std::string path) {
    return run_task(ui, [url = site.url(path)] { return fetch_changelog(url); });
  };
  auto feed = fetch("/changelog/qv.json");
  ASSERT_TRUE(feed) << feed.error().text();
  EXPECT_EQ(versions(*feed), (std::vector<std::string>{"0.2.0", "0.1.0"}));
  EXPECT_TRUE(fetch("/changelog/empty.json")->empty());
  auto moved = fetch("/changelog/moved.json");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().text(),
            "error decoding response body: expected value at line 1 column 1");
  auto missing = fetch("/changelog/none.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "HTTP 404");
  EXPECT_EQ(site.requests().size(), 4u) << "the redirect was not followed";
}

}  // namespace
}  // namespace desktop::core
