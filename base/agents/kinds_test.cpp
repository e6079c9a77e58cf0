#include "base/agents/kinds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "base/fs.h"
#include "base/testing/sandbox.h"
#include "base/testing/testing.h"

namespace base::agents {
namespace {

TEST(AgentKinds, EachKindIsOneWholeRow) {
  std::set<std::string_view> ids;
  std::map<std::string, std::string_view> commandOf;
  for (const Kind* k : kinds()) {
    SCOPED_TRACE(std::string(k->id));
    EXPECT_TRUE(ids.insert(k->id).second);
    EXPECT_EQ(byId(k->id), k);
    EXPECT_FALSE(k->name.empty());
    EXPECT_FALSE(k->home.empty());
    EXPECT_FALSE(k->icon.empty());
    for (std::string_view c : wordsOf(k->commands)) {
      auto [it, fresh] = commandOf.emplace(std::string(c), k->id);
      if (!fresh) ADD_FAILURE() << c << " runs " << it->second << " too";
    }
    if (k->followed()) {
      EXPECT_EQ(followedById(k->id), k);
      EXPECT_NE(k->forms, 0u) << "a followed kind reads some form on its screen";
      EXPECT_TRUE(k->noHooksWhy.empty());
    } else {
      EXPECT_EQ(followedById(k->id), nullptr);
      EXPECT_FALSE(k->noHooksWhy.empty()) << "a kind without hooks says why";
    }
    // A kind resumes by all three lines or by none.
    EXPECT_EQ(k->resumeLast.empty(), k->resumeById.empty());
    EXPECT_EQ(k->resumeChoice.empty(), k->resumeById.empty());
  }
  EXPECT_EQ(byId("Claude"), nullptr);
  EXPECT_EQ(byId(""), nullptr);
}

TEST(AgentKinds, WordsOfAList) {
  EXPECT_EQ(wordsOf("kimi kimi-code"), (std::vector<std::string_view>{"kimi", "kimi-code"}));
  EXPECT_EQ(wordsOf("pi"), (std::vector<std::string_view>{"pi"}));
  EXPECT_TRUE(wordsOf("").empty());
  EXPECT_TRUE(listed("kimi kimi-code", "kimi-code"));
  EXPECT_FALSE(listed("kimi kimi-code", "kimi-"));
  EXPECT_FALSE(listed("", ""));
}

TEST(AgentKinds, TheCommandThatRunsAKind) {
  struct Case {
    std::string command;
    std::string_view want;  // empty: none
  };
  std::vector<Case> cases = {
      {"claude", "claude"},
      {"Claude", "claude"},
      {"claude.exe", "claude"},
      {"2.1.4", "claude"},
      {"12.0.33", "claude"},
      {"2.1", ""},
      {"codex", "codex"},
      {"codex-aarch64", "codex"},
      {"Codex.exe", "codex"},
      {"gemini", "gemini"},
      {"opencode", "opencode"},
      {"kimi", "kimi"},
      {"kimi-code", "kimi"},
      {"qwen", "qwen"},
      {"pi", "pi"},
      {"pip", ""},
      {"aider", ""},
      {"copilot", ""},
      {"goose", ""},
      {"claude-code", ""},
      {"zsh", ""},
      {"", ""},
      {".exe", ""},
  };
  for (const auto& c : cases) {
    const Kind* k = forCommand(c.command);
    EXPECT_EQ(k ? k->id : std::string_view(), c.want) << c.command;
  }
}

TEST(AgentKinds, FormsOfAnAgentNoneOfTheKindsAreTheWidest) {
  EXPECT_EQ(formsOf("other"), kUnknownForms);
  EXPECT_EQ(formsOf(""), kUnknownForms);
  EXPECT_EQ(formsOf("aider"), kUnknownForms);
  EXPECT_EQ(formsOf("claude"), unsigned{kPromptBox});
  EXPECT_EQ(formsOf("pi"), unsigned{kTimedInterrupt | kCancelHint | kBrailleRule});
}

TEST(AgentKinds, WorkersAreListedInTheTablesOrder) {
  EXPECT_EQ(workerWords(), "claude, codex, opencode or pi");
  EXPECT_EQ(workerById("pi"), &kPi);
  EXPECT_EQ(workerById("gemini"), nullptr);
  EXPECT_EQ(workerById("nobody"), nullptr);
  for (const Kind* k : kinds()) {
    // What qv starts must be an agent it follows.
    if (k->worker || k->launch || !k->readOnly.empty()) {
      EXPECT_TRUE(k->followed()) << k->id;
    }
    // A read-only start runs the kind's own program.
    if (!k->readOnly.empty()) {
      EXPECT_TRUE(k->readOnly.starts_with(std::string(k->id) + " ")) << k->id;
    }
  }
}

TEST(AgentKinds, ShortNamesOfTheUsageKinds) {
  EXPECT_EQ(usageName("claude"), "Claude");
  EXPECT_EQ(usageName("codex"), "Codex");
  EXPECT_EQ(usageName("gemini"), "gemini") << "qv reads no usage of it";
  EXPECT_EQ(usageName("Claude"), "Claude");
  EXPECT_EQ(usageName(""), "");
  for (const Kind* k : kinds()) {
    if (k->usage) {
      EXPECT_FALSE(k->shortName.empty()) << k->id;
    }
  }
}

// A test's shells and shares keep every agent's settings in their own home.
TEST(AgentKinds, TestShellsHaveEveryKindsFolderVariableUnset) {
  const auto& unset = testing::shell_env_unset();
  for (const Kind* k : kinds()) {
    if (!k->homeVar.empty()) {
      EXPECT_NE(std::find(unset.begin(), unset.end(), k->homeVar), unset.end()) << k->id;
    }
  }
}

// The members of one `Record<string, string>` constant of words.ts, one
// "key: 'text'," a line.
std::map<std::string, std::string> pagesRecord(const std::string& text, std::string_view name) {
  std::map<std::string, std::string> out;
  size_t at = text.find("export const " + std::string(name) + ":");
  if (at == std::string::npos) return out;
  size_t open = text.find('{', at), close = text.find("};", at);
  if (open == std::string::npos || close == std::string::npos || close < open) return out;
  std::string_view body = std::string_view(text).substr(open + 1, close - open - 1);
  while (!body.empty()) {
    size_t nl = body.find('\n');
    std::string_view line = body.substr(0, nl);
    body.remove_prefix(nl == std::string_view::npos ? body.size() : nl + 1);
    size_t colon = line.find(':'), q1 = line.find('\''), q2 = line.rfind('\'');
    if (colon == std::string_view::npos || q1 == std::string_view::npos || q1 == q2) continue;
    std::string key(line.substr(0, colon));
    key.erase(0, key.find_first_not_of(' '));
    out[key] = std::string(line.substr(q1 + 1, q2 - q1 - 1));
  }
  return out;
}

// The pages name the agents qv follows by the same product names, and the
// kinds whose usage qv reads by the same short names, and no others: a
// kind added here and not there fails.
TEST(AgentKinds, ThePagesNameEveryFollowedKind) {
  auto text = read_file(join(testing::source_dir(), "web/src/lib/words.ts"));
  ASSERT_TRUE(text.has_value());
  std::map<std::string, std::string> names, shortNames;
  for (const Kind* k : kinds()) {
    if (k->followed()) names[std::string(k->id)] = std::string(k->name);
    if (k->usage) shortNames[std::string(k->id)] = std::string(k->shortName);
  }
  EXPECT_EQ(pagesRecord(*text, "AGENT_NAMES"), names);
  EXPECT_EQ(pagesRecord(*text, "USAGE_NAMES"), shortNames);
}

}  // namespace
}  // namespace base::agents
