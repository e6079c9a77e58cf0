// Kept releases made by a test: qv runs a kept copy only when its bytes are
// the ones recorded beside it when it was kept (".<name>.sha256", in
// sha256sum's form), so a test that plants one records it the same way.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/crypto.h"
#include "base/fs.h"

namespace qv::testing {

inline void recordKept(const std::string& path) {
  auto bytes = base::read_file(path);
  ASSERT_TRUE(bytes) << path;
  std::string name = base::basename(path);
  ASSERT_TRUE(base::write_file(base::join(base::dirname(path), "." + name + ".sha256"),
                               base::sha256_hex(*bytes) + "  " + name + "\n", 0644));
}

}  // namespace qv::testing
