// Git worktrees of workers: making one, its changes, committing, merging
// into the user's checkout and removing it.
#include "qv/orch/worktree.h"

#include <glob.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/record.h"
#include "base/run.h"
#include "base/runes.h"
#include "base/wire/orch.h"
#include "qv/home/home.h"

// Runs git as a child process to give each worker a branch and checkout of its own, to read and
// commit what changed there, and to merge or remove it. Making a worktree first asks git for the
// checkout around the start folder and turns to a snapshot repository when there is none. From
// then on a non-empty Shadow decides how repoGit addresses the repository and how the base is
// described. Changes, Dirty, Commit, Merge and Remove each begin with Sound, so that a stored
// record's branch, base and paths are checked before they become git arguments. Failures come back
// as values that carry git's own message where it gave one.
template <>
struct base::records::Decl<qv::orch::MergeResult> {
  using R = qv::orch::MergeResult;
  // Each key's member, by name.
  struct Names {
    static constexpr auto merged = &R::Merged;
    static constexpr auto conflicts = &R::Conflicts;
    static constexpr auto into = &R::Into;
    static constexpr auto commits = &R::Commits;
  };
  static constexpr auto fields = base::wire::orch_merge_fields<Names>();
};

namespace qv::orch {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Only newlines at the end go: the first line of a short status can begin with a space that is
// part of its code, as in " M file", and a full trim would eat it.
std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::string trimmed(std::string_view s) {
  return std::string(base::runes::trim(s));
}

// A glob pattern that matches the text itself.
std::string globQuote(const std::string& s) {
  // "a[1]" becomes "a\[1\]", so a folder with such a name is matched literally.
  std::string out;
  for (char c : s) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The relative path from base to target, or nothing.
std::optional<std::string> relPath(const std::string& base, const std::string& target) {
  std::error_code ec;
  // Works on the text alone and reads no disk: from "/a/b" to "/a/c/d" it gives "../c/d", and for
  // equal paths ".". It is empty when one path is absolute and the other is not.
  fs::path rel = fs::path(target).lexically_relative(base);
  if (rel.empty()) return std::nullopt;
  return rel.string();
}

// The slash is part of the test so that a name such as "..notes" does not count as a step up.
bool climbs(const std::string& rel) {
  return rel == ".." || rel.starts_with("../");
}

// The runs of git use one limit: a hung git must not hold a request forever.
constexpr auto kGitLimit = 10min;

}  // namespace

bool hasIdentity(const std::string& folder) {
  // An address in the environment settles it without starting git. A git that fails or prints
  // nothing counts as no identity, and gitWith then supplies one.
  for (const char* name : {"GIT_COMMITTER_EMAIL", "EMAIL"})
    if (const char* v = std::getenv(name); v && *v) return true;
  auto r = base::run({.argv = {"git", "-C", folder, "config", "user.email"},
                      .timeout = 30s,
                      .output_cap = 4096,
                      .env_unset = {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE"}});
  return r && r->ok() && !base::runes::trim(r->out).empty();
}

GitOut gitWith(const std::vector<std::string>& prefix, const std::string& identityFolder,
               const std::vector<std::string>& command) {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), prefix.begin(), prefix.end());
  // Commit and merge can write a commit, which git refuses without an identity. The test sees only
  // the first word: Worktree::Commit starts its command with "-c" and brings its own. The options
  // must stand before the subcommand, hence the insertion here.
  if (!command.empty() && (command[0] == "commit" || command[0] == "merge") &&
      !hasIdentity(identityFolder)) {
    argv.insert(argv.end(), {"-c", std::string("user.name=") + kSnapshotIdentity.name, "-c",
                             std::string("user.email=") + kSnapshotIdentity.email});
  }
  argv.insert(argv.end(), command.begin(), command.end());
  // A GIT_DIR or GIT_WORK_TREE of ours (say from a hook) would send every
  // command to the wrong repository.
  auto r = base::run({.argv = argv,
                      .timeout = kGitLimit,
                      .output_cap = 64 << 20,
                      .env_unset = {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE"}});
  if (!r) return {"", r.error()};
  if (r->ok()) return {trimRight(r->out), std::nullopt};
  // On failure the output is still returned beside the error. A timeout is named as such even if
  // git wrote a message before it; otherwise stderr is used, and the exit status only when stderr
  // is empty, as in "git merge: exit status 1".
  std::string err = trimmed(r->err);
  std::string first = command.empty() ? "" : command[0];
  if (!r->timed_out && !err.empty())
    return {trimmed(r->out), base::Error("git " + first + ": " + err)};
  if (r->timed_out) return {trimmed(r->out), base::Error("git " + first + ": timed out")};
  return {trimmed(r->out),
          base::Error("git " + first + ": exit status " + std::to_string(r->exit_code))};
}

GitOut repoGit(const Worktree& t, const std::vector<std::string>& command) {
  // A snapshot repository keeps its git directory apart from the folder it describes, so both must
  // be named; an ordinary checkout is found from its folder.
  if (!t.Shadow.empty())
    return gitWith({"--git-dir=" + t.Shadow, "--work-tree=" + t.Repo}, t.Repo, command);
  return gitWith({"-C", t.Repo}, t.Repo, command);
}

std::string realPath(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::canonical(path, ec);
  // A path that cannot be resolved, such as one that does not exist, comes back unchanged.
  return ec ? path : p.string();
}

bool inside(const std::string& path, const std::string& base) {
  // Both sides are resolved first, so a link is judged by where it leads. The base itself counts
  // as inside, since its relative path is ".".
  auto rel = relPath(realPath(base), realPath(path));
  return rel && !climbs(*rel);
}

std::string WorktreesDir() {
  return base::join(home::Dir(), "worktrees");
}
std::string ShadowsDir() {
  return base::join(home::Dir(), "shadow");
}

std::string worktreeParent(const std::string& repo) {
  // The hash of the whole path tells apart repositories that share a last folder name, such as
  // /a/app and /b/app.
  std::string hex = base::sha256_hex(repo).substr(0, 6);
  return base::join(WorktreesDir(), base::basename(repo) + "-" + hex);
}

std::string Worktree::BaseKind() const {
  return Shadow.empty() ? "commit" : "snapshot";
}

std::string Worktree::TreeID() const {
  if (!ID.empty()) return ID;
  // A record without an ID gets it from the branch: "qv/r-0123abcd/fix" gives "r-0123abcd/fix".
  return Branch.starts_with("qv/") ? Branch.substr(3) : Branch;
}

std::string Worktree::BaseLine() const {
  if (Shadow.empty()) return "from commit " + Base.substr(0, 8);
  // Snapshot is in milliseconds, while time_t here takes seconds; the time is shown in the
  // machine's local zone.
  time_t secs = Snapshot / 1000;
  struct tm tm {};
  localtime_r(&secs, &tm);
  char when[32];
  strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  return "from qv's snapshot of " + Repo + " at " + when + " (not a git repository)";
}

std::expected<Worktree, MakeError> MakeWorktreeWith(const std::string& start,
                                                    const std::string& run, const std::string& name,
                                                    bool anySize) {
  GitOut top = gitWith({"-C", start}, start, {"rev-parse", "--show-toplevel"});
  if (!top.ok() || top.out.empty()) return makeShadowWorktree(start, run, name, anySize);
  // HEAD is pinned to a commit id, so later commits in the checkout do not move the base that
  // Changes compares with. A repository without commits stops here.
  GitOut base = gitWith({"-C", top.out}, top.out, {"rev-parse", "HEAD"});
  if (!base.ok())
    return std::unexpected(
        MakeError{base.err->wrap("the repository has no commit to start from"), std::nullopt});
  std::string parent = worktreeParent(top.out);
  Worktree t;
  t.Repo = top.out;
  t.Path = base::join(parent, run + "-" + name);
  t.Branch = "qv/" + run + "/" + name;
  t.Base = base.out;
  t.ID = run + "/" + name;
  t.Dir = t.Path;
  if (auto st = base::make_dirs(parent, 0700); !st)
    return std::unexpected(MakeError{st.error(), {}});
  // With -b git creates the branch and fails if it already exists, so a run and name pair cannot
  // take over an earlier branch.
  GitOut add =
      gitWith({"-C", top.out}, top.out, {"worktree", "add", "-b", t.Branch, t.Path, t.Base});
  if (!add.ok()) return std::unexpected(MakeError{*add.err, {}});
  // A start below the top keeps its place: with top /src/app and start /src/app/web, Dir becomes
  // Path plus "/web". Real paths are compared because start may reach the repository through a
  // link.
  if (auto rel = relPath(realPath(top.out), realPath(start)); rel && *rel != "." && !climbs(*rel))
    t.Dir = base::join(t.Path, *rel);
  // A new worktree holds just the files of the commit; this adds the untracked ones that the
  // repository asks for.
  copyIncluded(top.out, t.Path);
  return t;
}

void copyFile(const std::string& source, const std::string& target, mode_t mode) {
  // A file that cannot be read or written is left out without an error. The mask on the mode drops
  // the file type bits that st_mode carries beside the permissions.
  auto bytes = base::read_file(source);
  if (!bytes) return;
  if (!base::make_dirs(base::dirname(target), 0755)) return;
  (void)base::write_file(target, *bytes, mode & 07777);
}

void copyIncluded(const std::string& top, const std::string& worktree) {
  std::ifstream in(base::join(top, ".worktreeinclude"));
  if (!in) return;
  std::string realTop = realPath(top);
  std::string line;
  while (std::getline(in, line)) {
    // An overlong line ends the reading, so the patterns after it are not used either.
    if (line.size() > 64 * 1024) break;
    std::string pattern = trimmed(line);
    if (pattern.empty() || pattern.starts_with("#") || pattern.find("..") != std::string::npos)
      continue;
    glob_t g{};
    // The top folder is quoted and the pattern is not, so wildcards work just in the pattern. A
    // pattern without a match gives a non-zero result and copies nothing.
    if (::glob(base::join(globQuote(top), pattern).c_str(), 0, nullptr, &g) == 0) {
      for (size_t i = 0; i < g.gl_pathc; ++i) {
        std::string match = g.gl_pathv[i];
        auto rel = relPath(top, match);
        if (!rel || climbs(*rel)) continue;
        struct stat st {};
        // Only plain files: opening a fifo would wait for a writer forever.
        if (::stat(match.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A link (or a linked folder on the way) can lead out of the
        // repository; such a file must never land where `add -A` commits it.
        if (!inside(match, realTop)) continue;
        std::string target = base::join(worktree, *rel);
        struct stat there {};
        // What the checkout or an earlier pattern put there stays. lstat also sees a link whose
        // target is missing, so nothing is written through it.
        if (::lstat(target.c_str(), &there) == 0) continue;
        copyFile(match, target, st.st_mode);
      }
    }
    // Called after a failed glob too, which the zeroed struct allows.
    globfree(&g);
  }
}

namespace {

bool normalAbsolute(const std::string& path) {
  // "/a/../b" and "/a//b" are refused, because normalizing changes them.
  return !path.empty() && path[0] == '/' && fs::path(path).lexically_normal().string() == path;
}

bool under(const std::string& path, const std::string& top) {
  // The added slash keeps "/x/worktrees-old" from counting as under "/x/worktrees"; the top folder
  // itself does not count either. Links are not resolved.
  return normalAbsolute(path) && path.starts_with(top + "/");
}

// A folder named by its one path: absolute, lexically normal, and every
// part of it an actual folder, no link on the way, so that no link leads
// the check to one place and git to another.
bool plainFolder(const std::string& path) {
  if (!normalAbsolute(path)) return false;
  std::string at;
  for (const auto& part : fs::path(path).relative_path()) {
    at += "/" + part.string();
    struct stat st {};
    // For "/a/b" this looks at "/a" and then "/a/b". lstat reports a link as a link, so a linked
    // folder fails the test.
    if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

}  // namespace

base::Status Worktree::Sound() const {
  // A worker's name starts with a letter or digit and holds no slash or dot, so it adds exactly
  // one plain part to the branch. The base must be a full commit id; "HEAD" or a shortened id is
  // refused. The checks on text come first, and Listed, which runs git with these values, comes
  // last and only for a path outside WorktreesDir.
  static const re2::RE2 kBranch("qv/r-[0-9a-f]{8}/[a-z0-9][a-z0-9-]{0,63}");
  static const re2::RE2 kCommit("[0-9a-f]{40}|[0-9a-f]{64}");
  if (!re2::RE2::FullMatch(Branch, kBranch))
    return base::fail("the worktree's branch " + Branch + " is not one qv made (qv/<run>/<name>)");
  if (!re2::RE2::FullMatch(Base, kCommit))
    return base::fail("the worktree's base " + Base + " is not a commit id");
  if (!Shadow.empty() && !under(Shadow, ShadowsDir()))
    return base::fail("the snapshot repository " + Shadow + " is not in " + ShadowsDir());
  if (Repo.empty() || Repo[0] != '/')
    return base::fail("the worktree's checkout " + Repo + " is not a folder");
  // An empty Dir passes, as does the worktree's own top; anything else must lie below Path.
  if (!Dir.empty() && Dir != Path && !under(Dir, Path))
    return base::fail("the worker's folder " + Dir + " is not in its worktree " + Path);
  // A worktree of another home of this machine's (a project opened here)
  // is the worker's when git lists it, on its branch, for its repository.
  if (!under(Path, WorktreesDir()) && !Listed())
    return base::fail("the worktree " + Path + " is not in " + WorktreesDir() +
                      " and git does not list it for " + Repo + " on " + Branch);
  return {};
}

bool Worktree::Listed() const {
  if (!plainFolder(Path) || !plainFolder(Repo) || (!Shadow.empty() && !plainFolder(Shadow)))
    return false;
  GitOut r = repoGit(*this, {"worktree", "list", "--porcelain"});
  if (!r.ok()) return false;
  // Blocks of "worktree <path>", "HEAD <id>", "branch <ref>" lines; the
  // first is the checkout itself, which is never a worker's.
  std::istringstream lines(r.out);
  bool first = true, here = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("worktree ")) {
      // The nine characters dropped are "worktree ". The flag holds until the next block starts,
      // so the branch line is compared only within the block of this path. A worktree with a
      // detached HEAD has no branch line and is not accepted.
      here = !first && line.substr(9) == Path;
      first = false;
    } else if (here && line == "branch refs/heads/" + Branch) {
      return true;
    }
  }
  return false;
}

base::Result<Worktree::ChangesText> Worktree::Changes(bool stat) const {
  if (auto ok = Sound(); !ok) return std::unexpected(ok.error());
  // The status names untracked files, which the diff below leaves out.
  GitOut status = gitWith({"-C", Path}, Path, {"status", "--short"});
  if (!status.ok()) return std::unexpected(*status.err);
  std::vector<std::string> diffArgs{"diff"};
  if (stat) diffArgs.push_back("--stat");
  // Comparing the working tree with Base shows the worker's commits and its uncommitted edits
  // together. The closing "--" keeps Base from being taken for a file name.
  diffArgs.insert(diffArgs.end(), {"--end-of-options", Base, "--"});
  GitOut diff = gitWith({"-C", Path}, Path, diffArgs);
  if (!diff.ok()) return std::unexpected(*diff.err);
  return ChangesText{status.out, diff.out};
}

base::Result<bool> Worktree::Dirty() const {
  if (auto ok = Sound(); !ok) return std::unexpected(ok.error());
  GitOut r = gitWith({"-C", Path}, Path, {"status", "--porcelain"});
  if (!r.ok()) return std::unexpected(*r.err);
  // Untracked files count as changes here, unlike in Merge's check of the target.
  return !r.out.empty();
}

base::Status Worktree::Commit(const std::string& message) const {
  if (auto ok = Sound(); !ok) return ok;
  // Stages new, changed and deleted files alike. If that leaves nothing to commit, git commit
  // fails and the caller gets its error.
  if (GitOut r = gitWith({"-C", Path}, Path, {"add", "-A"}); !r.ok())
    return std::unexpected(*r.err);
  GitOut r =
      gitWith({"-C", Path}, Path,
              {"-c", std::string("user.name=") + kWorkerIdentity.name, "-c",
               std::string("user.email=") + kWorkerIdentity.email, "commit", "-q", "-m", message});
  if (!r.ok()) return std::unexpected(*r.err);
  return {};
}

std::pair<MergeResult, std::optional<base::Error>> Worktree::Merge(bool squash) const {
  MergeResult m;
  if (auto ok = Sound(); !ok) return {m, ok.error()};
  GitOut head = repoGit(*this, {"rev-parse", "--abbrev-ref", "HEAD"});
  m.Into = Shadow.empty() ? head.out : Repo;
  // Counts commits reachable from the branch but not from the checkout's HEAD: a branch two
  // commits ahead gives 2. Edits not yet committed in the worktree are not counted and would not
  // be merged.
  GitOut n = repoGit(*this, {"rev-list", "--count", "--end-of-options", "HEAD.." + Branch});
  if (n.ok()) m.Commits = std::strtoll(n.out.c_str(), nullptr, 10);
  if (m.Commits == 0)
    return {m, base::Error(Branch + " has no commits that " + m.Into + " does not have")};
  // A merge that stops half way is undone with git's abort, which does not
  // promise to bring back changes that were never committed: refuse a
  // target that has any.
  GitOut dirty = repoGit(*this, {"status", "--porcelain", "--untracked-files=no"});
  if (!dirty.ok()) return {m, dirty.err};
  if (!dirty.out.empty())
    return {m, base::Error(m.Into + " has changes not committed (" + Repo +
                           "): commit them or put them aside, then merge again")};
  // A squash leaves the combined change staged without a commit, yet Merged is set for it too. The
  // branch is then still no ancestor of HEAD, so a later Remove needs force or keepBranch.
  GitOut merged =
      squash ? repoGit(*this, {"merge", "--squash", "--end-of-options", Branch})
             : repoGit(*this, {"merge", "--no-ff", "--no-edit", "--end-of-options", Branch});
  if (merged.ok()) {
    m.Merged = true;
    return {m, std::nullopt};
  }
  // The unmerged files must be read before the undo below, which clears them from the index.
  GitOut u = repoGit(*this, {"diff", "--name-only", "--diff-filter=U"});
  std::istringstream lines(u.out);
  for (std::string part; std::getline(lines, part);)
    if (!part.empty()) m.Conflicts.push_back(part);
  // Without conflicted files the merge failed for another reason, which is returned as the error.
  // With them the merge is undone: a squash records no merge in progress for git to abort, so it
  // takes a reset instead.
  if (m.Conflicts.empty()) return {m, merged.err};
  (void)(squash ? repoGit(*this, {"reset", "--merge"}) : repoGit(*this, {"merge", "--abort"}));
  // Conflicts are a result and not an error, so a caller must look at Merged as well.
  return {m, std::nullopt};
}

base::Status Worktree::Remove(bool force, bool keepBranch) const {
  if (auto ok = Sound(); !ok) return ok;
  // A plain clean that would fail at the branch must fail before the
  // worktree goes, so that a refusal changes nothing.
  if (!force && !keepBranch &&
      !repoGit(*this, {"merge-base", "--is-ancestor", "--end-of-options", Branch, "HEAD"}).ok())
    return base::fail("git branch: the branch '" + Branch + "' is not fully merged");
  // Without force git refuses a worktree that has modified or untracked files. The worktree goes
  // before the branch because git does not delete a branch that is checked out in one.
  GitOut r = force ? repoGit(*this, {"worktree", "remove", "--force", "--end-of-options", Path})
                   : repoGit(*this, {"worktree", "remove", "--end-of-options", Path});
  if (!r.ok()) return std::unexpected(*r.err);
  // A kept branch lives in the snapshot repository if there is one, so that repository must stay
  // as well.
  if (keepBranch) return {};
  GitOut b = repoGit(*this, {"branch", force ? "-D" : "-d", "--end-of-options", Branch});
  if (!b.ok()) return std::unexpected(*b.err);
  if (!Shadow.empty()) dropShadowIfUnused();
  return {};
}

nlohmann::ordered_json toJSON(const MergeResult& m) {
  return base::records::write(m);
}

}  // namespace qv::orch
