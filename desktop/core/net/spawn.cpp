#include "desktop/core/net/spawn.h"

#include <string>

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

}  // namespace desktop::core::detail
