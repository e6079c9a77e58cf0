// The verb table and the handlers it names (each `<verb>Command`, the rule
// in README.md). A handler takes the whole
// argument list (or, for verbs marked so, the arguments after the verb) and
// returns the exit status; it may also end early through die or fail. Each
// family folder opens with its rows: every verb with its flags, and every
// sub-verb with its own flags and handler; the dispatcher refuses any other
// flag before the handler runs.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv/cli/flags.h"

namespace qv::cli {

using Args = std::vector<std::string>;
using Handler = int (*)(const Args& args);
// A sub-verb's handler: the same arguments as its verb's, and whether
// "--json" is among them.
using SubHandler = int (*)(const Args& args, bool json);

// A sub-verb: the first word after the verb that is no flag (nor a flag's
// value), with flags of its own.
struct SubVerb {
  std::string_view name;
  SubHandler run;
  FlagSpec flags = {};
  FlagHints hints = {};
};

struct Verb {
  std::string_view name;
  // With sub-verbs: what runs when no sub-verb word is given or it names none.
  Handler run;
  bool afterVerb = false;  // the handler gets only the arguments after the verb
  // Besides the global flags; a verb with sub-verbs takes all of theirs
  // when no sub-verb is named (it shows its help then).
  FlagSpec flags = {};
  std::vector<SubVerb> subs = {};
  // The verb reads every word itself, dashes and all (the dashboard skips
  // what names no view), so the dispatcher checks none of them.
  bool ownWords = false;
  // It (every sub-verb of it) answers in JSON with --json; elsewhere --json
  // is refused like any flag it does not take.
  bool json = false;
};

// Every verb, the families' rows in one table; matched byte for byte.
std::span<const Verb> verbTable();
// Each family's rows, in its folder.
std::span<const Verb> shareVerbs();
std::span<const Verb> sessionsVerbs();
std::span<const Verb> accountVerbs();
std::span<const Verb> reachVerbs();
std::span<const Verb> machineVerbs();
std::span<const Verb> agentsVerbs();
std::span<const Verb> docVerbs();
std::span<const Verb> orchVerbs();
std::span<const Verb> workerVerbs();
std::span<const Verb> taskVerbs();
// Every flag of the sub-verbs: a verb's flags when none is named.
FlagSpec flagsOf(const std::vector<SubVerb>& subs);
// The flags the start verb takes, kept by the verbs that start a share later.
FlagSpec startFlags();
const Verb* lookupVerb(std::string_view name);
// qv without a verb: the start verb's flags.
const Verb& noVerb();

// The whole argument list checked against the verb's flags (a sub-verb's own
// when it has them), the verb's word at `at` (npos for no verb) left out:
// empty when every flag is known, else the message for the first stranger.
std::string checkVerbFlags(const Verb& verb, const Args& args, size_t at);
// The sub-verb row the arguments name, or none.
const SubVerb* subVerbRow(const Verb& verb, const Args& args, size_t at);

// The verb a mistyped word most likely meant, or "" when none is close.
std::string nearestVerb(std::string_view word);
// The one of `names` a typing slip of `word` most likely meant, or "".
std::string nearestWord(std::string_view word, std::span<const std::string_view> names);

// The version text Run was given.
const std::string& Version();

// Without a verb.
int startCommand(const Args& args);      // start sharing, or show the join screen again
int skillHereCommand(const Args& args);  // qv --skill: the guide for this pane

// Share this terminal (share/, sessions/).
int urlCommand(const Args& args);
int listCommand(const Args& args);
int attachCommand(const Args& args);
int stopCommand(const Args& args);
int restartCommand(const Args& args);
int restartNowCommand(const Args& args);
int handoverCommand(const Args& args);
int keepaliveCommand(const Args& args);
int preflightCommand(const Args& args);
int serviceCommand(const Args& args);
int restoreCommand(const Args& args);

// Sign-in, machines and reach (account/, reach/).
int loginCommand(const Args& args);
int logoutCommand(const Args& args);
int whoamiCommand(const Args& args);
int machinesCommand(const Args& args);
int renameCommand(const Args& args);
int relayCommand(const Args& args);
int routeCommand(const Args& args);
int relayChildCommand(const Args& args);
int tailscaleCommand(const Args& args);

// Coding agents, documents and orchestration (agents/, doc/, orch/).
int hooksCommand(const Args& args);  // after the verb
int usageCommand(const Args& args);  // after the verb
int historyCommand(const Args& args);
int goalCommand(const Args& args);  // after the verb
int orchCommand(const Args& args);
int workerCommand(const Args& args);
int taskCommand(const Args& args);
int gateCommand(const Args& args);
int skillsCommand(const Args& args);
int pluginCommand(const Args& args);
int projectCommand(const Args& args);
int docCommand(const Args& args);
int ciCommand(const Args& args);
int awakeCommand(const Args& args);  // after the verb

// This machine and the share's releases (machine/, share/).
int versionCommand(const Args& args);
int ptysCommand(const Args& args);
int helpCommand(const Args& args);
int uiCommand(const Args& args);  // after the verb
int statusCommand(const Args& args);
int setCommand(const Args& args);
int upgradeCommand(const Args& args);
int rollbackCommand(const Args& args);
int upgradeJobCommand(const Args& args);

}  // namespace qv::cli
