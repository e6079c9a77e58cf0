// Snapshot worktrees: a folder outside git is committed into a hidden shadow
// repository under <home>/shadow, whose work tree is the folder itself, and
// the worker gets an ordinary worktree of it. The folder never gets a .git.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "base/clock.h"
#include "base/crypto.h"
#include "base/fs.h"
#include "qv/orch/worktree.h"

namespace qv::orch {

namespace {

// The snapshot list leaves out what is rebuilt or downloaded anyway.
constexpr const char* kSnapshotExcludes[] = {".git/",   "/.qv/",        "node_modules/", "target/",
                                             ".build/", "DerivedData/", "__pycache__/",  ".venv/",
                                             "dist/",   "build/",       ".next/",        ".turbo/",
                                             "*.o",     "*.a",          ".DS_Store"};

std::mutex shadowMu;

}  // namespace

std::string shadowOf(const std::string& folder) {
  return base::join(base::join(ShadowsDir(), base::sha256_hex(folder).substr(0, 12)), "git");
}

std::pair<std::string, std::string> shadowFor(const std::string& folder) {
  std::string at = folder;
  while (true) {
    std::string repo = shadowOf(at);
    if (base::exists(base::join(repo, "HEAD"))) return {at, repo};
    std::string up = base::dirname(at);
    if (up == at || up == "." || up.empty()) break;
    at = up;
  }
  return {folder, shadowOf(folder)};
}

std::string TooBigError::text() const {
  return Folder +
         " is not in a git repository, so qv would snapshot it to make the worktree: that is " +
         count(Files) + " files, " + orch::Bytes(Bytes) + ", more than the " +
         count(snapshotFileLimit) + " files or " + orch::Bytes(snapshotByteLimit) +
         " it takes unasked. Start in a smaller folder, leave things out with a .gitignore "
         "there, or add --any-size";
}

std::string count(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

std::string Bytes(int64_t n) {
  if (n < 1024) return std::to_string(n) + " B";
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(n) / 1024;
  size_t unit = 0;
  while (v >= 1024 && unit + 1 < std::size(kUnits)) {
    v /= 1024;
    ++unit;
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[unit]);
  return buf;
}

std::pair<int64_t, int64_t> Worktree::untracked() const {
  GitOut r = repoGit(*this, {"ls-files", "-z", "--others", "--exclude-standard"});
  if (!r.ok()) return {0, 0};
  int64_t files = 0, bytes = 0;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\0', start);
    if (end == std::string::npos) end = r.out.size();
    if (end > start) {
      ++files;
      struct stat st {};
      std::string path = base::join(Repo, r.out.substr(start, end - start));
      if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) bytes += st.st_size;
    }
    start = end + 1;
  }
  return {files, bytes};
}

base::Status Worktree::snapshot(bool first) const {
  if (GitOut r = repoGit(*this, {"add", "-A"}); !r.ok()) return std::unexpected(*r.err);
  if (!first && repoGit(*this, {"diff", "--cached", "--quiet"}).ok()) return {};
  GitOut c = repoGit(
      *this, {"-c", std::string("user.name=") + kSnapshotIdentity.name, "-c",
              std::string("user.email=") + kSnapshotIdentity.email, "commit", "-q", "--allow-empty",
              "--no-verify", "-m", "qv snapshot " + base::rfc3339_local(base::now_ms())});
  if (!c.ok()) return std::unexpected(*c.err);
  return {};
}

void Worktree::dropShadowIfUnused() const {
  GitOut r = repoGit(*this, {"worktree", "list", "--porcelain"});
  if (!r.ok()) return;
  int trees = 0;
  size_t start = 0;
  while (start <= r.out.size()) {
    size_t end = r.out.find('\n', start);
    if (end == std::string::npos) end = r.out.size();
    if (r.out.compare(start, 9, "worktree ") == 0) ++trees;
    start = end + 1;
  }
  if (trees <= 1 && Shadow.starts_with(ShadowsDir() + "/"))
    (void)base::remove_all(base::dirname(Shadow));
}

std::expected<Worktree, MakeError> makeShadowWorktree(const std::string& start,
                                                      const std::string& run,
                                                      const std::string& name, bool anySize) {
  auto failed = [](base::Error e) {
    return std::unexpected(MakeError{std::move(e), std::nullopt});
  };
  std::string folder = realPath(start);
  if (!base::is_dir(folder)) return failed(base::Error("no folder " + folder));
  std::lock_guard lock(shadowMu);
  auto [snapped, repo] = shadowFor(folder);
  Worktree t;
  t.Repo = snapped;
  t.Shadow = repo;
  t.ID = run + "/" + name;
  bool fresh = !base::exists(base::join(repo, "HEAD"));
  std::string holder = base::dirname(repo);
  // Whatever fails from here on takes a repository made by this call with it.
  auto undo = [&] {
    if (fresh) (void)base::remove_all(holder);
  };
  if (fresh) {
    if (auto st = base::make_dirs(holder, 0700); !st) return failed(st.error());
    GitOut init = gitWith({"-C", holder}, holder, {"init", "-q", "--bare", "-b", "main", repo});
    if (!init.ok()) {
      undo();
      return failed(*init.err);
    }
    (void)repoGit(t, {"config", "core.bare", "false"});
    std::string exclude = "# qv leaves these out of a snapshot (internal/orch/shadow)\n";
    for (const char* p : kSnapshotExcludes) exclude += std::string(p) + "\n";
    (void)base::make_dirs(base::join(repo, "info"), 0700);
    (void)base::write_file(base::join(repo, "info/exclude"), exclude, 0600);
    (void)base::write_file(base::join(holder, "folder"), snapped + "\n", 0600);
  }
  if (!anySize) {
    auto [files, bytes] = t.untracked();
    if (files > snapshotFileLimit || bytes > snapshotByteLimit) {
      undo();
      TooBigError big{snapped, files, bytes};
      return std::unexpected(MakeError{base::Error(big.text()), big});
    }
  }
  if (auto st = t.snapshot(fresh); !st) {
    undo();
    return failed(st.error().wrap("could not snapshot " + snapped));
  }
  GitOut head = repoGit(t, {"rev-parse", "HEAD"});
  if (!head.ok()) {
    undo();
    return failed(*head.err);
  }
  t.Base = head.out;
  if (GitOut when = repoGit(t, {"log", "-1", "--format=%ct", "HEAD"}); when.ok()) {
    char* end = nullptr;
    long long secs = std::strtoll(when.out.c_str(), &end, 10);
    if (end && *end == '\0' && !when.out.empty()) t.Snapshot = secs * 1000;
  }
  std::string parent = worktreeParent(snapped);
  t.Path = base::join(parent, run + "-" + name);
  t.Branch = "qv/" + run + "/" + name;
  t.Dir = t.Path;
  if (auto st = base::make_dirs(parent, 0700); !st) {
    undo();
    return failed(st.error());
  }
  if (GitOut add = repoGit(t, {"worktree", "add", "-q", "-b", t.Branch, t.Path, t.Base});
      !add.ok()) {
    undo();
    return failed(*add.err);
  }
  std::string rel = std::filesystem::path(folder).lexically_relative(snapped).string();
  if (!rel.empty() && rel != "." && rel != ".." && !rel.starts_with("../"))
    t.Dir = base::join(t.Path, rel);
  copyIncluded(snapped, t.Path);
  return t;
}

}  // namespace qv::orch
