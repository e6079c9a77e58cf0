// The coding agents qv knows, one row each: its word, its product name,
// the programs that run it, its folder and hook set, the forms its screen
// shows, its icon and how a conversation of it is resumed. Every client
// (the hooks, the watcher, the icons, the restore, the pages) reads its
// kinds from here; README.md beside says what a new agent adds.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base::agents {

// The hook set an install writes for a kind.
enum class HookSet {
  none,      // found on the machine, but it offers no place for qv's hooks
  settings,  // a "hooks" object in its settings.json
  codex,     // entries in hooks.json, each trusted by a table in config.toml
  kimi,      // [[hooks]] tables at the end of config.toml
  module,    // one qv-hook.js module in its plugin folder
};

// The lines of an agent's screen that show it busy (qv/watch/screen.cpp
// holds their patterns).
enum Form : unsigned {
  kPromptBox = 1u << 0,       // the spinner line, "esc to interrupt" under the
                              // prompt box between two rules, the mark of an
                              // interrupted turn, a half-moon title
  kTimedInterrupt = 1u << 1,  // "(12s • esc to interrupt)"
  kCancelHint = 1u << 2,      // "(esc to cancel, …)"
  kTimedCancel = 1u << 3,     // "(3s · esc to cancel)"
  kBlockBar = 1u << 4,        // "■■■■ esc"
  kBrailleRule = 1u << 5,     // a rule with a braille spinner in it
};

// The forms read for a pane whose agent is none of the kinds.
inline constexpr unsigned kUnknownForms = kPromptBox | kTimedInterrupt | kCancelHint;

// When the screen may end a turn that hooks began.
enum class ScreenEnd {
  quiet,     // once the screen stayed quiet a while
  withBox,   // as quiet, but only while its prompt box shows
  hooksOnly  // never: a hook ends each turn
};

struct Kind {
  std::string_view id;    // the word in hook commands, records and pages
  std::string_view name;  // the product's name, for people
  // Its name where room is short (the usage bars, the sidebar's groups);
  // empty: its word.
  std::string_view shortName = {};
  // The program names that run it, space separated, lower case, without
  // ".exe"; `prefix` also ("codex-…"), and a bare version number
  // ("2.1.4", how Claude's installer names its program) when `versioned`.
  std::string_view commands;
  std::string_view prefix = {};
  bool versioned = false;
  // Its settings folder below the home folder, the variable that moves it
  // (empty: none of its own), and further folders that show it is here;
  // all space separated but `home`.
  std::string_view home = {};
  std::string_view homeVar = {};
  std::string_view alsoFound = {};
  HookSet hooks = HookSet::none;
  std::string_view noHooksWhy = {};  // for HookSet::none: why qv cannot hook it
  // What the watcher takes from its hooks: the data key of its resume id
  // when not "session_id"; its "Agent"/"Task" and "AskUserQuestion" tool
  // events are noted and its subagents adopted from their meta files; its
  // subagents' events are signs of their life; a tool event ends a wait
  // for permission (it tells of no permission's result).
  std::string_view threadKey = {};
  bool toolNotes = false;
  bool subagentLife = false;
  bool toolGrants = false;
  unsigned forms = 0;  // Form bits
  // The hint that ends an option of its prompts names the key that picks it
  // ("(esc)"), rather than the option's number.
  bool hintKeys = false;
  ScreenEnd screenEnd = ScreenEnd::quiet;
  std::string_view icon = "generic-agent";  // the command-icon registry's id
  // Its resume lines: a conversation by id (the id follows), its last
  // conversation, and its own list to pick from; empty when qv cannot.
  std::string_view resumeById = {};
  std::string_view resumeLast = {};
  std::string_view resumeChoice = {};
  // What qv starts it as: a new pane's agent from the page (`launch`); an
  // orchestration's worker and a saved project's member (`worker`); a
  // reader of a tree, with the command that keeps it from writing
  // (`readOnly`; empty: it reads no tree).
  bool launch = false;
  bool worker = false;
  std::string_view readOnly = {};
  bool usage = false;  // qv reads its plan's usage and guards its limits (qv/usage)
  bool chat = false;   // the chat reads and sends its conversations (qv/chat)
  // Its older hooks handed the event as the command's last word; `qv hook`
  // still reads it from there when one is given.
  bool eventAsArg = false;

  // Whether qv follows it: it reports through hooks qv installs.
  constexpr bool followed() const { return hooks != HookSet::none; }
  // Whether its hooks run `qv hook <id>` as a command line (a module hands
  // its events over itself).
  constexpr bool hookCommand() const {
    return hooks == HookSet::settings || hooks == HookSet::codex || hooks == HookSet::kimi;
  }
  constexpr bool resumable() const { return !resumeById.empty(); }
};

inline constexpr Kind kClaude{
    .id = "claude",
    .name = "Claude Code",
    .shortName = "Claude",
    .commands = "claude",
    .versioned = true,
    .home = ".claude",
    .homeVar = "CLAUDE_CONFIG_DIR",
    .hooks = HookSet::settings,
    .toolNotes = true,
    .subagentLife = true,
    .forms = kPromptBox,
    .screenEnd = ScreenEnd::withBox,
    .icon = "claude",
    .resumeById = "claude --resume ",
    .resumeLast = "claude --continue",
    .resumeChoice = "claude --resume",
    .launch = true,
    .worker = true,
    .readOnly = "claude --permission-mode plan",
    .usage = true,
    .chat = true,
};

