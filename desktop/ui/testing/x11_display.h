// The X server of a test program that runs on one of its own (desktop_test
// with X11): its main starts Xvfb before the Qt application, whose windows
// then take the keyboard and the pointer from xdotool as a user's would.
#pragma once

#include "base/testing/xvfb.h"

namespace desktop::ui::testing {

// The program's server; none when it did not start (or in the run that
// only lists the tests, which shows no window).
const base::testing::Xvfb* x_server();

}  // namespace desktop::ui::testing
