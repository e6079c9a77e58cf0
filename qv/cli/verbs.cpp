#include "qv/cli/verbs.h"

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

FlagSpec withSkill(FlagSpec flags) {
  flags.emplace("--skill", false);
  return flags;
}

// Every flag of the worker sub-verbs; `worker start` checks against its own.
FlagSpec workerFlags() {
  FlagSpec t = workerStartFlags();
  t.insert(
      {{"--any", false},     {"--for", true},     {"--brief", false},       {"--timeout", true},
       {"--check-in", true}, {"--file", true},    {"--title", true},        {"--doc", true},
       {"--resume", true},   {"--peek", false},   {"--ack", true},          {"--ack-all", false},
       {"--wait", false},    {"--summary", true}, {"--outcome", true},      {"--all", false},
       {"--depth", true},    {"--yes", false},    {"--role", true},         {"--no-brief", false},
       {"--parent", true},   {"--clear", false},  {"--stat", false},        {"--commit", false},
       {"--squash", false},  {"--force", false},  {"--keep-branch", false}, {"--keep", false},
       {"--root", true}});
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
      {"restart", restartShare, false, {{"--yes", false}, {"-y", false}}},
      {"service", serviceCommand, false, startFlags()},
      {"__restart", restartNow},
      {"__handover", handover},
      {"__keepalive", keepalive, false, startFlags()},
      {"__preflight", preflightCommand},
      {"orch",
       orchCommand,
       false,
       {{"--objective", true},
        {"--run", true},
        {"--all", false},
        {"--limit", true},
        {"--depth", true}}},
      {"worker",
       workerCommand,
       false,
       workerFlags(),
       {{"start", workerStartFlags(), workerStartHints()}}},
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

std::string checkVerbFlags(const Verb& verb, const Args& args, size_t at) {
  if (verb.ownWords) return {};
  Args rest;
  rest.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i)
    if (i != at) rest.push_back(args[i]);
  const FlagSpec* flags = &verb.flags;
  const FlagHints* hints = nullptr;
  if (at != std::string::npos && at + 1 < args.size()) {
    for (const SubVerbFlags& sub : verb.subs) {
      if (sub.name != args[at + 1]) continue;
      flags = &sub.flags;
      hints = &sub.hints;
    }
  }
  return checkFlags(rest, *flags, hints);
}

}  // namespace qv::cli
