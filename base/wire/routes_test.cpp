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
      {path_of(routes::prompt_answer, {"a%2Fb"}), "/api/prompts/a%2Fb/answer"},
      {path_of(routes::orch_parent, {"%251"}), "/api/orch/parents/%251"},
      // the rest of the path, slashes and all
      {path_of(routes::vault_file, {"a/b%20c.md"}), "/api/docs/vault/file/a/b%20c.md"},
      {path_of(routes::gates, {}), "/api/gates"},
      {path_of(routes::gate, {"0123456789abcdef01234567"}), "/api/gates/0123456789abcdef01234567"},
      {path_of(routes::gate_cancel, {"ab"}), "/api/gates/ab/cancel"},
      // a run without its text is left out
      {path_of(routes::gate_cancel, {}), "/api/gates//cancel"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// A row's stem: its path up to the first run, the whole path when it has none.
TEST(WireRoutes, AStemIsThePathUpToItsFirstRun) {
  static_assert(stem_of(routes::orch_worker) == "/api/orch/workers/");
  EXPECT_EQ(stem_of(routes::orch_worker_by_key), "/api/orch/workers/by-key/");
  EXPECT_EQ(stem_of(routes::prompt_answer), "/api/prompts/");
  EXPECT_EQ(stem_of(routes::orch_workers_start), "/api/orch/workers");
  EXPECT_EQ(stem_of(routes::vault_file), "/api/docs/vault/file/");
  EXPECT_EQ(stem_of(routes::handover), "/api/handover");
}

}  // namespace
}  // namespace base::wire
