// A test program that leaves a child running, for the sandbox's own test
// (sandbox_test.cpp): the child writes into the program's temporary folder
// after the program removed it, making it again. Prints the child's pid.
#include <cstdio>

#include "base/spawn.h"
#include "base/testing/sandbox.h"

int main() {
  base::testing::enter_sandbox();
  base::testing::TempDir dir;
  auto child = base::spawn(
      {.argv = {"/bin/sh", "-c", "sleep 0.3; mkdir -p \"$0/late\" && echo late > \"$0/late/file\"",
                dir.path()}});
  if (!child) return 1;
  std::printf("%d\n", int(child->pid));
  return 0;
}
