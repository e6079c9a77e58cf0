#include "qv/cli/orch/worker/start.h"

#include <gtest/gtest.h>

namespace {

TEST(FreeName, CountsEveryWorkerOfTheRunNotOnlyTheSameNames) {
  struct Case {
    std::string name;
    std::vector<std::string> taken;
    std::string want;
  } cases[] = {
      {"fix-login", {}, "fix-login"},
      {"fix-login", {"fix-login"}, "fix-login-2"},
      {"fix-login", {"a", "fix-login", "b"}, "fix-login-4"},
      {"", {"a", "b"}, "worker-3"},
      {"", {"worker-1"}, "worker-2"},
      {"x", {"x", "x-3", "y"}, "x-4"},  // one pass over the workers in order
  };
  for (const auto& c : cases)
    EXPECT_EQ(qv::cli::freeName(c.name, c.taken), c.want) << c.name << " " << c.taken.size();
}

TEST(DeliveryWhy, CarriesTheSharesReasonAndItsWords) {
  using oj = nlohmann::ordered_json;
  struct Case {
    int status;
    std::string error;
    oj got;
    std::string want;
  } cases[] = {
      {0, "connection refused", oj(), "connection refused"},
      {409, "", oj{{"error", "refused"}, {"reason", "prompt-pending"}},
       "409 refused, prompt-pending: it is asking something first"},
      {409, "", oj{{"error", "refused"}, {"reason", "no-agent"}},
       "409 refused, no-agent: no agent runs in that pane"},
      {409, "", oj{{"error", "refused"}, {"reason", "new-reason"}}, "409 refused, new-reason"},
      {404, "", oj{{"error", "no such pane"}}, "404 no such pane"},
      {500, "", oj("not an object"), "500"},
      {409, "", oj{{"error", "refused"}, {"reason", 5}}, "409 refused"},
      {409, "", oj{{"error", 5}, {"reason", "no-agent"}}, "409"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qv::cli::deliveryWhy(c.status, c.error, c.got), c.want) << c.got.dump();
}

}  // namespace
