// Codex's report-back hooks: ten entries in Codex's hooks.json, each entered
// as trusted in config.toml with the digest of its definition. The notify
// line of older installs (Codex handing each turn's messages to qv as an
// argument, readable by every local user) is still recognised, and removed.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "qv/hooks/doc.h"
#include "qv/hooks/hooks.h"

namespace qv::hooks {

constexpr int kCodexVersion = 3;

struct CodexEvent {
  std::string name;
  std::string snake;  // the form trust keys and digests use
  int timeout = 0;    // 0: never given an entry
};

// The twelve events Codex names, the ten that get an entry first, in order.
const std::vector<CodexEvent>& codexEventNames();
const std::vector<std::string>& codexEvents();
// The snake-case name and the timeout of an event (none for another name).
const CodexEvent* codexEvent(std::string_view name);

// The qv command as Codex's shell runs it.
std::string codexQuote(const std::string& path);
std::string codexHookCommand(const Env& env);
// "sha256:" and the digest of the hook's definition as Codex computes it.
std::string codexHookHash(const std::string& event, const std::string& command, int timeout);

// The root's "hooks" object; created at the end when asked and missing; none
// when missing and not asked; an error when it is not an object.
base::Result<Value*> codexHooksObject(Object& root, bool create);

// The place of one installed hook: the event, its group's index and its
// index within the group (not always 0: a handler of ours kept in a group
// the user shares with it stays where it stands, and is trusted there).
struct CodexEntry {
  std::string event;
  int group = 0;
  int handler = 0;
};

struct CodexInstalled {
  Result result;
  std::vector<CodexEntry> entries;
};
std::pair<CodexInstalled, base::Status> installCodexHooks(const Env& env);
std::vector<CodexEntry> codexEntries(const Value& hooks);
std::pair<Result, base::Status> removeCodexHooks(const Env& env);

struct CodexHooksFound {
  std::set<std::string> events;
  int version = 0;
};
CodexHooksFound codexHooksInfo(const Env& env);

// The notify line qv wrote before: ours, and its version (1 without one).
struct CodexLine {
  bool ours = false;
  int version = 0;
};
CodexLine codexLineVersion(std::string_view line);
// The index of the first "notify =" line before any table header; -1 for none.
int topLevelNotify(const std::vector<std::string>& lines);
// Removes our notify line from config.toml, with a backup; the user's own stays.
std::pair<Result, base::Status> uninstallCodexNotify(const Env& env);

// The trust tables in config.toml (hooks.state), one per installed place.
struct CodexTrustWritten {
  Result result;
  std::vector<std::string> keys;
};
std::pair<CodexTrustWritten, base::Status> writeCodexTrust(const std::vector<CodexEntry>& places,
                                                           const std::vector<std::string>& recorded,
                                                           const Env& env);
std::string trustBlock(const std::string& key, const std::string& digest);
// The key of a hooks.state table header, empty for any other line.
std::string hookStateKey(std::string_view line);
// The text without the tables of those keys (each up to the next header).
std::pair<std::string, bool> removeTrust(std::string_view text, const std::set<std::string>& keys);

std::pair<Result, base::Status> InstallCodex(const Env& env);
std::pair<Result, base::Status> UninstallCodex(const Env& env);
SetInfo CodexInfo(const Env& env);
// Whether Codex reports to qv at all.
bool CodexStatus(const Env& env);

}  // namespace qv::hooks
