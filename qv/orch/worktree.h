// Workers' worktrees: a git worktree on a branch of its own for a worker in
// a repository, or a worktree of a hidden shadow repository that snapshots a
// folder outside git. Every git command of orchestration runs through
// `gitWith`.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "qv/orch/store.h"

namespace qv::orch {

// The fixed committer identities: the worker's own commits, and snapshot
// commits (also the fallback where git finds no committer e-mail).
struct Identity {
  const char* name;
  const char* email;
};
inline constexpr Identity kWorkerIdentity{"qv worker", "worker@qv.invalid"};
inline constexpr Identity kSnapshotIdentity{"qv snapshot", "snapshot@qv.invalid"};

// What git printed (trailing line ends removed) and, when it failed, why;
// the output is kept beside an error too.
struct GitOut {
  std::string out;
  std::optional<base::Error> err;
  bool ok() const { return !err; }
};

// Runs git with the prefix, then (for "commit" and "merge" where the folder
// has no committer e-mail) the snapshot identity, then the command.
GitOut gitWith(const std::vector<std::string>& prefix, const std::string& identityFolder,
               const std::vector<std::string>& command);
// The prefix for the worktree's repository: "-C" <Repo>, or for a snapshot
// worktree the shadow repository with the folder as its work tree.
GitOut repoGit(const Worktree& t, const std::vector<std::string>& command);

bool hasIdentity(const std::string& folder);
// The path with links resolved, or unchanged when that fails.
std::string realPath(const std::string& path);
// Whether `path` (links resolved) is `base` or lies below it.
bool inside(const std::string& path, const std::string& base);

// <home>/worktrees and <home>/shadow.
std::string WorktreesDir();
std::string ShadowsDir();
// <home>/worktrees/<last name>-<6 hex of the repository text>.
std::string worktreeParent(const std::string& repo);

// A folder too big to snapshot without the any-size flag.
struct TooBigError {
  std::string Folder;
  int64_t Files = 0, Bytes = 0;
  std::string text() const;
};
inline constexpr int64_t snapshotFileLimit = 20000;
inline constexpr int64_t snapshotByteLimit = 2147483648;

// The error of making a worktree; `tooBig` set when the folder was too big
// to snapshot unasked.
struct MakeError {
  base::Error err;
  std::optional<TooBigError> tooBig;
};

// A new worktree for the worker `name` of run `run`, started from the folder
// `start`: a git worktree inside a repository, else a snapshot worktree.
std::expected<Worktree, MakeError> MakeWorktreeWith(const std::string& start,
                                                    const std::string& run, const std::string& name,
                                                    bool anySize);
std::expected<Worktree, MakeError> makeShadowWorktree(const std::string& start,
                                                      const std::string& run,
                                                      const std::string& name, bool anySize);

// <home>/shadow/<12 hex>/git for a folder.
std::string shadowOf(const std::string& folder);
// The nearest folder, itself or above, with a shadow repository, and that
// repository; the folder itself when none has one.
std::pair<std::string, std::string> shadowFor(const std::string& folder);

// Copies the files ".worktreeinclude" names from the top folder into the
// new worktree; only files whose real path stays inside the top folder.
void copyIncluded(const std::string& top, const std::string& worktree);
void copyFile(const std::string& source, const std::string& target, mode_t mode);

// 20000 as "20,000"; 1536 as "1.5 KiB".
std::string count(int64_t n);
std::string Bytes(int64_t n);

nlohmann::ordered_json toJSON(const MergeResult& m);

}  // namespace qv::orch
