#include "qv/agent/handover.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace qv::agent {
namespace {

const std::string kToken = "0123456789abcdef0123456789abcdef";

api::Request request(std::string method, std::string remote,
                     std::vector<std::pair<std::string, std::string>> headers, std::string query) {
  api::Request r;
  r.method = std::move(method);
  r.path = "/api/handover";
  r.remote_addr = std::move(remote);
  for (auto& [k, v] : headers) r.headers.add(k, v);
  r.raw_query = query;
  r.query = api::Query::Parse(query);
  return r;
}

TEST(HandoverAllowed, OnlyTheOwnerOnLoopbackMayAsk) {
  const std::pair<std::string, std::string> token{"x-quorvel-token", kToken};
  struct Case {
    const char* name;
    std::string method, remote;
    std::vector<std::pair<std::string, std::string>> headers;
    int want;
    bool tunneled = false;
  } cases[] = {
      {"the owner on 127.0.0.1", "POST", "127.0.0.1:5000", {token}, 0},
      {"the owner on 127.3.4.5", "POST", "127.3.4.5:5000", {token}, 0},
      {"the owner on ::1", "POST", "[::1]:5000", {token}, 0},
      {"a GET", "GET", "127.0.0.1:5000", {token}, 405},
      {"a PUT", "PUT", "127.0.0.1:5000", {token}, 405},
      {"another machine", "POST", "192.168.1.9:5000", {token}, 403},
      {"a mapped address", "POST", "[::ffff:10.0.0.1]:5000", {token}, 403},
      {"an address without port", "POST", "127.0.0.1", {token}, 403},
      {"a host name", "POST", "localhost:5000", {token}, 403},
      {"cf-connecting-ip", "POST", "127.0.0.1:5000", {token, {"cf-connecting-ip", "1.2.3.4"}}, 403},
      {"cf-ray", "POST", "127.0.0.1:5000", {token, {"cf-ray", "abc"}}, 403},
      {"x-forwarded-for", "POST", "127.0.0.1:5000", {token, {"x-forwarded-for", "1.2.3.4"}}, 403},
      {"cf-access-jwt-assertion",
       "POST",
       "127.0.0.1:5000",
       {token, {"cf-access-jwt-assertion", "x.y.z"}},
       403},
      {"through the tunnel's listener", "POST", "127.0.0.1:5000", {token}, 403, true},
      {"no token", "POST", "127.0.0.1:5000", {}, 403},
      {"a short token", "POST", "127.0.0.1:5000", {{"x-quorvel-token", kToken.substr(1)}}, 403},
      {"a wrong token",
       "POST",
       "127.0.0.1:5000",
       {{"x-quorvel-token", std::string(kToken.size(), 'f')}},
       403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = request(c.method, c.remote, c.headers, "");
    r.tunneled = c.tunneled;
    EXPECT_EQ(handoverAllowed(r, kToken), c.want);
    api::BufferedWriter w;
    HandoverDoor door(kToken, {});
    door.set([] { return std::pair<HandoverInfo, std::function<void()>>{}; }, {});
    door.serve(w, r);
    if (c.want == 0) continue;
    EXPECT_EQ(w.status(), c.want);
    EXPECT_EQ(nlohmann::json::parse(w.body()).value("error", ""), "not allowed");
    EXPECT_FALSE(door.handingOver());
  }
  // A share without a token lets nobody take it over.
  EXPECT_EQ(handoverAllowed(request("POST", "127.0.0.1:1", {{"x-quorvel-token", ""}}, ""), ""),
            403);
}

struct Door {
  HandoverInfo info;
  int released = 0;
  int sharedFor = -1;
  uint64_t job = 42;
  HandoverDoor door{kToken, [this](int asker, int) {
                      sharedFor = asker;
                      return job;
                    }};
  Door() {
    info.pid = 1234;
    info.session = "main";
    info.mux = "tmux";
    info.tunnelPid = 555;
    info.url = "https://a-b.trycloudflare.com";
  }
  void open() {
    door.set(
        [this] {
          return std::pair<HandoverInfo, std::function<void()>>{info, [] {}};
        },
        [this](std::function<void()> f) {
          ++released;
          f();
        });
  }
  std::pair<int, nlohmann::json> post(const std::string& query) {
    api::BufferedWriter w;
    auto r = request("POST", "127.0.0.1:4000", {{"x-quorvel-token", kToken}}, query);
    door.serve(w, r);
    EXPECT_EQ(w.headers().get("cache-control"), w.status() == 200 ? "no-store" : "");
    return {w.status(), nlohmann::json::parse(w.body(), nullptr, false)};
  }
};

TEST(HandoverDoor, AnswersTheRecordOnceAndThenLetsGo) {
  Door d;
  auto [before, beforeBody] = d.post("pid=77");
  EXPECT_EQ(before, 409) << "nothing to hand over before the ending exists";
  EXPECT_EQ(beforeBody.value("error", ""), "not handing over");
  d.open();
  auto [status, body] = d.post("pid=" + std::to_string(::getpid()));
  ASSERT_EQ(status, 200);
  EXPECT_EQ(body, nlohmann::json::parse(R"({"pid":1234,"tunnelPid":555,
      "url":"https://a-b.trycloudflare.com","session":"main","mux":"tmux","tunnelJob":42})"));
  EXPECT_EQ(d.sharedFor, ::getpid());
  EXPECT_EQ(d.released, 1);
  EXPECT_TRUE(d.door.handingOver());
  auto [again, againBody] = d.post("pid=" + std::to_string(::getpid()));
  EXPECT_EQ(again, 409);
  EXPECT_EQ(againBody.value("error", ""), "not handing over");
  EXPECT_EQ(d.released, 1) << "a share answers at most one handover";
}

TEST(HandoverDoor, WithoutAGroupToPassTheTunnelIsNotOffered) {
  for (const char* query : {"", "pid=", "pid=12x", "pid=-3"}) {
    SCOPED_TRACE(query);
    Door d;
    d.job = 0;  // what the sharer answers for no process
    d.open();
    auto [status, body] = d.post(query);
    ASSERT_EQ(status, 200);
    EXPECT_FALSE(body.contains("tunnelPid")) << body;
    EXPECT_FALSE(body.contains("tunnelJob")) << body;
    EXPECT_EQ(body.value("url", ""), "https://a-b.trycloudflare.com");
    EXPECT_LE(d.sharedFor, 0) << "a missing or malformed pid is 0";
  }
}

}  // namespace
}  // namespace qv::agent
