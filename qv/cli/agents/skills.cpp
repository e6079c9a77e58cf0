// `qv skills`, `qv --skill` and `qv plugin`: the two guides qv carries, and
// the plug-in and skill files that point Claude Code and Codex to them. The
// files are orch's (qv/orch/plugin.h); these verbs print, install, report
// and remove. They take no --json: usage lines go to standard output and
// errors to standard error, each with status 1.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/runes.h"
#include "base/utf8_text.h"
#include "qv/cli/out.h"
#include "qv/cli/verbs.h"
#include "qv/orch/plugin.h"

namespace qv::cli {

namespace {

// The words after `verb`. Neither verb takes a flag, --json included: the
// dispatcher has refused any before the handler runs (and answered help),
// so every word left is the verb's, a negative number too.
std::vector<std::string> wordsAfter(const Args& args, std::string_view verb) {
  auto at = std::find(args.begin(), args.end(), verb);
  return at == args.end() ? std::vector<std::string>{}
                          : std::vector<std::string>(at + 1, args.end());
}

void print(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
}

// A guide exactly as kept, nothing added.
int printGuide(const std::string& name) {
  auto guide = orch::Guide(name);
  if (!guide) failText("  " + guide.error().text());
  print(*guide);
  return 0;
}

// What `claude` said, fit for the terminal.
std::string said(const std::string& out) {
  return base::runes::printable(base::trim_space(out), true);
}

bool mentionsAlready(std::string out) {
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out.find("already") != std::string::npos;
}

int pluginInstall(const orch::ClaudeRunner& claude) {
  auto root = orch::WritePlugin(Version());
  if (!root) failText("  " + root.error().text());
  print("  plugin files: " + *root + "\n");
  if (auto codex = orch::WriteCodexSkills()) print("  Codex skills: " + *codex + "\n");
  if (!claude) {
    print("  claude is not on PATH: start Claude Code with --plugin-dir " + *root +
          "/quorvel, or run qv plugin install again later\n");
    return 0;
  }
  std::fflush(stdout);
  if (auto [out, st] = claude({"plugin", "marketplace", "add", *root});
      !st && !mentionsAlready(out))
    std::fprintf(stderr, "  marketplace: %s\n", said(out).c_str());
  (void)claude({"plugin", "marketplace", "update", "quorvel"});
  if (auto [out, st] = claude({"plugin", "install", "quorvel@quorvel", "--scope", "user"});
      !st && !mentionsAlready(out))
    failText("  install: " + said(out));
  orch::UpdateClaudePlugin(claude);
  print("  installed in Claude Code (new sessions get /quorvel:orchestrate)\n");
  return 0;
}

int pluginStatus(const orch::ClaudeRunner& claude) {
  auto yes = [](bool b) { return std::string(b ? "true" : "false"); };
  print("  plugin files: " + yes(base::exists(orch::PluginRoot())) +
        "\n  Codex skills: " + yes(orch::CodexSkillsInstalled()) + "\n");
  if (claude) {
    auto [out, st] = claude({"plugin", "list"});
    print("  Claude Code: " + yes(out.find("quorvel") != std::string::npos) + "\n");
  }
  return 0;
}

int pluginUninstall(const orch::ClaudeRunner& claude) {
  // Each step may find nothing to undo; running it again is the same.
  if (claude) {
    (void)claude({"plugin", "uninstall", "quorvel@quorvel"});
    (void)claude({"plugin", "marketplace", "remove", "quorvel"});
  }
  orch::RemoveCodexSkills();
  (void)base::remove_all(orch::PluginRoot());
  print("  removed\n");
  return 0;
}

}  // namespace

int skillHereCommand(const Args&) {
  const char* run = std::getenv("QV_RUN");
  return printGuide(run && *run ? "worker" : "orchestrate");
}

int skillsCommand(const Args& args) {
  auto words = wordsAfter(args, "skills");
  if (words.empty()) return skillHereCommand(args);
  if (words[0] != "get" || words.size() < 2) {
    print("  qv skills get orchestrate | worker | all\n");
    return 1;
  }
  if (words[1] != "all") return printGuide(words[1]);
  printGuide("orchestrate");
  print("\n");
  return printGuide("worker");
}

int pluginCommand(const Args& args) {
  auto words = wordsAfter(args, "plugin");
  const std::string sub = words.empty() ? "" : words[0];
  int (*run)(const orch::ClaudeRunner&) = sub == "install"     ? pluginInstall
                                          : sub == "status"    ? pluginStatus
                                          : sub == "uninstall" ? pluginUninstall
                                                               : nullptr;
  if (!run) {
    // Like every family: its help, status 0 with no word, 1 for a word it
    // does not know.
    print("  qv plugin install | status | uninstall\n");
    return sub.empty() ? 0 : 1;
  }
  orch::ClaudeRunner claude;
  if (std::string program = base::look_path("claude", true); !program.empty())
    claude = orch::ClaudeAt(program);
  return run(claude);
}

}  // namespace qv::cli
