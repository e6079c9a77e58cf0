/*
 * Drives the avatar service against a fake forge on the loopback address, after checking the key
 * parser and the address filter by themselves. The fixture gives each service an empty cache
 * folder, a list of owners counted as seen and a base address that leads to the fake. A request
 * then runs through ServeHTTP as from a browser, and the number of requests reaching the fake
 * tells a download from an answer out of the cache, a remembered failure or a shared download.
 */
#include "qv/avatar/avatar.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <string>
#include <thread>

#include "base/fs.h"
#include "base/testing/http_fake.h"
#include "base/testing/testing.h"

namespace qv::avatar {
namespace {

using base::testing::CannedAnswer;
using base::testing::FakeRequest;
using base::testing::HttpFake;
using base::testing::TempDir;
using namespace std::chrono_literals;

// Just the signature is genuine, which is enough because the type is judged by the first bytes.
// The length 8 is explicit and the whole string is 15 bytes long.
const std::string kPNG = std::string("\x89PNG\r\n\x1a\n", 8) + "picture";

struct Got {
  int status;
  std::string body;
  api::Headers headers;
};

struct Forge {
  // Declared before the service so that the folder is removed after the service is destroyed.
  TempDir tmp;
  Service s;
  // Compared letter for letter, so a request in mixed case passes only if the service asks with
  // the canonical, lower-case key.
  std::vector<std::string> seen = {"github:github.com/octo", "gitlab:gitlab.example.com/a/b"};
  explicit Forge(int port) {
    s.Dir = tmp / "avatars";
    // Reads the member at each call, so a test may replace the list after construction. It also
    // holds this object's address, so a Forge must stay where it was built.
    s.Seen = [this](std::string_view k) {
      return std::find(seen.begin(), seen.end(), k) != seen.end();
    };
    // The host is ignored: a key that names github.com still goes to the fake, over plain http.
    s.Base = [port](std::string_view) { return "http://127.0.0.1:" + std::to_string(port); };
  }
  Got get(const std::string& forge, const std::string& method = "GET") {
    api::Request r;
    r.method = method;
    r.path = "/api/avatar";
    // The key holds a colon and slashes, so it is escaped to arrive as one query value.
    r.query = api::Query::Parse("forge=" + api::QueryEscape(forge));
    api::BufferedWriter w;
    EXPECT_TRUE(s.ServeHTTP(w, r));
    return {w.status(), w.body(), w.headers()};
  }
};

// Capitals in the input are accepted. A GitHub owner is a single path segment, while a GitLab path
// may have several, and github.com is refused as a GitLab host.
TEST(ParseKey, OnlyCanonicalKeys) {
  struct Case {
    std::string in;
    bool ok;
  } cases[] = {
      {"github:github.com/octo", true},       {"GitHub:GitHub.com/Octo", true},
      {"github:github.com/octo/repo", false}, {"gitlab:github.com/octo", false},
      {"github:github.com", false},           {"gitlab:gitlab.example.com/a/b", true},
      {"svn:github.com/octo", false},         {"github:github.com/-bad", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parseKey(c.in).has_value(), c.ok) << c.in;
}

TEST(Allowed, Hosts) {
  auto ok = allowed("github", "github.com", "https://github.com");
  EXPECT_TRUE(ok("https://github.com/octo.png"));
  EXPECT_TRUE(ok("https://avatars.githubusercontent.com/u/1"));
  EXPECT_TRUE(ok("https://secure.gravatar.com/avatar/x"));
  // The content host is accepted over https alone.
  EXPECT_FALSE(ok("http://avatars.githubusercontent.com/u/1"));
  EXPECT_FALSE(ok("https://evil.example/x"));
  // This host ends in the text "github.com", so the check has to match whole domain labels and not
  // a bare suffix.
  EXPECT_FALSE(ok("https://notgithub.com/x"));
  auto lab = allowed("gitlab", "gitlab.example.com:8443", "https://gitlab.example.com:8443");
  // The base carries port 8443 and this address has none: the same host passes all the same.
  EXPECT_TRUE(lab("https://gitlab.example.com/uploads/x.png"));
  // GitHub's content host is open to GitHub owners, not to a GitLab forge.
  EXPECT_FALSE(lab("https://avatars.githubusercontent.com/u/1"));
}

TEST(Avatar, SeenOwnersServedAndCached) {
  HttpFake fake([](const FakeRequest&) { return CannedAnswer(200, kPNG, "image/png"); });
  Forge f(fake.port());
  auto unseen = f.get("github:github.com/stranger");
  EXPECT_EQ(unseen.status, 404);
  // A refusal must not be stored by the browser, since the same owner may be seen a moment later.
  EXPECT_EQ(unseen.headers.get("cache-control"), "no-store");
  EXPECT_EQ(f.get("github:github.com/octo/repo").headers.get("cache-control"), "no-store");
  EXPECT_EQ(fake.count(), 0u) << "nothing fetched for an owner not seen";

  // Mixed case leads to the same owner: the fake is asked for "/octo.png", and the lower-case
  // request below is answered from the file this one wrote.
  auto got = f.get("GITHUB:github.com/Octo");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, kPNG);
  EXPECT_EQ(got.headers.get("content-type"), "image/png");
  EXPECT_EQ(got.headers.get("cache-control"), "private, max-age=86400");
  EXPECT_EQ(got.headers.get("x-content-type-options"), "nosniff");
  ASSERT_EQ(fake.count(), 1u);
  EXPECT_EQ(fake.requests()[0].target, "/octo.png?size=64");
  EXPECT_EQ(fake.requests()[0].header("user-agent"), "quorvel-terminal");
  EXPECT_EQ(f.get("github:github.com/octo").status, 200);
  EXPECT_EQ(fake.count(), 1u) << "a fresh cache file answers";

  auto post = f.get("github:github.com/octo", "POST");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.headers.get("allow"), "GET, HEAD");
  EXPECT_EQ(post.body, "method not allowed\n");
  auto head = f.get("github:github.com/octo", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers.get("content-type"), "image/png");
  EXPECT_EQ(f.get("github:github.com/stranger", "HEAD").status, 404);
  EXPECT_EQ(fake.count(), 1u);
}

TEST(Avatar, OldCacheAnswersWhileTheForgeFails) {
  HttpFake fake([](const FakeRequest&) { return CannedAnswer(500, "down"); });
  Forge f(fake.port());
  std::string path = f.s.file("github:github.com/octo");
  ASSERT_TRUE(base::make_dirs(f.tmp / "avatars", 0700));
  ASSERT_TRUE(base::write_file(path, kPNG, 0600));
  // Eight days is past the week for which a cached picture counts as fresh.
  time_t old = time(nullptr) - 8 * 86400;
  utimbuf t{old, old};
  ASSERT_EQ(::utime(path.c_str(), &t), 0);
  auto got = f.get("github:github.com/octo");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, kPNG);
  // One request shows that a refresh was tried before the old file was used.
  EXPECT_EQ(fake.count(), 1u);
}

