#include "qv/cli/orch/worker/read.h"

#include <gtest/gtest.h>

namespace qv::cli {
namespace {

using json = nlohmann::json;

json msg(const char* role, std::vector<std::pair<const char*, const char*>> blocks) {
  json b = json::array();
  for (auto [type, text] : blocks) b.push_back({{"type", type}, {"text", text}});
  return {{"role", role}, {"blocks", b}};
}

TEST(WorkerRead, LastAnswer) {
  struct Case {
    const char* what;
    json messages;
    std::string want;
  };
  const Case cases[] = {
      {"after the last user message, in order",
       json::array({msg("assistant", {{"text", "old"}}), msg("user", {{"text", "go"}}),
                    msg("assistant", {{"text", "one"}, {"tool_use", "x"}, {"text", "two"}}),
                    msg("tool", {{"text", "skipped"}}), msg("assistant", {{"text", "three"}})}),
       "one\ntwo\n\nthree"},
      {"blank blocks and empty messages add nothing",
       json::array({msg("assistant", {{"text", "  \n"}}), msg("assistant", {{"text", "a"}})}), "a"},
      {"the user spoke last", json::array({msg("assistant", {{"text", "a"}}), msg("user", {})}),
       ""},
      {"no messages", json::array(), ""},
      {"not a list", json::object(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lastAnswer(c.messages), c.want) << c.what;
}

}  // namespace
}  // namespace qv::cli
