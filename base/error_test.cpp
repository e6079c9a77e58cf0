#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace base {
namespace {

Result<int> parse_port(const std::string& s) {
  if (s.empty()) return fail("empty port");
  return std::stoi(s);
}

TEST(Error, ChainRendersOuterToInner) {
  Error inner("no such window");
  Error mid = inner.wrap("closing 3");
  Error outer = mid.wrap("tmux kill-window on main failed");
  EXPECT_EQ(outer.text(), "tmux kill-window on main failed: closing 3: no such window");
  EXPECT_EQ(outer.message(), "tmux kill-window on main failed");
  EXPECT_EQ(outer.root(), "no such window");
  EXPECT_TRUE(outer.is("no such window"));
  EXPECT_FALSE(outer.is("closing 3"));
}

TEST(Error, AKindIsItsOwnOrWhatItWrapsAndLeavesTheTextAlone) {
  Error plain("no such window");
  EXPECT_EQ(plain.kind(), ErrorKind::None);
  Error late(ErrorKind::TimedOut, "timed out waiting for x.lock");
  EXPECT_EQ(late.text(), "timed out waiting for x.lock");
  EXPECT_TRUE(late.is(ErrorKind::TimedOut));
  EXPECT_FALSE(late.is(ErrorKind::Cancelled));
  Error wrapped = late.wrap("reading the account");
  EXPECT_EQ(wrapped.text(), "reading the account: timed out waiting for x.lock");
  EXPECT_TRUE(wrapped.is(ErrorKind::TimedOut));
  EXPECT_TRUE(Error(ErrorKind::NotFound, "no snapshot").is(ErrorKind::NotFound));
  auto failed = fail(ErrorKind::TooLarge, "the answer is larger than 9 bytes");
  EXPECT_TRUE(failed.error().is(ErrorKind::TooLarge));
  EXPECT_EQ(failed.error().text(), "the answer is larger than 9 bytes");
}

TEST(Error, AnAnswersStatusIsDataOfItsOwnLevel) {
  EXPECT_EQ(Error("HTTP 404").http_status(), 0) << "a sentence alone carries no status";
  Error refused = Error("HTTP 404").with_http_status(404);
  EXPECT_EQ(refused.http_status(), 404);
  EXPECT_EQ(refused.text(), "HTTP 404");
  Error wrapped = refused.wrap("reading windows");
  EXPECT_EQ(wrapped.http_status(), 0);
  ASSERT_NE(wrapped.cause(), nullptr);
  EXPECT_EQ(wrapped.cause()->http_status(), 404);
  EXPECT_EQ(wrapped.text(), "reading windows: HTTP 404");
}

TEST(Error, ResultCarriesValueOrError) {
  auto ok = parse_port("7681");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 7681);
  auto bad = parse_port("");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "empty port");
}

TEST(Error, SystemErrorsCarryTheSystemText) {
  EXPECT_EQ(sys_error(ENOENT, "open x").text(), "open x: No such file or directory");
}

}  // namespace
}  // namespace base