inline constexpr Kind kCodex{
    .id = "codex",
    .name = "Codex",
    .shortName = "Codex",
    .commands = "codex",
    .prefix = "codex-",
    .home = ".codex",
    .homeVar = "CODEX_HOME",
    .hooks = HookSet::codex,
    .threadKey = "thread-id",
    .subagentLife = true,
    .forms = kTimedInterrupt,
    .hintKeys = true,
    .resumeById = "codex resume ",
    .resumeLast = "codex resume --last",
    .resumeChoice = "codex resume",
    .launch = true,
    .worker = true,
    .readOnly = "codex --sandbox read-only",
    .usage = true,
    .chat = true,
    .eventAsArg = true,
};

inline constexpr Kind kGemini{
    .id = "gemini",
    .name = "Gemini CLI",
    .shortName = "Gemini",
    .commands = "gemini",
    .home = ".gemini",
    .hooks = HookSet::settings,
    .forms = kCancelHint,
    .icon = "googlegemini",
    .launch = true,
};

inline constexpr Kind kOpencode{
    .id = "opencode",
    .name = "opencode",
    .shortName = "opencode",
    .commands = "opencode",
    .home = ".config/opencode",
    .alsoFound = ".local/share/opencode",
    .hooks = HookSet::module,
    .toolGrants = true,
    .forms = kTimedInterrupt | kCancelHint | kBlockBar,
    .icon = "opencode",
    .worker = true,
    .eventAsArg = true,
};

inline constexpr Kind kPi{
    .id = "pi",
    .name = "Pi",
    .commands = "pi",
    .home = ".pi/agent",
    .homeVar = "PI_CODING_AGENT_DIR",
    .hooks = HookSet::module,
    .forms = kTimedInterrupt | kCancelHint | kBrailleRule,
    .worker = true,
    .readOnly = "pi --tools read,grep,find,ls",
    .eventAsArg = true,
};

inline constexpr Kind kKimi{
    .id = "kimi",
    .name = "Kimi Code",
    .commands = "kimi kimi-code",
    .home = ".kimi-code",
    .homeVar = "KIMI_CODE_HOME",
    .hooks = HookSet::kimi,
    .forms = kTimedInterrupt | kCancelHint,
    .screenEnd = ScreenEnd::hooksOnly,
};

inline constexpr Kind kQwen{
    .id = "qwen",
    .name = "Qwen Code",
    .commands = "qwen",
    .home = ".qwen",
    .homeVar = "QWEN_HOME",
    .hooks = HookSet::settings,
    .subagentLife = true,
    .forms = kTimedInterrupt | kCancelHint | kTimedCancel,
    .icon = "qwen",
};

inline constexpr Kind kCopilot{
    .id = "copilot",
    .name = "GitHub Copilot CLI",
    .commands = "copilot",
    .home = ".copilot",
    .alsoFound = ".config/github-copilot",
    .noHooksWhy = "no place to register a command against its events yet",
    .icon = "githubcopilot",
};

inline constexpr Kind kAider{
    .id = "aider",
    .name = "Aider",
    .commands = "aider",
    .home = ".aider",
    .noHooksWhy = "it has no event hooks",
};

inline constexpr Kind kGoose{
    .id = "goose",
    .name = "goose",
    .commands = "goose",
    .home = ".config/goose",
    .noHooksWhy = "no place to register a command against its events yet",
};

// Every kind, in the fixed order lists show them.
inline constexpr std::array<const Kind*, 10> kKinds = {
    &kClaude, &kCodex, &kGemini, &kOpencode, &kPi, &kKimi, &kQwen, &kCopilot, &kAider, &kGoose,
};

inline constexpr std::span<const Kind* const> kinds() {
  return kKinds;
}

// The kind of a word; nothing for a word that is none (exact, lower case).
constexpr const Kind* byId(std::string_view id) {
  for (const Kind* k : kKinds)
    if (k->id == id) return k;
  return nullptr;
}

// The kind qv follows of a word; nothing for other words and for kinds it
// does not follow.
constexpr const Kind* followedById(std::string_view id) {
  const Kind* k = byId(id);
  return k && k->followed() ? k : nullptr;
}

// Whether a space-separated list holds a word.
constexpr bool listed(std::string_view list, std::string_view word) {
  while (!list.empty()) {
    size_t end = list.find(' ');
    if (list.substr(0, end) == word) return true;
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return false;
}

// The words of a space-separated list (`commands`, `alsoFound`).
std::vector<std::string_view> wordsOf(std::string_view list);

// The followed kind a pane's command runs ("claude", "2.1.4", "Codex.exe",
// "codex-aarch64"); nothing for any other command.
const Kind* forCommand(std::string_view command);

// The kind qv starts as a worker of a word; nothing for any other word.
constexpr const Kind* workerById(std::string_view id) {
  const Kind* k = byId(id);
  return k && k->worker ? k : nullptr;
}

// The words of the worker kinds as a list in a sentence: "claude, codex,
// opencode or pi".
std::string workerWords();

// A usage kind's short name, else the word as given.
constexpr std::string_view usageName(std::string_view id) {
  const Kind* k = byId(id);
  return k && k->usage ? k->shortName : id;
}

// The forms to read on the screen of a pane of this agent (a kind's word,
// "other", or empty).
unsigned formsOf(std::string_view agent);

}  // namespace base::agents
