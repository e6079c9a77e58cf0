// Hiding the application: its windows are minimized where the platform
// cannot hide an application; hiding the others and showing all change
// nothing here; a test's recorder takes the requests instead.
#include "desktop/ui/app_visibility.h"

#include <gtest/gtest.h>

#include "desktop/ui/kit.h"
#include "desktop/ui/testing/app_requests.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"

namespace desktop::ui {
namespace {

TEST(AppVisibility, HidingMinimizesEveryWindowAndTheOthersChangeNothing) {
  App app;
  kit::init(app);
  Window* a = testing::open_window(app, {300, 200});
  Window* b = testing::open_window(app, {300, 200});
  ASSERT_TRUE(a && b);
  testing::Harness h(*a);
  h.run_until([&] { return !a->is_minimized() && !b->is_minimized(); });
  ASSERT_FALSE(a->is_minimized());
  for (AppVisibility v : {AppVisibility::HideOthers, AppVisibility::ShowAll}) {
    request_app_visibility(app, v);
    h.run_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(a->is_minimized());
    EXPECT_FALSE(b->is_minimized());
  }
  {
    // Recorded, the requests reach no window.
    testing::AppRequests recorded;
    request_app_visibility(app, AppVisibility::HideThis);
    request_app_visibility(app, AppVisibility::ShowAll);
    EXPECT_EQ(recorded.requests,
              (std::vector<AppVisibility>{AppVisibility::HideThis, AppVisibility::ShowAll}));
    h.run_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(a->is_minimized());
  }
  request_app_visibility(app, AppVisibility::HideThis);
  EXPECT_TRUE(h.run_until([&] { return a->is_minimized() && b->is_minimized(); }));
}

}  // namespace
}  // namespace desktop::ui
