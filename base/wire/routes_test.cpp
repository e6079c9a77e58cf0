#include "base/wire/routes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace base::wire {
namespace {

// A row's method is one the share's server takes, its path the share's, and
// no two rows take one method and one path.
TEST(WireRoutes, EveryRowHasAMethodAndAPathOfItsOwn) {
  const std::set<std::string_view> methods = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"};
  std::set<std::string> seen;
  size_t rows = 0;
  std::apply(
      [&](const auto&... row) {
        auto check = [&](const auto& r) {
          ++rows;
          SCOPED_TRACE(std::string(r.method) + " " + std::string(r.path));
          EXPECT_TRUE(methods.contains(r.method));
          EXPECT_TRUE(r.path.starts_with("/api/"));
          EXPECT_FALSE(r.path.ends_with("/"));
          EXPECT_FALSE(r.family.empty());
          EXPECT_TRUE(seen.insert(std::string(r.method) + " " + std::string(r.path)).second);
        };
        (check(row), ...);
      },
      routes::kAll);
  EXPECT_EQ(seen.size(), rows);
}

}  // namespace
}  // namespace base::wire