TEST(Avatar, FailuresAreRememberedForAnHour) {
  struct Case {
    std::string name, answer;
  } cases[] = {
      {"html", CannedAnswer(200, "<html>not a picture</html>", "text/html")},
      {"too large", CannedAnswer(200, kPNG + std::string(1 << 20, 'x'), "image/png")},
  };
  for (const auto& c : cases) {
    HttpFake fake(c.answer);
    // A new service for each case, since remembered failures live in its memory and would answer
    // the next case.
    Forge f(fake.port());
    auto first = f.get("github:github.com/octo");
    EXPECT_EQ(first.status, 404) << c.name;
    // The browser may keep the failure for ten minutes, less than the hour the service remembers
    // it.
    EXPECT_EQ(first.headers.get("cache-control"), "private, max-age=600") << c.name;
    auto second = f.get("github:github.com/octo");
    EXPECT_EQ(second.status, 404) << c.name;
    EXPECT_EQ(fake.count(), 1u) << c.name << ": no new try within the hour";
  }
}

TEST(Avatar, RedirectsAreCheckedAtEveryHop) {
  int port = 0;
  HttpFake fake([&](const FakeRequest& r) -> std::optional<std::string> {
    auto redirect = [](std::string to) {
      return "HTTP/1.1 302 Found\r\nlocation: " + to +
             "\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
    };
    // The first address carries "?size=64", hence the prefix match; redirect targets have no query
    // and are compared whole.
    if (r.target.starts_with("/ok.png")) return redirect("/final.png");
    if (r.target == "/final.png") return CannedAnswer(200, kPNG, "image/png");
    if (r.target.starts_with("/away.png")) return redirect("https://evil.example/x.png");
    // The chain is /loop.png, /hop1, /hop2, /hop3. The answer of /hop2 is the third redirect, so
    // the fetch has to stop there after three requests.
    if (r.target.starts_with("/loop.png")) return redirect("/hop1");
    if (r.target == "/hop1") return redirect("/hop2");
    if (r.target == "/hop2") return redirect("/hop3");
    if (r.target == "/hop3") return CannedAnswer(200, kPNG, "image/png");
    return CannedAnswer(404, "no");
  });
  port = fake.port();
  Forge f(port);
  f.seen = {"github:github.com/ok", "github:github.com/away", "github:github.com/loop"};
  EXPECT_EQ(f.get("github:github.com/ok").status, 200);
  EXPECT_EQ(f.get("github:github.com/away").status, 404);
  EXPECT_EQ(f.get("github:github.com/loop").status, 404) << "a third redirect is not followed";
  // The last hop would have answered with a picture, so it must not even have been asked.
  for (const auto& r : fake.requests()) EXPECT_NE(r.target, "/hop3");
}

TEST(Avatar, SimultaneousRequestsShareOneDownload) {
  // The delay keeps the first download running while the second request arrives. If the second
  // thread starts very late, the cache file answers it and the count is still one.
  HttpFake fake(CannedAnswer(200, kPNG, "image/png"), 500ms);
  Forge f(fake.port());
  Got a, b;
  std::thread t1([&] { a = f.get("github:github.com/octo"); });
  std::thread t2([&] { b = f.get("github:github.com/octo"); });
  t1.join();
  t2.join();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(b.status, 200);
  EXPECT_EQ(fake.count(), 1u);
}

TEST(Avatar, GitLabGroupThenUser) {
  // Captured by reference because the answer needs the fake's own port, which is known only once
  // the fake exists; it is set before the first request.
  int port = 0;
  HttpFake fake([&](const FakeRequest& r) -> std::optional<std::string> {
    if (r.target == "/api/v4/groups/a%2Fb?with_projects=false")
      return CannedAnswer(200, R"({"avatar_url":null})", "application/json");
    // The group has no picture, so the first path segment, "a" of "a/b", is tried as a user name.
    if (r.target == "/api/v4/users?username=a")
      return CannedAnswer(
          200, R"([{"avatar_url":"http://127.0.0.1:)" + std::to_string(port) + R"(/u/a.png"}])",
          "application/json");
    if (r.target == "/u/a.png") return CannedAnswer(200, kPNG, "image/png");
    return CannedAnswer(404, "no");
  });
  port = fake.port();
  Forge f(port);
  auto got = f.get("gitlab:gitlab.example.com/a/b");
  EXPECT_EQ(got.status, 200);
  // Group lookup, user lookup and the picture itself.
  EXPECT_EQ(fake.count(), 3u);
}

}  // namespace
}  // namespace qv::avatar
