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
      std::tuple_cat(routes::kAll, routes::kUnmapped));
  EXPECT_EQ(seen.size(), rows);
}

// The forms are the share's own pages, outside its API, each of its own
// method and path.
TEST(WireRoutes, TheFormsAreOutsideTheApi) {
  std::set<std::string> seen;
  std::apply(
      [&](const auto&... row) {
        auto check = [&](const auto& r) {
          SCOPED_TRACE(std::string(r.method) + " " + std::string(r.path));
          EXPECT_TRUE(r.path.starts_with("/"));
          EXPECT_FALSE(r.path.starts_with("/api/"));
          EXPECT_TRUE(seen.insert(std::string(r.method) + " " + std::string(r.path)).second);
        };
        (check(row), ...);
      },
      routes::kForms);
  EXPECT_EQ(seen.size(), std::tuple_size_v<decltype(routes::kForms)>);
}

// A client's path: each pattern's run filled in order.
TEST(WireRoutes, APathAsAClientAsksIt) {
  EXPECT_EQ(path_of(routes::gates, {}), "/api/gates");
  EXPECT_EQ(path_of(routes::gate, {"0123456789abcdef01234567"}),
            "/api/gates/0123456789abcdef01234567");
  EXPECT_EQ(path_of(routes::gate_cancel, {"ab"}), "/api/gates/ab/cancel");
  EXPECT_EQ(path_of(routes::prompt_answer, {"a%2Fb"}), "/api/prompts/a%2Fb/answer");
  EXPECT_EQ(path_of(routes::gate_cancel, {}), "/api/gates//cancel");
}

}  // namespace
}  // namespace base::wire
