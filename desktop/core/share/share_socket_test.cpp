// The share's websocket client against a loopback server: a refused upgrade
// is its HTTP status, an upgrade never answered is "timed out" (never a
// status), a credential that cannot be a header goes nowhere, and a stop
// ends a connect under way at once.
#include "desktop/core/share/share_socket.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "desktop/core/net/net_runtime.h"
#include "tests/fakes/fake_http.h"

namespace desktop::core {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using Dialled = base::Result<base::net::WebSocket>;

ShareClient client_at(int port, std::string token = "secret") {
  ShareClient c;
  c.auth = {ShareAuth::Kind::Token, std::move(token)};
  c.base = *parse_url("http://127.0.0.1:" + std::to_string(port));
  return c;
}

// The dial on a strand of the runtime, as the terminal's task runs it.
std::future<Dialled> start(ShareClient client, std::string path, ShareSocketOptions options) {
  return asio::co_spawn(
      asio::make_strand(net_runtime().executor()),
      [=]() -> asio::awaitable<Dialled> {
        auto op = dial_share_socket(client, path, {}, options);
        co_return co_await std::move(op);
      },
      asio::use_future);
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(ShareSocket, RefusalsTimeLimitsCredentialsAndStops) {
  qvtest::FakeHttpServer share([](const qvtest::Recorded& r) {
    return qvtest::Answer::empty(r.path == "/refused" ? 404 : 503);
  });
  share.slow("GET", "/held", 4s);

  Dialled refused = start(client_at(share.port()), "/refused", {}).get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(http_status_of(refused.error()), 404);
  auto asked = share.requests("GET", "/refused");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].header("x-quorvel-token"), "secret");

  ShareSocketOptions quick;
  quick.connect = 300ms;
  Dialled held = start(client_at(share.port()), "/held", quick).get();
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().text(), "timed out");
  EXPECT_FALSE(http_status_of(held.error())) << "no answer came, so no status";

  Dialled bad = start(client_at(share.port(), "a\nb"), "/refused", {}).get();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid header value");
  EXPECT_EQ(share.requests("GET", "/refused").size(), 1u) << "nothing was sent";

  // A stop while the upgrade waits ends the dial long before the share answers.
  ShareSocketOptions stoppable;
  stoppable.stop = std::make_shared<base::net::DialStop>();
  auto dialling = start(client_at(share.port()), "/held", stoppable);
  ASSERT_TRUE(eventually([&] { return share.requests("GET", "/held").size() == 2; }));
  stoppable.stop->stop();
  ASSERT_EQ(dialling.wait_for(2s), std::future_status::ready);
  Dialled stopped = dialling.get();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text(), "stopped");

  // A stop that came first keeps the dial from connecting at all.
  Dialled again = start(client_at(share.port()), "/held", stoppable).get();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "stopped");
  EXPECT_EQ(share.requests("GET", "/held").size(), 2u);
}

}  // namespace
}  // namespace desktop::core
