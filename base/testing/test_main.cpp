// The main of the test programs: the sandbox first, then GoogleTest.
#include <gtest/gtest.h>

#include "base/testing/sandbox.h"

int main(int argc, char** argv) {
  base::testing::enter_sandbox();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
