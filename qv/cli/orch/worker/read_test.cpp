/*
 * Checks lastAnswer on conversations built by hand, first for which texts count and how they are
 * joined, then for input of the wrong shape. Both tests run through a table and print the case's
 * description on failure. They need no share and no pane.
 */
#include "qv/cli/orch/worker/read.h"

#include <gtest/gtest.h>

namespace qv::cli {
namespace {

using json = nlohmann::json;

// Builds a message in the shape lastAnswer reads. Every block gets a "text" key, even a tool_use
// one, so that only its type can keep it out of the answer.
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
  // In the first case "old" is left out for standing before the user's message, "x" for its block
  // type and "skipped" for its message's role; each tests a different rule.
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

TEST(WorkerRead, LastAnswerSkipsWhatIsNoMessageOrNoTextBlock) {
  struct Case {
    const char* what;
    json messages;
    std::string want;
  };
  // Each malformed piece stands beside a good one, so a case passes only if the bad piece is
  // skipped and the rest still read. In the first three it comes after the good message, which
  // means the backward walk meets it first.
  const Case cases[] = {
      {"a message that is not an object",
       json::array({msg("assistant", {{"text", "a"}}), "stray", 7}), "a"},
      {"a role of another type",
       json::array({msg("assistant", {{"text", "a"}}), {{"role", 3}, {"blocks", json::array()}}}),
       "a"},
      {"blocks that are not a list",
       json::array({msg("assistant", {{"text", "a"}}), {{"role", "assistant"}, {"blocks", "b"}}}),
       "a"},
      {"a block without a type, of another type or not an object",
       json::array({{{"role", "assistant"},
                     {"blocks", json::array({{{"text", "no type"}},
                                             {{"type", 1}, {"text", "typed 1"}},
                                             "a text",
                                             {{"type", "text"}, {"text", "kept"}},
                                             {{"type", "text"}, {"text", 5}}})}}}),
       "kept"},
  };
  for (const auto& c : cases) EXPECT_EQ(lastAnswer(c.messages), c.want) << c.what;
}

}  // namespace
}  // namespace qv::cli
