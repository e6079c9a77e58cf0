// The network runtime and its spawn helper: one runtime with two "qv-net"
// threads however many first spawns race, outcomes on the UI thread, a
// throwing body giving a cancelled handoff, released receivers, order, and
// an exit while a worker is still inside OpenSSL.
#include "desktop/core/net/spawn.h"

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <fstream>

#include "base/http/curl_loader.h"
#include "desktop/core/net/status.h"
#include "desktop/core/net/testing.h"

namespace desktop::core {
namespace {

using namespace std::chrono_literals;
using testing::outcome;
using testing::QueueThread;

// Counts this process's threads by listing /proc/self/task, which has one directory per thread,
// and comparing the first line of each `comm` file with the whole name.
int threads_named(const std::string& name) {
  int n = 0;
  DIR* d = ::opendir("/proc/self/task");
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++n;
  }
  ::closedir(d);
  return n;
}

// Polls `ok` every 5 ms. The clock is read only after a failed check, so `ok` runs at least once,
// and a condition that already holds succeeds whatever the limit.
template <class F>
bool eventually(F ok, std::chrono::milliseconds limit = 5000ms) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!ok()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(SpawnHelper, RacingFirstSpawnsMakeOneRuntimeWithTwoThreads) {
  // Run alone (as ctest runs each case), these are the process's first spawns.
  QueueThread ui;
  std::vector<std::thread> callers;
  // Optional because a Receiver has no default constructor. Each thread fills only its own slot,
  // and the slots are read after the joins, so they need no lock.
  std::vector<std::optional<Receiver<int>>> receivers(8);
  std::atomic<bool> go{false};
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      receivers[i] =
          spawn_on_net_runtime([i]() -> boost::asio::awaitable<int> { co_return i * 10; });
    });
  }
  // The callers spin on `go` until all eight exist, which brings their first spawns as close
  // together as possible.
  go = true;
  for (auto& t : callers) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(outcome(ui, std::move(*receivers[i])), i * 10);
  EXPECT_EQ(threads_named("qv-net"), 2);
  EXPECT_EQ(&net_runtime(), &net_runtime());
}

// The body throws after a suspension, so the fault rises on a worker and not in the spawning call.
// Unwinding the task releases its Sender without a value, which the receiver sees as none. The
// second spawn and the thread count show that the fault cost no worker.
TEST(SpawnHelper, AThrowingBodyIsCancelledAndTheNextSpawnRuns) {
  QueueThread ui;
  auto failed = outcome(ui, spawn_on_net_runtime([]() -> boost::asio::awaitable<int> {
                          co_await sleep_for(1ms);
                          throw std::runtime_error("a fault");
                        }));
  EXPECT_FALSE(failed);
  auto next = outcome(
      ui, spawn_on_net_runtime([]() -> boost::asio::awaitable<std::string> { co_return "next"; }));
  EXPECT_EQ(next, "next");
  EXPECT_EQ(threads_named("qv-net"), 2);
}

TEST(SpawnHelper, AReleasedReceiverDoesNotStopItsBody) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  // Reports the death of the value itself, not of the husks left by moves: the move constructor
  // empties the source's pointer, so only the object that holds it at the end sets the flag.
  struct Value {
    std::shared_ptr<std::atomic<bool>> dropped;
    ~Value() {
      if (dropped) *dropped = true;
    }
    Value(std::shared_ptr<std::atomic<bool>> d) : dropped(std::move(d)) {}
    Value(Value&& o) noexcept : dropped(std::move(o.dropped)) {}
  };
  {
    // `rx` is released at the end of this block, normally while the body still sleeps. The task
    // then finds the receiver gone when it offers its value.
    auto rx = spawn_on_net_runtime([done, dropped]() -> boost::asio::awaitable<Value> {
      co_await sleep_for(50ms);
      *done = true;
      co_return Value(dropped);
    });
  }
  EXPECT_TRUE(eventually([&] { return done->load(); }));
  EXPECT_TRUE(eventually([&] { return dropped->load(); }))
      << "the value is dropped inside the task";
}

TEST(SpawnHelper, OutcomesComeInTheOrderTheyAreReady) {
  QueueThread ui;
  std::mutex mu;
  std::vector<std::string> order;
  auto record = [&](std::optional<std::string> v) {
    std::lock_guard lock(mu);
    order.push_back(*v);
  };
  auto slow = spawn_on_net_runtime([]() -> boost::asio::awaitable<std::string> {
    co_await sleep_for(200ms);
    co_return "A";
  });
  auto quick = spawn_on_net_runtime([]() -> boost::asio::awaitable<std::string> { co_return "B"; });
  // The slow task is delivered first on purpose. Its callback waits in its cell for about 200 ms
  // while "B" is posted, so the expected order follows readiness and not the order of these calls.
  std::move(slow).deliver(ui, record);
  std::move(quick).deliver(ui, record);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return order.size() == 2;
  }));
  EXPECT_EQ(order, (std::vector<std::string>{"B", "A"}));
}

