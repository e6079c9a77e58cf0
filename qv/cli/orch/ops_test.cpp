// The note that says which name is in force when it is not the one asked
// for: taken already, cut to its 24 characters, or cleaned.
#include "qv/cli/orch/ops.h"

#include <gtest/gtest.h>

namespace {

TEST(NameChange, SaysWhyTheNameInForceDiffers) {
  struct Case {
    const char* asked;
    const char* name;
    const char* why;
  };
  const Case cases[] = {
      {"", "worker-1", ""},
      {"fixer", "fixer", ""},
      {"beta-worker-with-long-name", "beta-worker-with-long-na",
       "names are cut to 24 characters: beta-worker-with-long-na stands for "
       "\"beta-worker-with-long-name\""},
      {"Fix Login", "fix-login",
       "names are letters, digits and dashes: fix-login stands for \"Fix Login\""},
      {"twin", "twin-4", "twin is taken in this run, so it is twin-4"},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::cli::nameChange(c.asked, c.name), c.why) << c.asked;
}

}  // namespace
