#include "qv/ui/client.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/testing/http_fake.h"

namespace qv::ui {
namespace {

std::string answer(int status, const std::string& reason, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// A stand-in share: answers by route; every other route is a 404.
class Share {
 public:
  Share()
      : fake_([this](const base::testing::FakeRequest& r) -> std::optional<std::string> {
          std::lock_guard l(mu_);
          auto path = r.target.substr(0, r.target.find('?'));
          auto it = routes_.find(r.target);
          if (it == routes_.end()) it = routes_.find(path);
          if (it == routes_.end()) return answer(404, "Not Found", R"({"error":"not found"})");
          return it->second;
        }) {}
  void route(const std::string& target, std::string raw) {
    std::lock_guard l(mu_);
    routes_[target] = std::move(raw);
  }
  void ok(const std::string& target, const nlohmann::json& j) {
    route(target, answer(200, "OK", j.dump()));
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (auto& r : fake_.requests()) out.push_back(r.target);
    return out;
  }
  base::testing::HttpFake& fake() { return fake_; }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> routes_;
  base::testing::HttpFake fake_;
};

TEST(Client, ErrorsOfAFailingStatus) {
  struct {
    std::string raw, err;
    base::ErrorKind kind = base::ErrorKind::None;
  } cases[] = {
      {answer(500, "Internal Server Error", R"({"error":"the multiplexer is gone"})"),
       "the multiplexer is gone"},
      {answer(500, "Internal Server Error", ""), "500 Internal Server Error"},
      {answer(500, "Whatever", R"({"error":""})"), "500 Internal Server Error"},
      {answer(404, "Not Found", "not json"), "404 Not Found"},
      {answer(404, "Not Found",
              R"({"error":"not in a vault yet, migrate","reason":"not-migrated"})"),
       "not in a vault yet, migrate", base::ErrorKind::NotMigrated},
      {answer(404, "Not Found", R"({"error":"qv doc migrate","reason":"gone"})"), "qv doc migrate"},
  };
  for (const auto& c : cases) {
    Share s;
    s.route("/api/sessions", c.raw);
    Client client(s.fake().port(), "tok");
    Snap snap = client.fetch(nullptr, false);
    ASSERT_TRUE(snap.err);
    EXPECT_EQ(snap.err->text(), c.err);
    EXPECT_EQ(snap.err->kind(), c.kind) << c.err;
    EXPECT_TRUE(snap.sessions.empty());
    EXPECT_EQ(s.fake().requests()[0].header("x-quorvel-token"), "tok");
  }
}

TEST(Client, FetchReadsEveryRouteAndEscapesNames) {
  Share s;
  s.ok("/api/sessions", nlohmann::json::array({{{"name", "my work"}, {"windows", 1}}}));
  s.ok("/api/version", {{"hostname", "h"}, {"slug", "box1"}, {"os", {{"pretty", "Debian"}}}});
  s.ok("/api/windows?session=my+work",
       nlohmann::json::array({{{"index", 2}, {"id", "@4"}, {"repo", "o/r"}},
                              {{"index", 3}, {"id", "@5"}, {"repo", "o/r"}}}));
  s.ok("/api/panes?session=my+work",
       nlohmann::json::array({{{"window", 2}, {"windowId", "@4"}, {"id", "%7"}}}));
  s.ok("/api/agents", {{"panes", nlohmann::json::array({{{"id", "%7"}, {"window", nullptr}}})}});
  s.ok("/api/machines", nlohmann::json::array({{{"slug", "box2"}, {"online", true}}}));
  s.ok("/api/machines/agents", {{"machines", nlohmann::json::array({{{"slug", "box2"}}})}});
  s.ok("/api/actions?limit=10&pane=%257", {{"state", "ok"}, {"branch", "main"}});
  // /api/usage and /api/metrics answer 404: empty parts, no error.
  Client client(s.fake().port(), "tok");
  Snap snap = client.fetch(nullptr, true);
  EXPECT_FALSE(snap.err);
  EXPECT_EQ(snap.version.osPretty, "Debian");
  ASSERT_EQ(snap.windows["my work"].size(), 2u);
  ASSERT_EQ(snap.panes["my work"].size(), 1u);
  EXPECT_EQ(snap.agents.panes[0].window, 0);  // null read as 0
  EXPECT_TRUE(snap.usage.agents.empty());
  EXPECT_EQ(snap.machines.size(), 1u);
  EXPECT_EQ(snap.elsewhere.size(), 1u);
  // One CI request: the window without a matching pane gets none.
  ASSERT_EQ(snap.ci.size(), 1u);
  EXPECT_EQ(snap.ci.begin()->first, "my work|2");
  int actions = 0;
  for (auto& t : s.targets()) actions += t.starts_with("/api/actions");
  EXPECT_EQ(actions, 1);

  // Later fetches carry the machine lists; a failing extra fetch keeps them
  // while its CI table is rebuilt from what answered.
  s.route("/api/machines", answer(502, "Bad Gateway", ""));
  s.route("/api/machines/agents", answer(502, "Bad Gateway", ""));
  s.route("/api/actions?limit=10&pane=%257", answer(500, "Internal Server Error", ""));
  Snap plain = client.fetch(&snap, false);
  EXPECT_EQ(plain.machines.size(), 1u);
  EXPECT_EQ(plain.ci.size(), 1u);
  Snap extra = client.fetch(&plain, true);
  EXPECT_EQ(extra.machines.size(), 1u);
  EXPECT_EQ(extra.elsewhere.size(), 1u);
  EXPECT_TRUE(extra.ci.empty());
}

TEST(Client, CiAnswerNotOkIsLeftOut) {
  Share s;
  s.ok("/api/sessions", nlohmann::json::array({{{"name", "s"}}}));
  s.ok("/api/windows?session=s",
       nlohmann::json::array({{{"index", 0}, {"id", "@1"}, {"repo", "x"}}}));
  s.ok("/api/panes?session=s", nlohmann::json::array({{{"window", 0}, {"id", "%1"}}}));
  s.ok("/api/actions?limit=10&pane=%251", {{"state", "no-repo"}});
  Client client(s.fake().port(), "t");
  EXPECT_TRUE(client.fetch(nullptr, true).ci.empty());
}

TEST(Client, AnswersAreCutAtEightMebibytes) {
  Share s;
  std::string big = "[" + std::string(9u << 20, ' ') + "]";
  s.ok("/api/sessions", nlohmann::json::array());
  s.route("/api/agents", answer(200, "OK", big));
  s.route("/api/docs/vault/file/big.md", answer(200, "OK", std::string(9u << 20, 'a')));
  Client client(s.fake().port(), "t");
  nlohmann::json j;
  auto st = client.request("GET", "/api/agents", nullptr, &j);
  EXPECT_FALSE(st);  // cut, so not JSON
  std::string raw;
  ASSERT_TRUE(client.request("GET", "/api/docs/vault/file/big.md", nullptr, nullptr, &raw));
  EXPECT_EQ(raw.size(), kAnswerCap);
}

TEST(Client, BodiesGoAsJson) {
  Share s;
  s.route("/api/sessions",
          answer(400, "Bad Request", R"({"error":"name must match [A-Za-z0-9_-]{1,64}"})"));
  Client client(s.fake().port(), "t");
  nlohmann::json body = {{"name", " x"}};
  auto st = client.request("POST", "/api/sessions", &body);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "name must match [A-Za-z0-9_-]{1,64}");
  auto r = s.fake().requests().back();
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(r.body), body);
}

TEST(Client, NoShareIsATransportError) {
  Client client(1, "t");  // nothing listens on port 1
  Snap snap = client.fetch(nullptr, false);
  ASSERT_TRUE(snap.err);
  EXPECT_FALSE(snap.err->text().empty());
}

}  // namespace
}  // namespace qv::ui
