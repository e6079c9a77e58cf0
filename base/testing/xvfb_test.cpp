#include "base/testing/xvfb.h"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "base/fs.h"

namespace base::testing {
namespace {

// Servers started at once from one process begin their search at the same
// number: each still ends up with a display of its own, held by its own
// server, not one that lost the number and is on its way out.
TEST(Xvfb, ServersStartedAtOnceEachHoldTheirOwnDisplay) {
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
  constexpr int kServers = 4;
  std::vector<std::unique_ptr<Xvfb>> servers(kServers);
  // A server ends with the thread that started it: each thread keeps its
  // own until the checks are done.
  std::latch started(kServers), checked(1);
  std::vector<std::jthread> starts;
  for (auto& s : servers)
    starts.emplace_back([&] {
      s = std::make_unique<Xvfb>("64x64x24");
      started.count_down();
      checked.wait();
      s.reset();
    });
  started.wait();
  std::set<std::string> displays;
  for (const auto& s : servers) {
    EXPECT_FALSE(s->display().empty());
    displays.insert(s->display());
    // The display answers: its server is not one on its way out.
    EXPECT_TRUE(s->xdotool({"getdisplaygeometry"})) << s->display();
  }
  EXPECT_EQ(displays.size(), static_cast<size_t>(kServers));
  checked.count_down();
}

}  // namespace
}  // namespace base::testing
