// The requests about the whole application a test's program made of the
// platform (hide it, hide the others, show all), kept instead of made.
#pragma once

#include <vector>

#include "desktop/ui/app_visibility.h"

namespace desktop::ui::testing {

class AppRequests {
 public:
  AppRequests() {
    set_app_visibility_handler([this](AppVisibility v) { requests.push_back(v); });
  }
  ~AppRequests() { set_app_visibility_handler({}); }
  AppRequests(const AppRequests&) = delete;
  AppRequests& operator=(const AppRequests&) = delete;

  std::vector<AppVisibility> requests;
};

}  // namespace desktop::ui::testing
