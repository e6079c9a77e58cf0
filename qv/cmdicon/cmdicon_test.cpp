#include "qv/cmdicon/cmdicon.h"

#include <gtest/gtest.h>

#include "base/agents/kinds.h"

namespace qv::cmdicon {
namespace {

ArgSource args(std::vector<std::string> a) {
  return [a] { return a; };
}

TEST(CmdiconRegistry, LoadsOnce) {
  ASSERT_TRUE(Load().has_value()) << Load().error().text();
  EXPECT_EQ(IconsVersion(), 2);
}

struct ResolveCase {
  const char* name;
  std::string agent, command;
  ArgSource source;
  Resolved want;
};

TEST(CmdiconResolve, Table) {
  const ResolveCase cases[] = {
      {"known agent wins over the command", "codex", "node", {}, {"generic-agent", "codex"}},
      {"claude agent", "claude", "2.1.14", {}, {"claude", "claude"}},
      {"unknown agent falls through", "nosuchagent", "vim", {}, {"vim", "vim"}},
      {"versioned python", "", "/usr/local/bin/Python3.12", {}, {"python", "python3.12"}},
      {"a version-named process is claude", "", "2.1.14", {}, {"claude", "claude"}},
      {"empty command", "", "  ", {}, {"", ""}},
      {"bash", "", "bash", {}, {"gnubash", "bash"}},
      {"login shell", "", "-zsh", {}, {"zsh", "zsh"}},
      {"windows path",
       "",
       R"(C:\Program Files\PowerShell\7\pwsh.exe)",
       {},
       {"generic-shell", "pwsh"}},
      {"unknown program", "", "frobnicate", {}, {"generic", "frobnicate"}},
      {"label drops odd characters", "", "my tool!", {}, {"generic", "mytool"}},
      {"node running claude-code",
       "",
       "node",
       args({"node", "--no-warnings", "/usr/lib/node_modules/@scope/claude-code/cli.js"}),
       {"claude", "claude-code"}},
      {"node without arguments", "", "node", {}, {"nodedotjs", "node"}},
      {"node with an empty argument list", "", "node", args({}), {"nodedotjs", "node"}},
      {"python -m pytest", "", "python", args({"python", "-m", "pytest"}), {"pytest", "pytest"}},
      {"python -m unknown module",
       "",
       "python",
       args({"python", "-m", "nosuchmod"}),
       {"python", "python"}},
      {"python -c stops",
       "",
       "python",
       args({"python", "-c", "import pytest"}),
       {"python", "python"}},
      {"npx prettier@3",
       "",
       "npx",
       args({"npx", "-y", "prettier@3", "--write"}),
       {"prettier", "prettier"}},
      {"env settings are passed over",
       "",
       "env",
       args({"env", "FOO=bar", "vitest", "run"}),
       {"vitest", "vitest"}},
      {"sudo wrapper to a wrapper gives no target",
       "",
       "sudo",
       args({"sudo", "node"}),
       {"generic", "sudo"}},
      {"pnpm dlx subcommand",
       "",
       "pnpm",
       args({"pnpm", "dlx", "eslint", "."}),
       {"eslint", "eslint"}},
      {"node18 is a wrapper", "", "node18", args({"node18", "/x/y/jest.js"}), {"jest", "jest"}},
      {"not a wrapper ignores the source", "", "vim", args({"vim", "pytest"}), {"vim", "vim"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Resolve(c.agent, c.command, c.source), c.want) << c.name;
  }
}

TEST(CmdiconResolve, LongNameIsCutTo40) {
  std::string name(60, 'a');
  auto r = Resolve("", name);
  EXPECT_EQ(r.label, std::string(40, 'a'));
  EXPECT_EQ(r.icon, "generic");
}

TEST(CmdiconCandidate, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/node_modules/@scope/claude-code/cli.js", "claude-code"},
      {R"(C:\x\node_modules\prettier\bin\prettier.cjs)", "prettier"},
      {"@biomejs/biome", "biome"},
      {"prettier@3.1.0", "prettier"},
      {"scripts/jest.js", "jest"},
      {"unknown-thing", ""},
      {"node", ""},  // a wrapper is never a candidate
      {"@", ""},
  };
  for (const auto& [arg, want] : cases) EXPECT_EQ(internal::candidate(arg), want) << arg;
}

TEST(CmdiconWrappers, NamesAndVersions) {
  for (const char* w :
       {"npx", "node", "/usr/bin/python3", "python3.12", "sudo", "Ruby.exe", "caffeinate"})
    EXPECT_TRUE(IsWrapper(w)) << w;
  for (const char* w : {"vim", "bash", "pytest", ""}) EXPECT_FALSE(IsWrapper(w)) << w;
  EXPECT_EQ(Normalize("  /usr/bin/-Bash.EXE "), "bash");
}

TEST(CmdiconRegistry, AgentAndShellEntries) {
  // The agent and shell rows of the mapping: every match name gives its icon.
  const std::tuple<const char*, const char*, const char*> rows[] = {
      {"claude-code", "claude", "Claude Code"},
      {"codex-cli", "generic-agent", "Codex"},
      {"gemini-cli", "googlegemini", "Gemini CLI"},
      {"aider-chat", "generic-agent", "Aider"},
      {"cursor", "cursor", "Cursor Agent"},
      {"github-copilot-cli", "githubcopilot", "GitHub Copilot CLI"},
      {"amp", "generic-agent", "Amp"},
      {"opencode", "opencode", "OpenCode"},
      {"goose", "generic-agent", "Goose"},
      {"ollama", "ollama", "Ollama"},
      {"llm", "generic-agent", "LLM"},
      {"cline", "cline", "Cline"},
      {"qwen-code", "qwen", "Qwen Code"},
      {"vibe", "mistralai", "Mistral Vibe"},
      {"hf", "huggingface", "Hugging Face CLI"},
      {"lms", "lmstudio", "LM Studio"},
      {"qodo", "qodo", "Qodo"},
      {"coderabbit", "coderabbit", "CodeRabbit"},
      {"crush", "generic-agent", "Crush"},
      {"droid", "generic-agent", "Droid"},
      {"pdx", "generic-agent", "Plandex"},
      {"kiro", "generic-agent", "Kiro"},
      {"pi", "generic-agent", "Pi"},
      {"kimi-code", "generic-agent", "Kimi Code"},
      {"zsh", "zsh", "zsh"},
      {"bash", "gnubash", "bash"},
      {"fish", "fishshell", "fish"},
      {"nushell", "nushell", "Nushell"},
      {"powershell", "generic-shell", "PowerShell"},
      {"ysh", "generic-shell", "Shell"},
      {"busybox", "generic-shell", "Shell"},
  };
  for (const auto& [name, icon, label] : rows) {
    EXPECT_EQ(Resolve("", name).icon, icon) << name;
    EXPECT_EQ(internal::lookup_label(name).value_or(""), label) << name;
  }
}

// Every agent kind has its entry in the registry, with the kind's icon, by
// its word and by each program name that runs it (commands.txt makes the
// registry: a kind added to the table alone fails here).
TEST(CmdiconRegistry, EveryAgentKindHasItsIcon) {
  ASSERT_TRUE(Load().has_value());
  for (const auto* k : base::agents::kinds()) {
    SCOPED_TRACE(std::string(k->id));
    EXPECT_EQ(Resolve(k->id, "bash").icon, k->icon);
    for (std::string_view command : base::agents::wordsOf(k->commands)) {
      Resolved got = Resolve("", command);
      EXPECT_EQ(got.icon, k->icon) << command;
      EXPECT_EQ(got.label, command);
    }
    EXPECT_TRUE(SVG(k->icon).has_value());
  }
}

TEST(CmdiconSVG, Documents) {
  auto doc = SVG("generic-agent");
  ASSERT_TRUE(doc.has_value());
  EXPECT_TRUE(doc->starts_with(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" )"
                               R"(fill="currentColor"><title>AI agent</title><path d=")"))
      << *doc;
  EXPECT_TRUE(doc->ends_with("\"/></svg>\n"));
  EXPECT_EQ(std::count(doc->begin(), doc->end(), '\n'), 1);
  EXPECT_FALSE(SVG("Generic").has_value());
  EXPECT_FALSE(SVG("no-such-icon").has_value());
  EXPECT_FALSE(SVG("").has_value());
  EXPECT_FALSE(SVG(std::string(41, 'a')).has_value());
  // Every icon an entry names can be drawn.
  for (const char* id :
       {"claude", "nodedotjs", "python", "pytest", "gnubash", "generic-shell", "generic"})
    EXPECT_TRUE(SVG(id).has_value()) << id;
}

TEST(CmdiconSVG, TitleComesFromTheRegistry) {
  auto doc = SVG("nodedotjs");
  ASSERT_TRUE(doc.has_value());
  EXPECT_NE(doc->find("<title>Node.js</title>"), std::string::npos);
}

}  // namespace
}  // namespace qv::cmdicon
