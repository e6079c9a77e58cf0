#include "qv/api/sub_routes.h"

#include <gtest/gtest.h>

namespace qv::api {
namespace {

TEST(MatchPath, LiteralsParametersAndTheRest) {
  struct Case {
    std::string_view pattern, path;
    bool matches;
    std::vector<std::pair<std::string, std::string>> params;
  };
  const Case cases[] = {
      {"/api/hooks", "/api/hooks", true, {}},
      {"/api/hooks", "/api/hooks/", false, {}},
      {"/api/hooks", "/api/hook", false, {}},
      {"/api/hooks", "/api/hooksx", false, {}},
      {"/w/{id}", "/w/%12", true, {{"id", "%12"}}},
      {"/w/{id}", "/w/", false, {}},
      {"/w/{id}", "/w/a/b", false, {}},
      {"/w/{id}/{action}", "/w/a/send", true, {{"id", "a"}, {"action", "send"}}},
      {"/w/{id}/send", "/w/a/stop", false, {}},
      {"/f/{path...}", "/f/a/b/c.md", true, {{"path", "a/b/c.md"}}},
      {"/f/{path...}", "/f/", true, {{"path", ""}}},
      {"/f/{path...}", "/f", false, {}},
      {"/f/{path...}/x", "/f/a/x", false, {}},
      {"/f/{path", "/f/a", false, {}},
      {"/d/{id:hex24}", "/d/0123456789abcdef01234567", true, {{"id", "0123456789abcdef01234567"}}},
      {"/d/{id:hex24}/links",
       "/d/0123456789abcdef01234567/links",
       true,
       {{"id", "0123456789abcdef01234567"}}},
      {"/d/{id:hex24}", "/d/0123456789ABCDEF01234567", false, {}},
      {"/d/{id:hex24}", "/d/0123456789abcdef0123456", false, {}},
      {"/d/{id:hex24}", "/d/0123456789abcdef012345678", false, {}},
      {"/d/{id:hex24}", "/d/0123456789abcdef0123456g", false, {}},
      {"/d/{id:hex24}", "/d/", false, {}},
      {"/d/{id:nope}", "/d/a", false, {}},
      {"/d/{rest:hex24...}", "/d/0123456789abcdef01234567", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + std::string(c.path));
    PathParams params;
    ASSERT_EQ(MatchPath(c.pattern, c.path, params), c.matches);
    for (const auto& [k, v] : c.params) {
      EXPECT_TRUE(params.has(k));
      EXPECT_EQ(params.get(k), v);
    }
  }
}

TEST(MatchPath, ForgetsWhatAnEarlierMatchTook) {
  PathParams params;
  ASSERT_TRUE(MatchPath("/w/{id}", "/w/a", params));
  ASSERT_TRUE(MatchPath("/v/{key}", "/v/b", params));
  EXPECT_FALSE(params.has("id"));
  EXPECT_EQ(params.get("id"), "");
  EXPECT_EQ(params.get("key"), "b");
}

using Table = SubRoutes<int>;

const Table& table() {
  static const Table t{
      {"GET", "/api/x", 1},
      {"POST", "/api/x", 2},
      {"GET", "/api/x/by-key/{key...}", 3},
      {"GET", "/api/x/{id}", 4},
      {"POST", "/api/x/{id}/send", 5},
      {"", "/api/x/{id}/any", 6},
      {"PUT", "/api/x/{id}", 7},
      {"POST", "/api/x/{id}", 8},
      {"PUT", "/api/x/{id}", 9},
  };
  return t;
}

// A row's handler with what its pattern took, or a miss: an unknown path
// (404) told from an unknown method (405, with the methods the path takes).
TEST(SubRoutes, TheFirstRowTakingPathAndMethodAnswersElseTheMissSaysWhy) {
  struct Case {
    std::string_view method, path;
    int handler;  // 0: a miss
    std::string_view param, value;
    int status = 0;
    std::string_view allow = {};
  };
  const Case cases[] = {
      {"GET", "/api/x", 1, "", ""},
      {"POST", "/api/x", 2, "", ""},
      {"GET", "/api/x/by-key/a/b", 3, "key", "a/b"},
      {"GET", "/api/x/by-key", 4, "id", "by-key"},
      {"GET", "/api/x/%3", 4, "id", "%3"},
      {"PUT", "/api/x/%3", 7, "id", "%3"},
      {"POST", "/api/x/%3/send", 5, "id", "%3"},
      {"DELETE", "/api/x/%3/any", 6, "id", "%3"},
      {"GET", "/api/y", 0, "id", "", 404},
      {"GET", "/api/x/", 0, "id", "", 404},
      {"GET", "/api/x/a/b", 0, "id", "", 404},
      {"DELETE", "/api/x", 0, "id", "", 405, "GET, POST"},
      {"GET", "/api/x/a/send", 0, "id", "", 405, "POST"},
      // Each method once, in the order of the rows.
      {"DELETE", "/api/x/a", 0, "id", "", 405, "GET, PUT, POST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.path));
    auto found = table().Find(c.method, c.path);
    ASSERT_EQ(static_cast<bool>(found), c.handler != 0);
    EXPECT_EQ(found ? *found.handler : 0, c.handler);
    EXPECT_EQ(found.params.get(c.param), c.value);
    EXPECT_EQ(found.status, c.status);
    EXPECT_EQ(found.allow, c.allow);
    if (!found) {
      EXPECT_EQ(found.message(), c.status == 405 ? "method not allowed" : "no such route");
    }
  }
}

TEST(SubRoutes, TakesAPathWhateverTheMethod) {
  Request r;
  r.method = "PATCH";
  r.path = "/api/x/a/send";
  EXPECT_TRUE(table().Takes(r.path));
  EXPECT_EQ(table().Find(r).status, 405);
  EXPECT_FALSE(table().Takes("/api/xy"));
}

TEST(WriteMiss, AnswersTheErrorAndOnA405TheMethodsAllowed) {
  auto miss = table().Find("DELETE", "/api/x");
  BufferedWriter w;
  WriteMiss(w, miss);
  EXPECT_EQ(w.status(), 405);
  EXPECT_EQ(w.headers().get("allow"), "GET, POST");
  EXPECT_EQ(w.body(), "{\"error\":\"method not allowed\"}\n");

  BufferedWriter none;
  WriteMiss(none, table().Find("GET", "/api/nowhere"));
  EXPECT_EQ(none.status(), 404);
  EXPECT_FALSE(none.headers().has("allow"));
  EXPECT_EQ(none.body(), "{\"error\":\"no such route\"}\n");
}

}  // namespace
}  // namespace qv::api
