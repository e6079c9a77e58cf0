/*
 * Sets, shows and clears the paths a worker may change. The verb resolves the worker, refuses one
 * on another machine, then either clears or parses the paths and fixes the root. The limit is kept
 * twice, in the pane's options and in the worker's entry of its run record, so setting and
 * clearing both touch the two. The options come first, and a failure there leaves the record as it
 * was.
 */
#include "qv/cli/orch/worker/own.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>

#include "base/runes.h"
#include "base/wire/worker_answers.h"
#include "qv/cli/orch/ops.h"
#include "qv/cli/orch/worker/names.h"
#include "qv/cli/out.h"
#include "qv/orch/ids.h"
#include "qv/orch/owns.h"
#include "qv/orch/store.h"

namespace qv::cli {

using json = nlohmann::json;

namespace {

constexpr const char* kOwnUsage =
    "qv worker own <id> \"src/auth/**,docs/auth.md\" [--root dir] | --clear   (id: %N, a name "
    "from qv worker list, machine/%N, machine/name)";

// The pane's worker in its run's record gets these owned paths; a pane
// that its run does not list changes no record.
void recordOwns(const std::string& pane, const std::vector<std::string>& paths) {
  const std::string run = workRun(pane);
  // A pane outside a run keeps its limit in the pane options alone.
  if (!orch::IsRun(run)) return;
  (void)orch::Update(run, [&](orch::Run& r) -> base::Status {
    orch::Worker* w = r.worker(pane);
    if (!w) return base::fail("not in the run");  // nothing to save
    // Returning a failure skips the save when nothing would change. The outcome of the update is
    // dropped, so neither this nor a missing worker reaches the caller.
    if (w->Owns == paths) return base::fail("unchanged");
    w->Owns = paths;
    return {};
  });
}

// A root given relative to the caller's folder: the hook compares it with
// the absolute paths the agent edits, so a relative one would own nothing.
std::string absoluteRoot(const std::string& root) {
  // An empty root stays empty so that applyOwns can put the pane's folder in its place; an
  // absolute one is kept exactly as typed.
  if (root.empty() || root.starts_with("/")) return root;
  std::error_code ec;
  auto abs = std::filesystem::absolute(root, ec);
  if (ec) return root;
  // From /w, "../x/" becomes "/w/../x/", then "/x/", and loses its last slash to give "/x". The
  // size test keeps a bare "/" whole.
  std::string out = abs.lexically_normal().string();
  while (out.size() > 1 && out.ends_with("/")) out.pop_back();
  return out;
}

}  // namespace

// Returns the root really used, which the caller needs for its output when it passed none.
base::Result<std::string> applyOwns(const std::string& pane, const std::vector<std::string>& paths,
                                    std::string root) {
  // Without a given root, the paths count from the folder the pane is in now. If tmux cannot tell
  // it, the root stays empty.
  if (root.empty())
    if (auto r = tx({"display-message", "-p", "-t", pane, "#{pane_current_path}"}); r.ok())
      root = r.out;
  if (auto s = setPaneOpts(pane, {"@qv-owns", joined(paths, ","), "@qv-root", root}); !s)
    return std::unexpected(s.error());
  recordOwns(pane, paths);
  return root;
}

void setOwns(const std::string& pane, const std::vector<std::string>& paths,
             const std::string& root, bool asJSON) {
  auto used = applyOwns(pane, paths, root);
  if (!used) die(asJSON, base::wire::WorkerNamed{pane}, used.error().text());
  if (asJSON) {
    printJSON(base::wire::WorkerOwns{.id = pane, .owns = paths, .root = *used});
    return;
  }
  std::string line =
      fmt::format("  {} may change only: {} (in {})\n", pane, joined(paths, ", "), *used);
  // The paths and the folder may hold control characters, which the terminal would otherwise act
  // on.
  line = base::runes::printable(line, true);
  std::fwrite(line.data(), 1, line.size(), stdout);
}

// Unsets both options, whatever tmux answers to each, and then empties the record, so one failed
// call does not stop the rest.
void clearOwns(const std::string& pane) {
  for (const char* option : {"@qv-owns", "@qv-root"})
    (void)tx({"set-option", "-p", "-u", "-t", pane, option});
  recordOwns(pane, {});
}

int workerOwn(const Args& args, bool asJSON) {
  std::vector<std::string> rest;
  // Without the word "own", `rest` stays empty and the usage text follows. Otherwise its first
  // element must be the worker, so flags go after the id.
  if (size_t at = wordAt(args, "own"); at != std::string::npos)
    rest.assign(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
  if (rest.empty() || rest[0].starts_with("-")) die(asJSON, json::object(), kOwnUsage);

  const Here h = here(asJSON);
  (void)h;
  const std::string worker = resolveWorker(rest[0], asJSON);
  // Local ids start with "%"; a remote one starts with its machine, and its pane options cannot be
  // set from here.
  if (!worker.starts_with("%"))
    die(asJSON, base::wire::WorkerNamed{worker},
        worker + " is on another machine: what it may change is set there");

  // Checked before the paths are read, so --clear wins over any paths in the same call.
  if (hasFlag(rest, "--clear")) {
    clearOwns(worker);
    if (asJSON)
      printJSON(base::wire::WorkerOwns{.id = worker});
    else
      std::printf("  %s may change anything again\n", worker.c_str());
    return 0;
  }

  std::vector<std::string> paths;
  for (size_t i = 1; i < rest.size(); ++i) {
    if (rest[i] == "--root") {
      ++i;  // its value is the folder, no path
      continue;
    }
    if (rest[i].starts_with("--")) continue;
    for (auto& p : orch::ParseOwns(rest[i])) paths.push_back(std::move(p));
  }
  if (paths.empty())
    die(asJSON, base::wire::WorkerNamed{worker},
        fmt::format("which paths? qv worker own {} \"src/auth/**\"", worker));
  // Without --root the empty string passes through absoluteRoot unchanged, which selects the
  // worker's current folder and not the caller's.
  setOwns(worker, paths, absoluteRoot(flagValue(rest, "--root").value_or("")), asJSON);
  return 0;
}

}  // namespace qv::cli
