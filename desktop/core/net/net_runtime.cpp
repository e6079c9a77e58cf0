#include "desktop/core/net/net_runtime.h"

#include <openssl/ssl.h>
#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "base/http/curl_loader.h"

namespace desktop::core {

struct NetRuntime::Threads {
  explicit Threads(boost::asio::io_context& ctx) : guard(ctx.get_executor()) {}
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
  std::thread workers[2];
};

namespace {

void run_worker(boost::asio::io_context& ctx) {
  // A handler that throws is reported and the thread goes on with the next.
  for (;;) {
    try {
      ctx.run();
      return;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "qv-net: a task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "qv-net: a task failed\n");
    }
  }
}

}  // namespace

NetRuntime::NetRuntime() {
  try {
    threads_ = new Threads(context_);
    for (auto& t : threads_->workers) {
      t = std::thread(run_worker, std::ref(context_));
      // Named before the runtime is handed out, not whenever the new thread
      // first runs: whoever looks at the threads sees both as ours.
      pthread_setname_np(t.native_handle(), "qv-net");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "network runtime: %s\n", e.what());
    std::abort();
  }
}

void NetRuntime::stop_and_join() {
  context_.stop();
  for (auto& t : threads_->workers) {
    if (!t.joinable()) continue;
    // A worker that ends the process cannot join itself: it stays in the
    // runtime, which is never destroyed, and ends with the process.
    if (t.get_id() != std::this_thread::get_id()) t.join();
  }
}

NetRuntime& net_runtime() {
  // The runtime outlives every static that may still hold its handlers: it
  // is never destroyed; at exit its threads are stopped and joined, and
  // tasks still pending are abandoned.
  static NetRuntime* runtime = [] {
    // OpenSSL frees its locks and tables in an exit handler it registers on
    // first use. Registered before ours, it runs after the workers are
    // joined, not under a handshake still running on one of them. That holds
    // for both copies the workers use: ours, and the shared one curl loads.
    OPENSSL_init_ssl(0, nullptr);
    base::curl::api();
    auto* r = new NetRuntime();
    static struct AtExit {
      NetRuntime* r;
      ~AtExit() { r->stop_and_join(); }
    } at_exit{r};
    return r;
  }();
  return *runtime;
}

}  // namespace desktop::core
