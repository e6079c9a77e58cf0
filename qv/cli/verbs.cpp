#include "qv/cli/verbs.h"

#include <algorithm>

#include "base/utf8_text.h"

namespace qv::cli {

namespace {

// The start verb's flags, also kept by the verbs that start a share later.
FlagSpec startFlags() {
  return {{"--session", true},
          {"--mux", true},
          {"--command", true},
          {"--no-tunnel", false},
          {"--no-telemetry", false}};
}

// With no share running, restart is a start and takes the start's flags.
FlagSpec restartFlags() {
  FlagSpec t = startFlags();
  t.insert({{"--yes", false}, {"-y", false}});
  return t;
}

FlagSpec withSkill(FlagSpec flags) {
  flags.emplace("--skill", false);
  return flags;
}

// Each worker sub-verb's own flags: a flag of one sub-verb is refused by the
// others.
const std::vector<SubVerbFlags>& workerSubs() {
  static const std::vector<SubVerbFlags> t = {
      {"start", workerStartFlags(), workerStartHints()},
      {"rename", {}},
      {"about", {{"--clear", false}}},
      {"brief", {{"--summary", true}}},
      {"wait",
       {{"--any", false},
        {"--for", true},
        {"--brief", false},
        {"--timeout", true},
        {"--check-in", true}}},
      {"read", {{"--brief", false}}},
      {"send", {{"--file", true}, {"--title", true}, {"--doc", true}, {"--force", false}}},
      {"done", {{"--summary", true}, {"--outcome", true}}},
      {"list", {{"--all", false}, {"--depth", true}}},
      {"stop", {{"--yes", false}}},
      {"adopt", {{"--role", true}, {"--no-brief", false}, {"--parent", true}, {"--owns", true}}},
      {"release", {}},
      {"own", {{"--root", true}, {"--clear", false}}},
      {"inbox",
       {{"--peek", false},
        {"--ack", true},
        {"--ack-all", false},
        {"--wait", false},
        {"--timeout", true}}},
      {"question", {{"--timeout", true}, {"--resume", true}}},
      {"reply", {}},
      {"trees", {}},
      {"diff", {{"--stat", false}}},
      {"ask", {{"--agent", true}}},
      {"merge", {{"--commit", false}, {"--squash", false}}},
      {"clean", {{"--force", false}, {"--keep-branch", false}}},
      {"fan", {}},
      {"pick", {{"--commit", false}, {"--keep", false}}},
  };
  return t;
}

const std::vector<SubVerbFlags>& orchSubs() {
  static const std::vector<SubVerbFlags> t = {
      {"start", {{"--objective", true}}},
      {"unarchive", {}},
      {"accept-remote", {}},
      {"status", {{"--all", false}, {"--depth", true}}},
      {"history", {{"--run", true}, {"--all", false}, {"--limit", true}}},
  };
  return t;
}

// What a verb without a sub-verb word is checked against: every flag of its
// sub-verbs (it shows its help then).
FlagSpec flagsOf(const std::vector<SubVerbFlags>& subs) {
  FlagSpec t;
  for (const SubVerbFlags& sub : subs) t.insert(sub.flags.begin(), sub.flags.end());
  return t;
}

FlagSpec taskFlags() {
  FlagSpec t = taskCreateFlags();
  t.insert(taskStartFlags().begin(), taskStartFlags().end());
  t.insert({{"--ready", false}, {"--timeout", true}});
  return t;
}

const std::vector<Verb>& verbs() {
  static const std::vector<Verb> t = {
      {"url", printURL},
      {"ls", list, false, {{"--plain", false}}},
      {"list-sessions", list, false, {{"--plain", false}}},
      {"attach", attach, false, {{"--window", true}}},
      {"exit", stop, false, {{"--force", false}, {"-f", false}}},
      {"stop", stop, false, {{"--force", false}, {"-f", false}}},
      {"login", login, false, {{"--force", false}}},
      {"logout", logout},
      {"whoami", whoami},
      {"machines", listMachines},
      {"rename", rename, false, {{"--reset", false}}},
      {"upgrade", upgradeCommand, false, {{"--channel", true}}},
      {"update", upgradeCommand, false, {{"--channel", true}}},
      {"ci",
       ciCommand,
       false,
       {{"--job", true}, {"--failed", false}, {"--follow", false}, {"--all", false}, {"-R", true}}},
      {"awake", awakeCommand, true},
      {"version", versionVerb},
      {"ptys", ptysVerb, false, {{"--all", false}, {"--yes", false}}},
      {"ui", uiVerb, true, {}, {}, true},
      {"doc",
       docCommand,
       false,
       {{"--title", true},
        {"--folder", true},
        {"--tree", false},
        {"--by", true},
        {"--here", false},
        {"--undo", false}}},
      {"set", setCommand, false, {{"--reset", false}}},
      {"status", statusCommand, false, {{"--exact", false}}},
      {"hooks", hooksCommand, true, {{"--usage", false}}},
      {"usage", usageCommand, true},
      {"history", historyCommand, false, {{"--agent", true}, {"--cwd", true}}},
      {"restore",
       restoreCommand,
       false,
       {{"--list", false},
        {"--from", true},
        {"--dry-run", false},
        {"-n", false},
        {"--no-resume-agents", false},
        {"--pending", false},
        {"--decline", false}}},
      {"restart", restartShare, false, restartFlags()},
      {"service", serviceCommand, false, startFlags()},
      {"__restart", restartNow},
      {"__handover", handover},
      {"__keepalive", keepalive, false, startFlags()},
      {"__preflight", preflightCommand},
      {"orch", orchCommand, false, flagsOf(orchSubs()), orchSubs()},
      {"worker", workerCommand, false, flagsOf(workerSubs()), workerSubs()},
      {"task",
       taskCommand,
       false,
       taskFlags(),
       {{"create", taskCreateFlags()},
        {"start", taskStartFlags(), taskStartHints()},
        {"list", {{"--ready", false}}},
        {"wait", {{"--timeout", true}}}}},
      {"gate",
       gateCommand,
       false,
       {{"--option", true}, {"--title", true}, {"--text", false}, {"--all", false}}},
      {"goal", goalCommand, true, {{"--file", true}, {"--pane", true}}},
      {"skills", skillsCommand},
      {"plugin", pluginCommand},
      {"project", projectCommand, false, projectFlags()},
      {"relay", relayCommand, false, {{"--token", true}}},
      {"route", routeCommand},
      {"__relay", relayChild, false, {{"--to", true}}},
      {"__tailscale", tailscaleChild, false, {{"--to", true}}},
      {"rollback", rollback},
      {"__upgrade", remoteUpgrade, false, {{"--id", true}}},
      {"help", helpVerb},
  };
  return t;
}

}  // namespace

std::span<const Verb> verbTable() {
  return verbs();
}

const Verb* lookupVerb(std::string_view name) {
  for (const Verb& v : verbs())
    if (v.name == name) return &v;
  return nullptr;
}

const Verb& noVerb() {
  static const Verb v{"", start, false, withSkill(startFlags())};
  return v;
}

namespace {

// The table a verb's arguments are checked against: a sub-verb's own when
// the word after the verb names one, else the verb's.
const SubVerbFlags* subOf(const Verb& verb, const Args& args, size_t at) {
  if (at == std::string::npos || at + 1 >= args.size()) return nullptr;
  const SubVerbFlags* found = nullptr;
  for (const SubVerbFlags& sub : verb.subs)
    if (sub.name == args[at + 1]) found = &sub;
  return found;
}

}  // namespace

std::string checkVerbFlags(const Verb& verb, const Args& args, size_t at) {
  if (verb.ownWords) return {};
  Args rest;
  rest.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i)
    if (i != at) rest.push_back(args[i]);
  const SubVerbFlags* sub = subOf(verb, args, at);
  return checkFlags(rest, sub ? sub->flags : verb.flags, sub ? &sub->hints : nullptr);
}

namespace {

// Edits (insert, delete, replace, swap of neighbours) from a to b.
size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

std::string nearestVerb(std::string_view word) {
  // Long words would cost much and are no typing slip.
  if (word.empty() || word.size() > 32) return {};
  const std::string typed = base::ascii_lower(word);
  // One slip in a short word, two in a longer one; never most of the word.
  const size_t allowed = typed.size() <= 4 ? 1 : 2;
  std::string best;
  size_t bestDistance = allowed + 1;
  for (const Verb& v : verbs()) {
    if (v.name.starts_with("__")) continue;
    size_t d = editDistance(typed, v.name);
    if (d < bestDistance && d < v.name.size()) {
      best = v.name;
      bestDistance = d;
    }
  }
  return best;
}

}  // namespace qv::cli
