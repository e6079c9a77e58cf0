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
      std::tuple_cat(routes::kAll, routes::kPeers));
  EXPECT_EQ(seen.size(), rows);
}

// A client's path of a row: each pattern's run, in order, by the text given,
// the rest of the path as the row has it.
TEST(WireRoutes, APathOfARowFillsItsRunsInOrder) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {path_of(routes::orch_workers_start, {}), "/api/orch/workers"},
      {path_of(routes::orch_worker, {"%251"}), "/api/orch/workers/%251"},
      {path_of(routes::orch_worker_send, {"m%3A%251"}), "/api/orch/workers/m%3A%251/send"},
      {path_of(routes::orch_worker_by_key, {"a%2Fb"}), "/api/orch/workers/by-key/a%2Fb"},
      {path_of(routes::prompt_answer, {"p1"}), "/api/prompts/p1/answer"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace base::wire
