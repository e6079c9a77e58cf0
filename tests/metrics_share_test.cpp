// The share's machine metrics on a real share with a private tmux server:
// /api/metrics, its stream as server-sent events and as a websocket.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/net/websocket_client.h"
#include "base/testing/eventually.h"
#include "tests/agents_api.h"
#include "tests/event_stream.h"
#include "tests/share_fixture.h"

namespace {

using base::testing::eventually;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kToken = "metrics-test-token";

class Metrics : public ::testing::Test {
 protected:
  qv::testing::ShareProcess share{{"--port", "0", "--mux", "tmux", "--session", "main"},
                                  {std::string("QUORVEL_TOKEN=") + kToken}};

  base::HttpAnswer call(const std::string& method, const std::string& target) {
    return qv::testing::callShare(share.port, method, target, "", {{"x-quorvel-token", kToken}},
                                  10s);
  }
  json snapshot() { return qv::testing::jsonOf(call("GET", "/api/metrics")); }
  // The newest sample, or null.
  json latest() {
    json s = snapshot();
    if (!s.contains("samples") || s["samples"].empty()) return nullptr;
    return s["samples"].back();
  }
};

TEST_F(Metrics, SamplesCountTheShareTtydAndTmuxAndAPaneThatBurns) {
  ASSERT_GT(share.port, 0);
  // A few periods: the first sample comes at once, then one every 5 s.
  ASSERT_TRUE(eventually([&] { return snapshot().value("seq", 0) >= 2; }, 30s)) << snapshot();
  json s = snapshot();
  EXPECT_EQ(s["v"], 1);
  EXPECT_EQ(s["every"], 5000);
  EXPECT_EQ(s["window"], 600000);
  EXPECT_EQ(s["machine"]["os"], "linux");
  EXPECT_EQ(s["machine"]["cpus"], ::sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_GT(s["machine"]["memTotal"].get<int64_t>(), 0);
  json last = s["samples"].back();
  // The share, its terminal server and the tmux server (not descended)...
  EXPECT_GE(last["qvSelfProcs"].get<int>(), 3) << last;
  // ...and, under the tmux server, at least the session's shell.
  EXPECT_GT(last["qvProcs"].get<int>(), last["qvSelfProcs"].get<int>()) << last;
  EXPECT_GT(last["qvRss"].get<int64_t>(), last["qvSelfRss"].get<int64_t>()) << last;
  EXPECT_TRUE(last["cpu"].is_number()) << last;
  EXPECT_TRUE(last["load1"].is_number()) << last;
  EXPECT_TRUE(last["memUsed"].is_number()) << last;
  EXPECT_TRUE(last["qvCpu"].is_number()) << last;
  for (size_t i = 1; i < s["samples"].size(); ++i)
    EXPECT_GT(s["samples"][i]["at"], s["samples"][i - 1]["at"]);

  // A pane that keeps one processor busy: the tree's share rises, the
  // share's own does not.
  share.tmux({"send-keys", "-t", "=main:", "-l", "--", "while :; do :; done"});
  share.tmux({"send-keys", "-t", "=main:", "Enter"});
  const double one = 100.0 / double(::sysconf(_SC_NPROCESSORS_ONLN));
  json hot;
  EXPECT_TRUE(eventually(
      [&] {
        hot = latest();
        return hot.is_object() && hot["qvCpu"].is_number() && hot["qvCpu"] >= one * 0.6;
      },
      30s, 500ms))
      << hot;
  EXPECT_LT(hot["qvSelfCpu"].get<double>(), one * 0.5) << hot;
  share.tmux({"send-keys", "-t", "=main:", "C-c", ""});
}

TEST_F(Metrics, StreamsGiveTheSnapshotThenTheNextSample) {
  ASSERT_GT(share.port, 0);
  // Server-sent events.
  qv::testing::EventStream sse(share.port, kToken, "/api/metrics/stream");
  ASSERT_TRUE(eventually([&] { return sse.events().size() >= 2; }, 20s));
  auto events = sse.events();
  EXPECT_EQ(events[0].name, "snapshot");
  EXPECT_EQ(events[0].id, events[0].data["seq"].get<int64_t>());
  EXPECT_EQ(events[1].name, "sample");
  EXPECT_EQ(events[1].id, events[0].id + 1);
  EXPECT_TRUE(events[1].data.contains("qvProcs"));

  // A websocket: messages {event, id, data}.
  base::net::WebSocketClient ws;
  base::net::WebSocket::DialOptions how;
  how.port = share.port;
  how.target = "/api/metrics/stream";
  how.headers = {{"x-quorvel-token", kToken}};
  ASSERT_EQ(ws.Open(how), 101) << ws.error();
  auto first = ws.Next(10s);
  ASSERT_TRUE(first);
  json a = json::parse(first->data);
  EXPECT_EQ(a["event"], "snapshot");
  EXPECT_EQ(a["id"], a["data"]["seq"]);
  auto second = ws.Next(15s);
  ASSERT_TRUE(second);
  json b = json::parse(second->data);
  EXPECT_EQ(b["event"], "sample");
  EXPECT_EQ(b["id"].get<int64_t>(), a["id"].get<int64_t>() + 1);
  ws.Close();
}

TEST_F(Metrics, WrongMethodsAndTheVersion) {
  ASSERT_GT(share.port, 0);
  for (auto [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"POST", "/api/metrics"},
                                                        {"DELETE", "/api/metrics"},
                                                        {"POST", "/api/metrics/stream"},
                                                        {"PUT", "/api/metrics/stream"}}) {
    auto a = call(method, path);
    EXPECT_EQ(a.status, 405) << method << " " << path;
    EXPECT_EQ(json::parse(a.body, nullptr, false), (json{{"error", "method not allowed"}}))
        << a.body;
  }
  EXPECT_EQ(qv::testing::jsonOf(call("GET", "/api/version"))["metrics"], 1);
}

}  // namespace
