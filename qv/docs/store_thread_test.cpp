#include "qv/docs/store_thread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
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
  int taken = 0, failures = 0;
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
        .sweep = [] {},
    });
  }
  void change(const std::string& b) {
    std::lock_guard lock(mu);
    bytes = b;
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

}  // namespace
}  // namespace qv::docs
