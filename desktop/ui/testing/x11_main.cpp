// The main of the desktop test programs that run on an X server of their
// own: the tests' sandbox, Xvfb, a Qt application on it, then GoogleTest.
// Listing the tests starts no server.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "base/testing/sandbox.h"
#include "desktop/ui/testing/x11_display.h"

namespace desktop::ui::testing {

namespace {
std::unique_ptr<base::testing::Xvfb> server;
}  // namespace

const base::testing::Xvfb* x_server() {
  return server && !server->display().empty() ? server.get() : nullptr;
}

}  // namespace desktop::ui::testing

int main(int argc, char** argv) {
  base::testing::enter_sandbox();
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::string_view(argv[i]) == "--gtest_list_tests";
  if (!listing) {
    desktop::ui::testing::server = std::make_unique<base::testing::Xvfb>();
    if (!desktop::ui::testing::server->display().empty()) {
      ::setenv("DISPLAY", desktop::ui::testing::server->display().c_str(), 1);
      qputenv("QT_QPA_PLATFORM", "xcb");
    }
  }
  // Without a server the tests say so; the application still starts.
  if (qEnvironmentVariable("QT_QPA_PLATFORM") != "xcb") qputenv("QT_QPA_PLATFORM", "offscreen");
  // Tests run as root here, where the web engine's sandbox cannot start.
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  int code = 0;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    code = RUN_ALL_TESTS();
  }
  desktop::ui::testing::server.reset();
  return code;
}
