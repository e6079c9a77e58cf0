// The worker family: one row per "worker" sub-verb, with its own flags and
// its handler (each in the file of its name here).
#include <cstdio>

#include "qv/cli/help.h"
#include "qv/cli/orch/ops.h"
#include "qv/cli/orch/orch.h"
#include "qv/cli/orch/worker/brief.h"
#include "qv/cli/orch/worker/fan.h"
#include "qv/cli/orch/worker/inbox.h"
#include "qv/cli/orch/worker/names.h"
#include "qv/cli/orch/worker/own.h"
#include "qv/cli/orch/worker/question.h"
#include "qv/cli/orch/worker/read.h"
#include "qv/cli/orch/worker/send.h"
#include "qv/cli/orch/worker/start.h"
#include "qv/cli/orch/worker/stop.h"
#include "qv/cli/orch/worker/trees.h"
#include "qv/cli/orch/worker/wait.h"
#include "qv/cli/out.h"

namespace qv::cli {

std::span<const Verb> workerVerbs() {
  static const std::vector<Verb> t = [] {
    // release shares adopt's handler, and diff, merge and clean share one.
    std::vector<SubVerb> worker = {
        {.name = "start",
         .run = workerStart,
         .flags = workerStartFlags(),
         .hints = workerStartHints()},
        {.name = "rename", .run = workerRename},
        {.name = "about", .run = workerAbout, .flags = {{"--clear", false}}},
        {.name = "brief", .run = workerBrief, .flags = {{"--summary", true}}},
        {.name = "wait",
         .run = workerWait,
         .flags = {{"--any", false},
                   {"--for", true},
                   {"--brief", false},
                   {"--timeout", true},
                   {"--check-in", true}}},
        {.name = "read", .run = workerRead, .flags = {{"--brief", false}}},
        {.name = "send",
         .run = workerSend,
         .flags = {{"--file", true}, {"--title", true}, {"--doc", true}, {"--force", false}}},
        {.name = "done", .run = workerDone, .flags = {{"--summary", true}, {"--outcome", true}}},
        {.name = "list", .run = workerList, .flags = {{"--all", false}, {"--depth", true}}},
        {.name = "stop", .run = workerStop, .flags = {{"--yes", false}}},
        {.name = "adopt",
         .run = workerAdopt,
         .flags = {{"--role", true}, {"--no-brief", false}, {"--parent", true}, {"--owns", true}}},
        {.name = "release", .run = workerAdopt},
        {.name = "own", .run = workerOwn, .flags = {{"--root", true}, {"--clear", false}}},
        {.name = "inbox",
         .run = workerInbox,
         .flags = {{"--peek", false},
                   {"--ack", true},
                   {"--ack-all", false},
                   {"--wait", false},
                   {"--timeout", true}}},
        {.name = "question",
         .run = workerQuestion,
         .flags = {{"--timeout", true}, {"--resume", true}}},
        {.name = "reply", .run = workerReply},
        {.name = "trees", .run = workerTrees},
        {.name = "diff", .run = workerTree, .flags = {{"--stat", false}}},
        {.name = "ask", .run = workerAsk, .flags = {{"--agent", true}}},
        {.name = "merge", .run = workerTree, .flags = {{"--commit", false}, {"--squash", false}}},
        {.name = "clean",
         .run = workerTree,
         .flags = {{"--force", false}, {"--keep-branch", false}}},
        {.name = "fan", .run = workerFanList},
        {.name = "pick", .run = workerPick, .flags = {{"--commit", false}, {"--keep", false}}},
    };
    return std::vector<Verb>{{.name = "worker",
                              .run = workerCommand,
                              .flags = flagsOf(worker),
                              .subs = worker,
                              .json = true}};
  }();
  return t;
}

// Without a sub-verb, or with a word that names none: the help.
int workerCommand(const Args& args) {
  std::string text = withHome(orchHelp());
  std::fwrite(text.data(), 1, text.size(), stdout);
  size_t at = wordAt(args, "worker");
  return at == std::string::npos || at + 1 >= args.size() ? 0 : 1;
}

}  // namespace qv::cli
