#include "qv/cli/client.h"

#include <gtest/gtest.h>

#include "base/testing/http_fake.h"

namespace {

// A stand-in share: answers with a canned answer and keeps the request.
class Share {
 public:
  explicit Share(std::string answer) : fake_(std::move(answer)) {
    record_.port = fake_.port();
    record_.token = "feedface";
  }
  const qv::state::Agent& record() const { return record_; }
  std::string request() const { return fake_.request(); }

 private:
  base::testing::HttpFake fake_;
  qv::state::Agent record_;
};

std::string answer(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(Api, StatusAndBodyDecideTheAnswer) {
  struct Case {
    const char* name;
    std::string answer;
    bool fill;
    bool want;
    nlohmann::json filled;
  } cases[] = {
      {"204 without a value", answer(204, ""), false, true, nullptr},
      {"200 with JSON",
       answer(200, "{\"version\":\"0.4.0\"}\n"),
       true,
       true,
       {{"version", "0.4.0"}}},
      {"empty 200 body with a value", answer(200, ""), true, false, nullptr},
      {"not JSON", answer(200, "<html>"), true, false, nullptr},
      {"404 error object",
       answer(404, "{\"error\":\"no such session\"}\n"),
       true,
       false,
       {{"error", "no such session"}}},
      {"500 without a value", answer(500, "boom"), false, false, nullptr},
  };
  for (auto& c : cases) {
    Share s(c.answer);
    nlohmann::json out;
    EXPECT_EQ(qv::cli::api(s.record(), "GET", "/api/version?x=1", c.fill ? &out : nullptr), c.want)
        << c.name;
    EXPECT_EQ(out, c.filled) << c.name;
    EXPECT_EQ(s.request().rfind("GET /api/version?x=1 HTTP/1.1\r\n", 0), 0u) << c.name;
    EXPECT_NE(s.request().find("\r\nx-quorvel-token: feedface\r\n"), std::string::npos) << c.name;
  }
}

TEST(Api, NoShareIsNo) {
  qv::state::Agent gone;
  gone.port = 1;  // nothing listens there for an unprivileged test
  EXPECT_FALSE(qv::cli::api(gone, "GET", "/api/version"));
  auto r = qv::cli::apiJSON(gone, "POST", "/api/x");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.answered);
}

TEST(ApiJSON, OkAndAnswered) {
  struct Case {
    const char* name;
    std::string answer;
    bool ok, answered;
    nlohmann::json filled;
  } cases[] = {
      {"200", answer(200, "{\"ok\":true}"), true, true, {{"ok", true}}},
      {"404: an older share", answer(404, "{\"error\":\"x\"}"), false, false, nullptr},
      {"500 not JSON", answer(500, "oops"), false, true, nullptr},
      {"400 refused",
       answer(400, "{\"error\":\"bad relay\"}"),
       false,
       true,
       {{"error", "bad relay"}}},
  };
  for (auto& c : cases) {
    Share s(c.answer);
    nlohmann::json body = {{"server", "https://relay.example"}};
    nlohmann::json out;
    auto r = qv::cli::apiJSON(s.record(), "PUT", "/api/relay", &body, &out);
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.answered, c.answered) << c.name;
    EXPECT_EQ(out, c.filled) << c.name;
    const auto& q = s.request();
    EXPECT_EQ(q.rfind("PUT /api/relay HTTP/1.1\r\n", 0), 0u) << c.name;
    EXPECT_NE(q.find("\r\ncontent-type: application/json\r\n"), std::string::npos) << c.name;
    EXPECT_TRUE(q.ends_with("\r\n\r\n{\"server\":\"https://relay.example\"}\n")) << c.name;
  }
  // Without a body: empty, still marked as JSON.
  Share s(answer(200, ""));
  auto r = qv::cli::apiJSON(s.record(), "POST", "/api/x");
  EXPECT_TRUE(r.ok);
  EXPECT_NE(s.request().find("\r\ncontent-type: application/json\r\n"), std::string::npos);
  EXPECT_TRUE(s.request().ends_with("\r\nContent-Length: 0\r\n\r\n"));
}

}  // namespace
