// Repository copies of run files.
#include "qv/orch/copies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "base/fs.h"
#include "base/record.h"
#include "base/runes.h"
#include "qv/orch/ids.h"
#include "qv/orch/store.h"
#include "qv/orch/worktree.h"

// Both keys are required, so a note that lacks one does not read back and readCopies skips it.
// noteCopy writes through the same declaration, which keeps the two in step.
template <>
struct base::records::Decl<qv::orch::CopyNote> {
  using R = qv::orch::CopyNote;
  static constexpr auto fields = std::tuple{required("path", &R::path), required("rel", &R::rel)};
};

namespace qv::orch {

namespace {

constexpr const char* kExcludeComment =
    "# qv: copies of workers' tasks, inside their worktree (qv worker start)";

// Refuses two dots anywhere, not just as a path step: "sent/..x.md" fails as "../task.md" does.
// That is stricter than needed but leaves no way to climb out of the run's folder.
bool soundRel(const std::string& rel) {
  return !rel.empty() && !rel.starts_with("/") && rel.find("..") == std::string::npos;
}

GitOut gitIn(const std::string& folder, const std::vector<std::string>& command) {
  return gitWith({"-C", folder}, folder, command);
}

bool writeCopy(const std::string& path, std::string_view bytes) {
  if (!base::make_dirs(base::dirname(path), 0700)) return false;
  return base::write_file(path, bytes, 0600).has_value();
}

}  // namespace

bool ensureExcluded(const std::string& folder) {
  GitOut p = gitIn(folder, {"rev-parse", "--git-path", "info/exclude"});
  if (!p.ok() || p.out.empty()) return false;
  std::string file = p.out.starts_with("/") ? p.out : base::join(folder, p.out);
  std::string text;
  if (auto r = base::read_file(file)) {
    text = *r;
  } else if (base::exists(file)) {
    // A file that exists but can't be read must not pass for an empty one, or the entry could be
    // appended a second time.
    return false;
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (base::runes::trim(line) == "/.qv/") return true;
  // The line end is added first when the last line lacks one; otherwise the comment would run on
  // from that pattern and change it.
  std::string add;
  if (!text.empty() && text.back() != '\n') add += "\n";
  add += std::string(kExcludeComment) + "\n/.qv/\n";
  if (!base::make_dirs(base::dirname(file), 0755)) return false;
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, add.data(), add.size()) == static_cast<ssize_t>(add.size());
  ::close(fd);
  return ok;
}

void noteCopy(const std::string& run, const std::string& rel, const std::string& path) {
  std::string line = base::records::write(CopyNote{path, rel}).dump() + "\n";
  std::string dir = RunDir(run);
  if (!base::make_dirs(dir, 0700)) return;
  int fd = ::open(base::join(dir, "copies.jsonl").c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

// All names are checked before git runs or a folder is made. In a main worktree "/r" the git
// folder "/r/.git" lies inside the top, so the base is "/r/.git/qv"; a linked worktree's git
// folder lies elsewhere, so its base is ".qv" at its own top.
std::string ProjectCopy(const std::string& folder, const std::string& run, const std::string& rel,
                        std::string_view bytes) {
  if (folder.empty() || !IsRun(run) || !soundRel(rel)) return {};
  GitOut top = gitIn(folder, {"rev-parse", "--show-toplevel"});
  if (!top.ok() || top.out.empty()) return {};
  GitOut gitDir = gitIn(folder, {"rev-parse", "--absolute-git-dir"});
  if (!gitDir.ok() || gitDir.out.empty()) return {};
  std::string base;
  if (inside(gitDir.out, top.out)) {
    base = base::join(gitDir.out, "qv");
  } else {
    base = base::join(top.out, ".qv");
    // This comes before the write, so that git does not list the copy as untracked even for a
    // moment; if it fails, no copy is made.
    if (!ensureExcluded(folder)) return {};
  }
  std::string path = base::join(base::join(base, run), rel);
  if (!writeCopy(path, bytes)) return {};
  noteCopy(run, rel, path);
  return path;
}

std::vector<CopyNote> readCopies(const std::string& runFolder) {
  std::vector<CopyNote> out;
  std::set<std::string> seen;
  std::istringstream lines(base::read_file(base::join(runFolder, "copies.jsonl")).value_or(""));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    // With exceptions off, a line that isn't JSON parses to a discarded value, which the read then
    // refuses like a note of the wrong shape.
    auto note = base::records::read<CopyNote>(nlohmann::json::parse(line, nullptr, false),
                                              base::records::kStrict);
    if (!note || !seen.insert(note->path).second) continue;
    out.push_back(std::move(*note));
  }
  return out;
}

// Takes the base back out of a note: for "/r/.qv/r-00c0b1e5/task.md" with rel "task.md" the tail
// is "/r-00c0b1e5/task.md", which leaves "/r/.qv". removeCopies and restoreCopies touch no path
// that fails here, since the notes are a plain file others can add to.
std::pair<std::string, bool> copyBase(const std::string& path, const std::string& rel,
                                      const std::string& run) {
  if (!soundRel(rel) || !path.starts_with("/") || base::clean_path(path) != path)
    return {"", false};
  std::string tail = "/" + base::join(run, rel);
  if (!path.ends_with(tail) || path.size() == tail.size()) return {"", false};
  std::string base = path.substr(0, path.size() - tail.size());
  std::string name = base::basename(base);
  if (name == ".qv" || (name == "qv" && base::basename(base::dirname(base)) == ".git"))
    return {base, true};
  return {"", false};
}

void removeCopies(const std::string& run, const std::string& runFolder) {
  for (const auto& n : readCopies(runFolder)) {
    auto [base, ok] = copyBase(n.path, n.rel, run);
    if (!ok) continue;
    struct stat st {};
    // lstat does not follow links, so a link put in a copy's place is left alone.
    if (::lstat(n.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto own = base::read_file(base::join(runFolder, n.rel));
    auto copy = base::read_file(n.path);
    if (!own || !copy || *own != *copy) continue;
    if (::unlink(n.path.c_str()) != 0) continue;
    // Climbs from the copy's folder to the base, for "sent/b.md" through "sent", the run and the
    // base. rmdir refuses a folder that still holds something, which ends the climb.
    for (std::string dir = base::dirname(n.path); dir == base || dir.starts_with(base + "/");
         dir = base::dirname(dir)) {
      if (::rmdir(dir.c_str()) != 0 || dir == base) break;
    }
  }
}

void restoreCopies(const std::string& run) {
  std::string folder = RunDir(run);
  for (const auto& n : readCopies(folder)) {
    auto [base, ok] = copyBase(n.path, n.rel, run);
    if (!ok) continue;
    struct stat st {};
    // Just a missing path is written again; whatever stands there now, edited or not, stays.
    if (::lstat(n.path.c_str(), &st) == 0 || errno != ENOENT) continue;
    // The base's parent is the worktree's top or its ".git". Without this check writeCopy would
    // build the folders of a repository that is gone.
    if (!base::is_dir(base::dirname(base))) continue;
    auto own = base::read_file(base::join(folder, n.rel));
    if (!own) continue;
    if (base::basename(base) == ".qv" && !ensureExcluded(base::dirname(base))) continue;
    (void)writeCopy(n.path, *own);
  }
}

}  // namespace qv::orch
