/*
 * Runs cannotTakeWorkers over a table of version answers and compares the exact text of each
 * reason.
 */
#include "qv/cli/orch/remote.h"

#include <gtest/gtest.h>

namespace {

TEST(CannotTakeWorkers, ReadsTheVersionsFiguresReasonAndMultiplexer) {
  using json = nlohmann::json;
  const std::string kNoPaneOptions =
      "its qv runs psmux (Windows) older than 3.4.0, which cannot keep the pane options workers "
      "need: qv upgrade there";
  struct Case {
    const char* what;
    json version;
    std::string want;
  };
  // The rows also fix the order of the checks: zellij with remoteWorkers 1 gives no reason, though
  // zellij alone does. The figure 1.0 must count as 1, while the text "1" must not, so that row
  // ends at the multiplexer's reason.
  const Case cases[] = {
      {"not an object", json::array({1}), ""},
      {"it takes workers", {{"mux", "zellij"}, {"remoteWorkers", 1}}, ""},
      {"a figure written as a float", {{"mux", "zellij"}, {"remoteWorkers", 1.0}}, ""},
      {"its reason",
       {{"remoteWorkers", 0}, {"noWorkers", "pane options are off"}},
       "pane options are off; orchestration needs pane options"},
      {"a reason of another type", {{"noWorkers", 3}, {"mux", "tmux"}}, ""},
      {"an old psmux", {{"mux", "psmux"}}, kNoPaneOptions},
      {"a figure that is a text",
       {{"mux", "none"}, {"remoteWorkers", "1"}},
       "its qv runs none; orchestration works on tmux and psmux 3.4.0"},
      {"zellij",
       {{"mux", "zellij"}},
       "its qv runs zellij; orchestration works on tmux and psmux 3.4.0"},
      {"tmux says nothing", {{"mux", "tmux"}}, ""},
  };
  // The case's name is printed with a mismatch, and EXPECT_EQ lets the remaining rows run.
  for (const auto& c : cases) EXPECT_EQ(qv::cli::cannotTakeWorkers(c.version), c.want) << c.what;
}

}  // namespace
