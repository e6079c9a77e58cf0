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
        {"start", workerStart, workerStartFlags(), workerStartHints()},
        {"rename", workerRename},
        {"about", workerAbout, {{"--clear", false}}},
        {"brief", workerBrief, {{"--summary", true}}},
        {"wait",
         workerWait,
         {{"--any", false},
          {"--for", true},
          {"--brief", false},
          {"--timeout", true},
          {"--check-in", true}}},
        {"read", workerRead, {{"--brief", false}}},
        {"send",
         workerSend,
         {{"--file", true}, {"--title", true}, {"--doc", true}, {"--force", false}}},
        {"done", workerDone, {{"--summary", true}, {"--outcome", true}}},
        {"list", workerList, {{"--all", false}, {"--depth", true}}},
        {"stop", workerStop, {{"--yes", false}}},
        {"adopt",
         workerAdopt,
         {{"--role", true}, {"--no-brief", false}, {"--parent", true}, {"--owns", true}}},
        {"release", workerAdopt},
        {"own", workerOwn, {{"--root", true}, {"--clear", false}}},
        {"inbox",
         workerInbox,
         {{"--peek", false},
          {"--ack", true},
          {"--ack-all", false},
          {"--wait", false},
          {"--timeout", true}}},
        {"question", workerQuestion, {{"--timeout", true}, {"--resume", true}}},
        {"reply", workerReply},
        {"trees", workerTrees},
        {"diff", workerTree, {{"--stat", false}}},
        {"ask", workerAsk, {{"--agent", true}}},
        {"merge", workerTree, {{"--commit", false}, {"--squash", false}}},
        {"clean", workerTree, {{"--force", false}, {"--keep-branch", false}}},
        {"fan", workerFanList},
        {"pick", workerPick, {{"--commit", false}, {"--keep", false}}},
    };
    return std::vector<Verb>{{"worker", workerCommand, false, flagsOf(worker), worker}};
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
