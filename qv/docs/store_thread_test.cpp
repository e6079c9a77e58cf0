#include "qv/docs/store_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::docs {
namespace {

// The jobs of a store on an index held here: `latest` numbers its bytes
// under the lock, as the store does, `write` keeps what it was given, and a
// write can be held until the test lets it go or made to fail.
struct Held {
  std::mutex mu;
  std::condition_variable cv;
  std::string bytes = "v0";  // the index in memory, under mu
  std::vector<std::string> written;
  uint64_t numbered = 0;
  int taken = 0, failures = 0, sweeps = 0;
  bool hold = false, holding = false;
  std::unique_ptr<StoreThread> thread;

  Held() {
    thread = std::make_unique<StoreThread>(StoreThread::Jobs{
        .latest = [this]() -> std::optional<StoreThread::Numbered> {
          std::lock_guard lock(mu);
          ++taken;
          return StoreThread::Numbered{++numbered, bytes};
        },
        .write = [this](std::string_view b) -> base::Status {
          std::unique_lock lock(mu);
          holding = true;
          cv.notify_all();
          cv.wait(lock, [&] { return !hold; });
          holding = false;
          if (failures > 0) {
            --failures;
            return base::fail(std::string("no room"));
          }
          written.emplace_back(b);
          return {};
        },
        .sweep =
            [this] {
              std::lock_guard lock(mu);
              ++sweeps;
            },
    });
  }
  void change(const std::string& b) {
    std::lock_guard lock(mu);
    bytes = b;
  }
  // Whether `what` came true within a few seconds.
  bool soon(const std::function<bool()>& what) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mu);
        if (what()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST(StoreThread, WritesTheLatestBytesOnceForABurstAndNeverOlderOverNewer) {
  Held h;
  h.hold = true;
  h.thread->indexDue();
  {
    std::unique_lock lock(h.mu);
    h.cv.wait(lock, [&] { return h.holding; });
  }
  // While the first write is on its way, ten more changes: one more write,
  // of the last bytes.
  for (int i = 1; i <= 10; ++i) {
    h.change("v" + std::to_string(i));
    h.thread->indexDue();
  }
  {
    std::lock_guard lock(h.mu);
    h.hold = false;
  }
  h.cv.notify_all();
  h.thread->flush();
  EXPECT_EQ(h.written, (std::vector<std::string>{"v0", "v10"}));
  EXPECT_EQ(h.taken, 2);
  // Bytes numbered before the last written ones are not written.
  uint64_t early, late;
  {
    std::lock_guard lock(h.mu);
    early = ++h.numbered;
    late = ++h.numbered;
  }
  ASSERT_TRUE(h.thread->write({late, "late"}));
  ASSERT_TRUE(h.thread->write({early, "early"}));
  EXPECT_EQ(h.written.back(), "late");
  EXPECT_EQ(h.written.size(), 3u);
}

TEST(StoreThread, AStopWritesWhatIsDueAndTriesAFailedWriteOnceMore) {
  {
    Held h;
    h.change("due");
    h.thread->indexDue();
    auto& written = h.written;
    h.thread.reset();
    EXPECT_EQ(written, (std::vector<std::string>{"due"}));
  }
  {
    Held h;
    h.failures = 1;
    h.change("retried");
    h.thread->indexDue();
    h.thread->flush();
    EXPECT_TRUE(h.written.empty());
    h.thread.reset();
    EXPECT_EQ(h.written, (std::vector<std::string>{"retried"}));
  }
  // Nothing asked: no thread, nothing written.
  Held idle;
  idle.thread->flush();
  idle.thread.reset();
  EXPECT_EQ(idle.taken, 0);
}

// The sweep reads every folder, which holds up the creates written into
// them meanwhile: it waits for the asks to pause, runs at once for a flush,
// and a stop does not wait for it.
TEST(StoreThread, TheSweepWaitsForTheCreatesToPause) {
  Held h;
  h.thread->indexDue();
  h.thread->sweepDue();
  // The index is written at once; well within the pause the sweep waits
  // for (a second), it has not run.
  ASSERT_TRUE(h.soon([&] { return h.written.size() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard lock(h.mu);
    EXPECT_EQ(h.sweeps, 0);
  }
  EXPECT_TRUE(h.soon([&] { return h.sweeps == 1; }));
  h.thread->sweepDue();
  h.thread->flush();
  EXPECT_EQ(h.sweeps, 2);
  h.thread->sweepDue();
  h.thread.reset();
  EXPECT_EQ(h.sweeps, 2);
}

}  // namespace
}  // namespace qv::docs
