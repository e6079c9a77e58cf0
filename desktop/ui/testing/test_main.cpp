// The main of the desktop test programs: the tests' sandbox, an offscreen Qt
// application, then GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>

#include "base/testing/sandbox.h"

int main(int argc, char** argv) {
  base::testing::enter_sandbox();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Tests run as root here, where the web engine's sandbox cannot start.
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
