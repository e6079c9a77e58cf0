// A machine's Metrics tab: memory, swap and CPU over the last ten minutes
// with the pressure badge, and the machine's terminal slots with a way to
// its ghost shells. The view reads its machine itself: one refresh at a
// time, the next 5 s after the last answer, while its window is active. The
// poll is the view's own task and ends with it; an answer for a closed tab
// is dropped.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "desktop/core/views/board_tasks.h"
#include "desktop/records/metrics.h"
#include "desktop/records/ptys.h"
#include "desktop/status/tab.h"
#include "desktop/ui/app.h"
#include "desktop/ui/element.h"
#include "desktop/ui/focus.h"
#include "desktop/ui/painters.h"
#include "desktop/ui/task.h"

namespace desktop::ui {
class Window;
}

namespace desktop::status {

// One refresh: the metrics, and the health record when the share reports
// terminal slots (and answered).
struct MetricsRefresh {
  records::Metrics metrics;
  std::optional<records::HealthReply> health;
};
// GET /api/metrics (once more with a renewed client after a bare 401),
// then /api/version and, when it counts terminal slots, /api/health. Only
// the metrics request and the client make it fail.
boost::asio::awaitable<base::Result<MetricsRefresh>> refresh_metrics(core::ClientSource source);

struct MetricsViewOptions {
  std::chrono::milliseconds period{5000};
};

class MetricsView {
 public:
  using Cx = ui::Context<MetricsView>;

  static ui::Entity<MetricsView> make(ui::Window& window, ui::App& app, std::string name,
                                      core::ClientSource source, MetricsViewOptions options = {});

  ui::AnyElement render(ui::Window& window, Cx& cx);
  void apply_metrics_result(base::Result<MetricsRefresh> result, Cx& cx);

  const std::string& name() const { return name_; }
  const std::optional<records::Metrics>& metrics() const { return metrics_; }
  const std::optional<records::Ptys>& slots() const { return slots_; }
  const std::optional<std::string>& error() const { return error_; }
  uint64_t refreshes() const { return refreshes_; }
  ui::FocusHandle focus_handle;

 private:
  void poll_metrics(bool first, Cx& cx);

  std::string name_;
  std::optional<records::Metrics> metrics_;
  std::optional<records::Ptys> slots_;
  std::optional<std::string> error_;
  core::ClientSource source_;
  MetricsViewOptions options_;
  uint64_t window_handle_ = 0;
  uint64_t refreshes_ = 0;
  ui::Task poll_;
};

// A panel's chart, 150 px high: the kit's frame over the labels under a
// canvas of the series; an empty element when the first series has no
// value.
ui::AnyElement metrics_chart(ui::App& app, std::string id, const std::vector<std::string>& labels,
                             std::vector<ui::ChartSeries> series);

}  // namespace desktop::status
