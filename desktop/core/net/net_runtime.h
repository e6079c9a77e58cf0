// The desktop's one network runtime: an Asio io_context run by two worker
// threads named "qv-net", made on first use by whichever thread asks first
// and never shut down while the program runs (its threads are stopped and
// joined when the process exits). Every network and child-process task of
// the desktop runs here; the UI thread never waits on it.
#pragma once

#include <boost/asio/io_context.hpp>

namespace desktop::core {

class NetRuntime {
 public:
  boost::asio::io_context::executor_type executor() { return context_.get_executor(); }
  boost::asio::io_context& context() { return context_; }

 private:
  friend NetRuntime& net_runtime();
  NetRuntime();
  void stop_and_join();
  struct Threads;
  boost::asio::io_context context_{2};
  Threads* threads_ = nullptr;
};

NetRuntime& net_runtime();

}  // namespace desktop::core
