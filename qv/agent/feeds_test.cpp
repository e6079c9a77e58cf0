/*
 * Exercises both feeds without a network: the settings proxy gets a fake control-plane call, and
 * the changelog cache a fake fetch and, where time matters, a clock moved by hand. The fakes
 * capture local variables by reference, so a test changes the next outcome by assigning to them.
 * Counting the calls shows when a request was refused early or answered from the cache.
 */
#include "qv/agent/feeds.h"

#include <gtest/gtest.h>

#include "qv/account/control.h"

namespace qv::agent {
namespace {

using namespace std::chrono_literals;
using api::BufferedWriter;

// Sends one request to the settings path and returns the buffered answer. It also expects the
// routes to claim the request, so even a refusal must be answered by them and not passed over.
BufferedWriter ask(api::Routes& routes, const std::string& method, std::string body = {},
                   std::vector<std::pair<std::string, std::string>> headers = {}) {
  api::Request r;
  r.method = method;
  r.path = "/api/settings";
  r.body = std::move(body);
  r.headers.set("host", "127.0.0.1:7681");
  for (auto& [k, v] : headers) r.headers.set(k, v);
  BufferedWriter w;
  EXPECT_TRUE(routes.ServeHTTP(w, r));
  return w;
}

TEST(SettingsProxy, PassesThroughOnTheSignInOrSaysWhyNot) {
  struct Sent {
    std::string method, path, body;
  };
  // Records what reaches the fake control plane, so the test can check both what is forwarded and
  // that refused requests are not.
  std::vector<Sent> sent;
  base::Result<base::http::Response> answer =
      base::fail(base::ErrorKind::SignedOut, account::kNotSignedIn);
  SettingsProxy p;
  // A null body is recorded as an empty string, so this log cannot tell a missing body from an
  // empty one.
  p.Call = [&](const base::Context&, const std::string& m, const std::string& path,
               const std::string* body) {
    sent.push_back({m, path, body ? *body : ""});
    return answer;
  };

  auto out = ask(p, "GET");
  EXPECT_EQ(out.status(), 404);
  EXPECT_EQ(nlohmann::json::parse(out.body())["error"], "not signed in");

  answer = base::http::Response{200, {}, R"({"terminal":{"font":"x"}})"};
  auto got = ask(p, "GET");
  EXPECT_EQ(got.status(), 200);
  EXPECT_EQ(got.body(), R"({"terminal":{"font":"x"}})");
  EXPECT_EQ(got.headers().get("cache-control"), "no-store");

  // The upstream status is 200, but the body fails the JSON check, so the client gets a 502.
  answer = base::http::Response{200, {}, "<html>"};
  EXPECT_EQ(ask(p, "GET").status(), 502);
  answer = base::fail("timed out");
  EXPECT_EQ(nlohmann::json::parse(ask(p, "GET").body())["error"],
            "the control plane did not answer");

  answer = base::http::Response{409, {}, R"({"error":"stale"})"};
  auto put = ask(p, "PUT", R"({"terminal":{"a":1},"other":2})");
  EXPECT_EQ(put.status(), 409) << "the control plane's status is relayed";
  EXPECT_EQ(sent.back().method, "PUT");
  EXPECT_EQ(sent.back().body, R"({"terminal":{"a":1},"other":2})");

  size_t before = sent.size();
  // Each row stops at a different check. The 65 << 10 spaces are 66560 bytes, over the 65536
  // limit, and expect 413 although they are not JSON either, so the size has to be judged before
  // the content. The array is valid JSON but no settings object, and DELETE is a method this path
  // does not take.
  struct Case {
    std::string method, body;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } refused[] = {
      {"PUT", R"({"terminal":null})", {}, 400},
      {"PUT", "[]", {}, 400},
      {"PUT", R"({"terminal":{}})", {{"origin", "https://evil.example"}}, 403},
      {"PUT", std::string(65 << 10, ' '), {}, 413},
      {"DELETE", "", {}, 405},
  };
  for (const Case& c : refused)
    EXPECT_EQ(ask(p, c.method, c.body, c.headers).status(), c.status) << c.method << c.body.size();
  EXPECT_EQ(sent.size(), before) << "nothing refused reaches the control plane";
}

TEST(ChangelogCache, FetchesOnceInTenMinutesAndKeepsTheLastGoodList) {
  // The cache reads this variable through its clock function, so adding to it ages the list
  // without waiting.
  auto now = ChangelogCache::Clock::now();
  int fetches = 0;
  bool down = false;
  ChangelogCache c(
      "0.4.0",
      [&](const base::Context&) -> base::Result<std::vector<upgrade::Release>> {
        ++fetches;
        if (down) return base::fail("changelog answered 503 Service Unavailable");
        return std::vector<upgrade::Release>{{"0.4.1", "d", {"x"}}};
      },
      [&] { return now; });

  // With nothing cached yet, a failed fetch has no list to fall back on and must surface as an
  // error.
  down = true;
  BufferedWriter first;
  api::Request r;
  c.serveWhatsNew(first, r);
  EXPECT_EQ(first.status(), 502);
  auto err = nlohmann::json::parse(first.body());
  EXPECT_EQ(err["error"],
            "could not read the changelog: changelog answered 503 Service Unavailable");
  EXPECT_EQ(err["version"], "0.4.0");

  // The clock has not moved since the failure, yet a second fetch is made: a failure is not
  // cached.
  down = false;
  BufferedWriter ok;
  c.serveWhatsNew(ok, r);
  EXPECT_EQ(ok.status(), 200);
  auto j = nlohmann::json::parse(ok.body());
  EXPECT_EQ(j["version"], "0.4.0");
  EXPECT_EQ(j["releases"][0]["version"], "0.4.1");
  EXPECT_EQ(fetches, 2);

  // The list is 9 minutes old here, under the limit, so no fetch is made. Two more minutes make it
  // 11, which forces the third fetch; that one fails and the old list is returned.
  now += 9min;
  ASSERT_TRUE(c.get(base::Background()));
  EXPECT_EQ(fetches, 2) << "fresh for ten minutes";
  now += 2min;
  down = true;
  auto cached = c.get(base::Background());
  ASSERT_TRUE(cached) << "a failed fetch answers the cached list";
  EXPECT_EQ(cached->size(), 1u);
  EXPECT_EQ(fetches, 3);
  (void)c.get(base::Background());
  EXPECT_EQ(fetches, 4) << "and the next request tries again";
}

// The answers' keys in their order, the notes' title and text only when a
// release has them, an empty list written as one.
TEST(ChangelogCache, WritesItsAnswersKeysInOrder) {
  struct Case {
    const char* name;
    std::optional<std::vector<upgrade::Release>> releases;  // none: the fetch fails
    int status;
    std::string body;
  };
  // The last row's second release sets only its version: date and changes are still written when
  // empty.
  const Case cases[] = {
      {"a failed fetch", std::nullopt, 502,
       R"({"error":"could not read the changelog: down","version":"0.4.0"})"},
      {"no releases", std::vector<upgrade::Release>{}, 200, R"({"version":"0.4.0","releases":[]})"},
      {"a release with its notes and one without",
       std::vector<upgrade::Release>{{.version = "0.4.2",
                                      .date = "2026-01-02",
                                      .changes = {"a", "b"},
                                      .title = "T",
                                      .notes = "N"},
                                     {.version = "0.4.1"}},
       200,
       R"({"version":"0.4.0","releases":[{"version":"0.4.2","date":"2026-01-02","changes":["a","b"],"title":"T","notes":"N"},{"version":"0.4.1","date":"","changes":[]}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new cache for each case keeps one case's list from answering the next.
    ChangelogCache cache("0.4.0",
                         [&](const base::Context&) -> base::Result<std::vector<upgrade::Release>> {
                           if (!c.releases) return base::fail("down");
                           return *c.releases;
                         });
    BufferedWriter w;
    api::Request r;
    cache.serveWhatsNew(w, r);
    EXPECT_EQ(w.status(), c.status);
    // ordered_json keeps the keys as they were written, where plain json would sort them and hide
    // a wrong order. Dumping again drops differences in whitespace.
    EXPECT_EQ(nlohmann::ordered_json::parse(w.body()).dump(), c.body);
  }
}

}  // namespace
}  // namespace qv::agent
