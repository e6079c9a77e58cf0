#include "base/fd_pass.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

// A descriptor sent to an inbox is the same open file on the other side.
TEST(FdPass, TheInboxTakesTheDescriptorSent) {
  auto inbox = FdInbox::Open();
  ASSERT_TRUE(inbox) << inbox.error().text();
  EXPECT_TRUE(IsInboxName(inbox->name()));
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  Fd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  std::thread sender([&] { EXPECT_TRUE(SendFd(inbox->name(), write_end.get())); });
  auto got = inbox->take(5s);
  sender.join();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_NE(got->get(), write_end.get());
  write_end = Fd();
  ASSERT_EQ(::write(got->get(), "x", 1), 1);
  char c = 0;
  EXPECT_EQ(::read(read_end.get(), &c, 1), 1);
  EXPECT_EQ(c, 'x');
}

TEST(FdPass, NothingComesToAnInboxNotNamedOrNotThere) {
  auto inbox = FdInbox::Open();
  ASSERT_TRUE(inbox);
  EXPECT_FALSE(inbox->take(50ms));
  for (const std::string& name :
       {std::string(), std::string("../x"), std::string(32, 'A'), std::string(31, 'a')})
    EXPECT_FALSE(SendFd(name, 0)) << name;
  EXPECT_FALSE(SendFd(std::string(32, '0'), 0)) << "no such inbox";
}

}  // namespace
}  // namespace base
