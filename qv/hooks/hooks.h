// The catalogue of coding agents that qv knows, where each keeps its
// settings, the hook command the hooks run, and the state of each agent's
// installed hook set.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "base/wire/hooks.h"

namespace qv::hooks {

struct Value;

// The backups one install or uninstall has made, by file (Env::Made).
struct BackupsMade {
  std::mutex mu;
  std::map<std::string, std::string> byFile;
};

// Where each agent keeps its settings on this machine. A plain value: every
// operation takes it by value and none changes it, save for the record of
// the backups its operation made.
struct Env {
  std::string Home;
  std::string ClaudeDir;
  std::string CodexDir;
  std::string GeminiDir;
  std::string OpencodeDir;
  std::string PiDir;
  std::string KimiDir;
  std::string QwenDir;
  std::string Qv;
  bool CodexInstalled = false;
  std::function<int64_t()> Now;  // Unix milliseconds; the system clock when absent
  std::string StateDir;
  // The backups of the operation this Env serves: a file it writes twice
  // (Codex's config.toml: its trust tables, then the old notify line;
  // Claude's settings: its hooks, then the status line) keeps its first
  // backup, which holds what the file held before qv touched it, however
  // the writes fall across seconds. DefaultEnv and OneOperation start one.
  std::shared_ptr<BackupsMade> Made;

  int64_t now() const;
  std::string claudeDir() const;
  std::string codexDir() const;
  std::string geminiDir() const;
  std::string opencodeDir() const;
  std::string piDir() const;
  std::string kimiDir() const;
  std::string qwenDir() const;

  std::string ClaudeSettings() const;
  std::string ClaudeHome() const;
  std::string CodexConfig() const;
  std::string CodexHooksFile() const;
  // Codex's hooks.json with the Codex folder's links resolved: the first part
  // of the trust keys.
  std::string codexKeySource() const;
  std::string KimiConfig() const;
  std::string OpencodePlugin() const;
  std::string PiExtension() const;
  std::string GeminiSettings() const;
  std::string QwenSettings() const;
  std::string prefsPath() const;
};

// A file an install or uninstall wrote, and the backups of what it held
// before each write (none for a new file).
struct Written {
  std::string File;
  std::vector<std::string> Backups;
};

// The outcome of one install or uninstall.
struct Result {
  std::string File;
  bool Changed = false;
  std::string Backup;
  std::string Note;
  // When a set spans files (Codex: hooks.json and config.toml): each one
  // written, in order, also those written before a failure. File and Backup
  // stay those of the first file.
  std::vector<Written> Wrote;
  // Adds a part's file to Wrote (once, with each of its backups) when the
  // part changed it.
  void wrote(const Result& part);
};

enum class State { None = 1, Partial = 2, Outdated = 3, Installed = 4 };

struct SetInfo {
  std::string state = "none";
  int Version = 0;
  int Required = 0;
  std::vector<std::string> Missing;
};

// Its record (base/wire/hooks.h), as text.
std::string SetInfoJSON(const SetInfo& s);

struct Agent {
  std::string ID;
  std::string Name;
  std::vector<std::string> Dirs;
  std::string Bin;
  std::function<std::pair<Result, base::Status>(const Env&)> Install;
  std::function<std::pair<Result, base::Status>(const Env&)> Uninstall;
  std::function<State(const Env&)> Status;
  std::function<SetInfo(const Env&)> Info;
  std::string Why;

  bool Hookable() const { return static_cast<bool>(Install); }
  bool Found(const Env& env) const;
};

// The ten agents, in their fixed order; a fresh copy on every call.
std::vector<Agent> Agents();

// This machine's places, for one operation (a record of its backups of its own).
Env DefaultEnv();
// `env` for one install or uninstall: with a record of its own backups unless
// it has one already.
Env OneOperation(Env env);
std::string homeVar(std::string_view value, const std::string& home);
std::string QvCommand();
std::string quoteCommand(const std::string& path);

std::string claudeCommand(const Env& env);
std::string geminiCommand(const Env& env);
std::string qwenCommand(const Env& env);

struct HookMatch {
  bool ours = false;
  int version = 0;
};
// Whether a command text is a qv hook command, and the version it carries.
HookMatch hookVersion(std::string_view command);
// Whether one JSON value of an agent's settings is a hook entry of qv's.
HookMatch ourVersion(const Value& v);

std::map<std::string, std::string> States(const Env& env);
std::map<std::string, SetInfo> Sets(const Env& env);
std::vector<Agent> Incomplete(const Env& env);
std::vector<Agent> Hookable(const Env& env);

// The state word of a set as a State.
State stateOf(const std::string& word);

// Surrounding white space removed.
std::string_view trimmed(std::string_view s);
// Whether the text ends with the qv program, by any path, quoted or not.
bool endsWithQvProgram(std::string_view text);

// Search-path lookup of a program, absolute entries only.
std::string lookPath(const std::string& name);

}  // namespace qv::hooks

template <>
struct base::records::Decl<qv::hooks::SetInfo> {
  using R = qv::hooks::SetInfo;
  // Each key's member, by name.
  struct Names {
    static constexpr auto state = &R::state;
    static constexpr auto version = &R::Version;
    static constexpr auto required = &R::Required;
    static constexpr auto missing = &R::Missing;
  };
  static constexpr auto fields = base::wire::hook_set_fields<Names>();
};
