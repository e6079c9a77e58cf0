#include "qv/account/transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "base/testing/http_fake.h"

namespace qv::account {
namespace {

TEST(Send, AContextThatIsOverSaysWhetherItTimedOutOrWasCalledOff) {
  base::http::Request request;
  request.url = "https://control.invalid/api/machines";

  auto late = Send(request, base::Context::WithTimeout(std::chrono::milliseconds(-1)));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "timed out");
  EXPECT_TRUE(late.error().is(base::ErrorKind::TimedOut));

  base::Context off = base::Context::WithTimeout(std::chrono::seconds(10));
  off.cancelled = std::make_shared<std::atomic<bool>>(true);
  auto called = Send(request, off);
  ASSERT_FALSE(called);
  EXPECT_EQ(called.error().text(), "cancelled");
  EXPECT_TRUE(called.error().is(base::ErrorKind::Cancelled));
}

// The client's own failures, against a server on this machine.
TEST(Send, AnAnswerOverItsLimitIsTooLargeAndACalledOffOneCancelled) {
  base::testing::HttpFake server("HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\n" +
                                 std::string(100, 'x'));
  base::http::Request request;
  request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  request.no_proxy = true;
  const base::Context ctx = base::Context::WithTimeout(std::chrono::seconds(20));

  auto whole = Send(request, ctx);
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(whole->body.size(), 100u);

  request.max_body = 10;
  auto large = Send(request, ctx);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().text(), "the answer is larger than 10 bytes");
  EXPECT_TRUE(large.error().is(base::ErrorKind::TooLarge));

  // Called off while under way: the client's own check, not Send's.
  request.max_body = 64 << 20;
  request.cancelled = std::make_shared<std::atomic<bool>>(true);
  auto called = base::http::fetch(request);
  ASSERT_FALSE(called);
  EXPECT_EQ(called.error().text(), "cancelled");
  EXPECT_TRUE(called.error().is(base::ErrorKind::Cancelled));
}

}  // namespace
}  // namespace qv::account
