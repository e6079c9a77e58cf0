#include "qv/orch/plugin.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/run.h"
#include "base/utf8_text.h"
#include "qv/home/home.h"

extern "C" {
extern const char qv_orch_guide_orchestrate[];
extern const char qv_orch_guide_orchestrate_end[];
extern const char qv_orch_guide_worker[];
extern const char qv_orch_guide_worker_end[];
}

namespace qv::orch {

namespace {

using namespace std::chrono_literals;

constexpr const char* kOwner = "OMRAK Inc.";

std::string userHome() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return pw->pw_dir;
  return ".";
}

std::string lessV(const std::string& version) {
  return version.starts_with("v") ? version.substr(1) : version;
}

// nlohmann's object keeps its keys sorted: two-space indentation and a
// final line end.
std::string record(const nlohmann::json& j) {
  return j.dump(2) + "\n";
}

base::Status writeAll(const std::string& root,
                      const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [rel, text] : files) {
    std::string path = base::join(root, rel);
    if (auto st = base::make_dirs(base::dirname(path), 0755); !st) return st;
    if (auto st = base::write_file(path, text, 0644); !st) return st;
  }
  return {};
}

// The skill text with its name line as Codex knows it.
std::string codexNamed(std::string text, const std::string& name) {
  const std::string from = "name: " + name + "\n";
  if (auto at = text.find(from); at != std::string::npos)
    text.replace(at, from.size(), "name: quorvel-" + name + "\n");
  return text;
}

}  // namespace

ClaudeRunner ClaudeAt(const std::string& program) {
  return [program](const std::vector<std::string>& words) {
    base::RunOptions o;
    o.argv.push_back(program);
    o.argv.insert(o.argv.end(), words.begin(), words.end());
    o.timeout = 30s;
    o.input = "";
    auto r = base::run(o);
    if (!r) return std::pair<std::string, base::Status>{"", base::fail(r.error())};
    std::string both = r->out + r->err;
    base::Status st;
    if (r->timed_out)
      st = base::fail("claude " + (words.empty() ? "" : words[0]) + ": timed out");
    else if (!r->ok())
      st = base::fail("claude: exit status " + std::to_string(r->exit_code));
    return std::pair<std::string, base::Status>{std::move(both), std::move(st)};
  };
}

base::Result<std::string> Guide(const std::string& name) {
  if (name == "orchestrate")
    return std::string(qv_orch_guide_orchestrate, qv_orch_guide_orchestrate_end);
  if (name == "worker") return std::string(qv_orch_guide_worker, qv_orch_guide_worker_end);
  return base::fail("no guide " + base::quoted(name) + " (orchestrate, worker)");
}

std::string orchestrateSkill() {
  return "---\n"
         "name: orchestrate\n"
         "description: \"Use when the user asks to split work across several coding agents, run "
         "agents in parallel, delegate a task to another agent and supervise it, or coordinate "
         "workers in tmux through qv. Not for a single quick subagent.\"\n"
         "allowed-tools: \"Bash(qv *)\"\n"
         "---\n"
         "\n"
         "You coordinate other coding agents (Claude Code, Codex) through `qv`. Each worker runs "
         "in its own tmux window, and the user can watch the delegation graph.\n"
         "\n"
         "Before any orchestration command, load the guide that matches the installed `qv`:\n"
         "\n"
         "```bash\n"
         "qv skills get orchestrate\n"
         "```\n"
         "\n"
         "Follow it exactly: start the run, start each worker, wait, read, report.\n";
}

std::string workerSkill() {
  return "---\n"
         "name: worker\n"
         "description: \"Use when the environment variable QV_RUN is set: you were started as a "
         "worker by qv orchestration and must report with qv worker done.\"\n"
         "user-invocable: false\n"
         "allowed-tools: \"Bash(qv *)\"\n"
         "---\n"
         "\n"
         "You are a worker of a qv run. Your task is in the file named by `$QV_TASK_FILE`.\n"
         "\n"
         "Load your obligations first:\n"
         "\n"
         "```bash\n"
         "qv skills get worker\n"
         "```\n";
}

std::string PluginRoot() {
  return base::join(home::Dir(), "plugins");
}

base::Result<std::string> WritePlugin(const std::string& version) {
  nlohmann::json market = {
      {"metadata",
       {{"description",
         "Orchestration for qv: coding agents handing work to other coding agents in tmux"}}},
      {"name", "quorvel"},
      {"owner", {{"name", kOwner}}},
      {"plugins", nlohmann::json::array(
                      {{{"description", "Delegate work to other coding agents in tmux through qv"},
                        {"name", "quorvel"},
                        {"source", "./quorvel"}}})}};
  nlohmann::json plugin = {
      {"author", {{"name", kOwner}}},
      {"description",
       "Delegate work to other coding agents in tmux through qv, and watch it as a graph"},
      {"name", "quorvel"},
      {"version", lessV(version)}};
  std::string root = PluginRoot();
  if (auto st = writeAll(root, {{".claude-plugin/marketplace.json", record(market)},
                                {"quorvel/.claude-plugin/plugin.json", record(plugin)},
                                {"quorvel/skills/orchestrate/SKILL.md", orchestrateSkill()},
                                {"quorvel/skills/worker/SKILL.md", workerSkill()}});
      !st)
    return base::fail(st.error());
  return root;
}

std::string CodexSkillsDir() {
  const char* c = std::getenv("CODEX_HOME");
  std::string home = c && *c ? std::string(c) : base::join(userHome(), ".codex");
  return base::join(home, "skills");
}

base::Result<std::string> WriteCodexSkills() {
  std::string dir = CodexSkillsDir();
  if (auto st = writeAll(
          dir, {{"quorvel-orchestrate/SKILL.md", codexNamed(orchestrateSkill(), "orchestrate")},
                {"quorvel-worker/SKILL.md", codexNamed(workerSkill(), "worker")}});
      !st)
    return base::fail(st.error());
  return dir;
}

void RemoveCodexSkills() {
  std::string dir = CodexSkillsDir();
  (void)base::remove_all(base::join(dir, "quorvel-orchestrate"));
  (void)base::remove_all(base::join(dir, "quorvel-worker"));
}

bool CodexSkillsInstalled() {
  return base::exists(base::join(CodexSkillsDir(), "quorvel-orchestrate"));
}

std::string PluginVersion() {
  auto text = base::read_file(base::join(PluginRoot(), "quorvel/.claude-plugin/plugin.json"));
  if (!text) return "";
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object()) return "";
  auto it = j.find("version");
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

void UpdateClaudePlugin(const ClaudeRunner& claude) {
  if (!claude) return;
  // Only the listing's text tells; its error does not matter.
  auto [listed, err] = claude({"plugin", "list"});
  if (listed.find("quorvel@quorvel") == std::string::npos) return;
  (void)claude({"plugin", "marketplace", "update", "quorvel"});
  (void)claude({"plugin", "update", "quorvel@quorvel", "--scope", "user"});
}

base::Result<bool> RefreshPlugin(const std::string& version, const ClaudeRunner& claude) {
  std::string written = PluginVersion();
  // Never written: the user did not install it, and a refresh does not.
  if (written.empty() || written == lessV(version)) return false;
  if (auto root = WritePlugin(version); !root) return base::fail(root.error());
  if (CodexSkillsInstalled()) (void)WriteCodexSkills();
  if (claude) UpdateClaudePlugin(claude);
  return true;
}

}  // namespace qv::orch