TEST(SpawnHelper, AValueAlreadyStoredIsHandedOverAtOnce) {
  QueueThread ui;
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto rx = spawn_on_net_runtime([ran]() -> boost::asio::awaitable<int> {
    *ran = true;
    co_return 7;
  });
  ASSERT_TRUE(eventually([&] { return ran->load(); }));
  // `ran` is set before the body returns, so seeing it does not prove that the value is in the
  // cell. The pause gives the worker time to store it, so that the delivery below finds a
  // completed cell.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(outcome(ui, std::move(rx), 5s), 7);
}

TEST(SpawnHelper, AMissingValueIsStopped) {
  QueueThread ui;
  auto failed = outcome(ui, spawn_on_net_runtime([]() -> boost::asio::awaitable<base::Result<int>> {
                          throw std::logic_error("a fault");
                          // Never reached, but a `co_return` is what makes this lambda a
                          // coroutine. Without it the throw would come from the plain call of the
                          // body, not from awaiting it.
                          co_return 1;
                        }));
  // A none becomes the error "stopped", while a Result that did arrive passes through unchanged,
  // as the next line shows with 3.
  EXPECT_EQ(or_stopped(failed).error().text(), "stopped");
  EXPECT_EQ(or_stopped(std::optional<base::Result<int>>(base::Result<int>(3))).value(), 3);
}

TEST(SpawnHelper, StatusLinesReachTheWindowInOrderUntilTheTaskEnds) {
  QueueThread ui;
  std::mutex mu;
  std::vector<std::string> seen;
  {
    auto [sender, receiver] = status_channel();
    // Nobody listens yet, so this line waits in the queue; `listen` must post it ahead of the
    // lines the task sends.
    sender.send("before listening");
    receiver.listen(
        ui,
        [&](std::string line) {
          std::lock_guard lock(mu);
          seen.push_back(line);
        },
        [&] {
          std::lock_guard lock(mu);
          seen.push_back("closed");
        });
    // The sender moves into the body, which lives in the task's frame. The end of the task
    // therefore destroys it, and that closes the queue.
    auto task =
        spawn_on_net_runtime([s = std::move(sender)]() mutable -> boost::asio::awaitable<int> {
          for (int i = 0; i < 3; ++i) s.send("line " + std::to_string(i));
          co_return 0;
        });
    EXPECT_EQ(outcome(ui, std::move(task)), 0);
    // The outcome is posted before the task's frame, and the sender in it, is destroyed, so
    // "closed" may still be on its way here. The wait also keeps `receiver` alive: once it is
    // released, no close is posted. Five entries are one early line, three from the loop and the
    // close.
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(mu);
      return seen.size() == 5;
    }));
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"before listening", "line 0", "line 1", "line 2", "closed"}));
  // A window gone: lines are dropped without harm.
  auto [sender, receiver] = status_channel();
  { auto gone = std::move(receiver); }
  sender.send("nobody listens");
}

TEST(SpawnHelper, SleepWaitsOnTheRuntimesTimer) {
  QueueThread ui;
  auto took = testing::run_task(ui, []() -> boost::asio::awaitable<long> {
    // Taken before the timer is made and on the same steady clock, so the measured time cannot
    // fall below the 120 ms asked for.
    auto start = std::chrono::steady_clock::now();
    co_await sleep_for(120ms);
    co_return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start)
        .count();
  });
  EXPECT_GE(took, 120);
}

TEST(SpawnHelper, OpenSslOutlivesAWorkerStillRunningAtExit) {
  // As in the program, a worker is the first user of both OpenSSLs: ours,
  // and the shared one under curl. A task still running when the process
  // exits must find both alive to its end: once OpenSSL has cleaned up, its
  // init answers 0. The child starts afresh, without the runtime an earlier
  // case may have made.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<bool> started{false};
        boost::asio::post(net_runtime().executor(), [&started] {
          SSL_CTX_free(SSL_CTX_new(TLS_method()));
          // RTLD_NOLOAD returns a handle only if the library is already in the process, so this
          // finds the copy loaded along with curl and never brings in a fresh one.
          void* shared =
              base::curl::api() ? ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD) : nullptr;
          auto shared_init = reinterpret_cast<int (*)(uint64_t, const void*)>(
              shared ? ::dlsym(shared, "OPENSSL_init_crypto") : nullptr);
          // Each failure has its own exit code: 2 when the shared library or its symbol is not
          // found, 3 when our OpenSSL answers no, 4 when the shared one does. `_Exit` ends the
          // child at once, without running exit handlers.
          if (!shared_init) std::_Exit(2);
          started = true;
          // Long enough for the main thread to see `started` and enter `std::exit`, so that the
          // two checks below fall inside the exit.
          std::this_thread::sleep_for(300ms);
          if (OPENSSL_init_ssl(0, nullptr) != 1) std::_Exit(3);
          if (shared_init(0, nullptr) != 1) std::_Exit(4);
        });
        while (!started) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace desktop::core
