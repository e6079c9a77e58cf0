#include "desktop/core/net/spawn.h"

#include <boost/asio/co_spawn.hpp>
#include <string>
#include <utility>

#include "desktop/core/net/log.h"

namespace desktop::core::detail {

void report_task_fault(std::exception_ptr fault) {
  std::string what = "unknown fault";
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  log(LogLevel::Warn, "qv_core::runtime", "a task failed: " + what);
}

void start_on_net_runtime(boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(net_runtime().executor(), std::move(task), [](std::exception_ptr fault) {
    if (fault) report_task_fault(fault);
  });
}

}  // namespace desktop::core::detail
