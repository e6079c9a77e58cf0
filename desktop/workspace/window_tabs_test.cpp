// The tabs' part on its own: a pane's flash after it took the focus, which
// only its own timer ends.
#include "desktop/workspace/window_tabs.h"

#include <gtest/gtest.h>

#include "desktop/workspace/workspace.h"

namespace desktop::workspace {
namespace {

TEST(WindowTabs, APanesFlashEndsByItsOwnTimer) {
  WindowTabs tabs{nullptr};  // the state alone: no window to come back to
  tabs.flash(1, {});
  tabs.flash(2, {});
  EXPECT_FALSE(tabs.end_flash(1)) << "a newer flash keeps its own time";
  EXPECT_EQ(tabs.list().flashing(), 2u);
  EXPECT_TRUE(tabs.end_flash(2));
  EXPECT_FALSE(tabs.list().flashing());
}

}  // namespace
}  // namespace desktop::workspace
