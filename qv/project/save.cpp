// Writing a run into a project file: a temporary sibling of the target,
// renamed over it once whole.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/clock.h"
#include "base/fs.h"
#include "base/utf8_text.h"
#include "qv/orch/archive.h"
#include "qv/project/project.h"
#include "qv/project/zip.h"
#include "qv/restore/resume.h"

namespace qv::project {

namespace {

// Caps how much of a transcript's end throughLastLine reads: 1 << 20 is 1048576 bytes, so a very
// long transcript costs one bounded read.
constexpr int64_t kTailWindow = 1 << 20;

// Milliseconds since the epoch, the unit ZipWriter takes: 1 s and 500000000 ns give 1500. Anything
// finer than a millisecond is dropped.
int64_t mtimeOf(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// The replace handler turns invalid UTF-8 into the replacement character. The default handler
// would throw and end the save over one bad byte in a label or an objective.
std::string pretty(const nlohmann::ordered_json& j) {
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The bytes of the transcript through its last line break (all of it when
// its last MiB holds none).
base::Result<int64_t> throughLastLine(const std::string& path, int64_t size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail(base::sys_error(errno, "open " + path));
  // A transcript smaller than the window is read from offset 0, a larger one only from size -
  // window on.
  int64_t window = std::min(size, kTailWindow);
  std::string buf(static_cast<size_t>(window), '\0');
  ssize_t n = ::pread(fd, buf.data(), buf.size(), size - window);
  ::close(fd);
  if (n < 0) return base::fail(base::sys_error(errno, "read " + path));
  buf.resize(static_cast<size_t>(n));
  size_t nl = buf.rfind('\n');
  // With no line break in the window the whole size is returned, so the last line may then be a
  // partial one. An empty transcript also ends here, with 0.
  if (nl == std::string::npos) return size;
  // The break's place in the window is moved to its place in the file, and 1 is added to keep the
  // break itself. For the 5 bytes "ab\ncd" the window is 5 and nl is 2, so 5 - 5 + 2 + 1 = 3 bytes
  // are kept.
  return size - window + static_cast<int64_t>(nl) + 1;
}

// Where a transcript is kept under conversations/<agent>/.
std::string storedPath(const std::string& agent, const std::string& path) {
  if (agent == "codex") {
    // The trailing slash keeps a sibling folder whose name merely starts with "sessions" from
    // matching as a prefix.
    std::string sessions = base::clean_path(base::join(restore::CodexDir(), "sessions")) + "/";
    std::string p = base::clean_path(path);
    // Below the sessions folder the whole relative path is kept, and elsewhere only the file name.
    if (p.starts_with(sessions)) return p.substr(sessions.size());
    return base::basename(p);
  }
  // For other agents the parent folder's name and the file name are kept: /x/proj/abc.jsonl
  // becomes proj/abc.jsonl.
  return base::basename(base::dirname(path)) + "/" + base::basename(path);
}

}  // namespace

// Builds the Markdown for one worker from whichever of its fields are filled. An empty result
// means there is nothing to tell, and Save then writes no summary entry for that member.
std::string summaryText(const orch::Run& run, const std::string& name) {
  const orch::Worker* w = nullptr;
  // The loop does not stop at a match, so when several workers share a name the last one is used.
  for (const auto& x : run.Workers)
    if (x.Name == name) w = &x;
  if (!w || (w->Summary.empty() && w->Brief.empty())) return "";
  std::string out = fmt::format("# {}\n\n", name);
  if (!w->About.empty()) out += fmt::format("{}\n\n", w->About);
  if (!w->Summary.empty())
    out += fmt::format("## Last summary{}\n\n{}\n\n",
                       w->Ended >= 1 ? " (" + base::rfc3339_utc(w->Ended) + ")" : "",
                       base::trim_space(w->Summary));
  if (!w->Brief.empty()) out += fmt::format("## Brief\n\n{}\n", base::trim_space(w->Brief));
  return out;
}

// Everything goes into the temporary file first, and the target is touched only by the rename near
// the end. A failure before that returns with an existing target unchanged and the temporary file
// removed.
base::Result<Saved> Save(const base::Context& ctx, const orch::Run& run, bool archived,
                         const std::string& file, bool withConversations, const Tmux& tmux,
                         const std::string& host, const std::string& version, int64_t nowMs) {
  if (file.empty()) return base::fail("no file to write");
  if (nowMs == 0) nowMs = base::now_ms();
  // An archived run's files are read from the archive, a live run's from its own folder. All the
  // copies below start from this folder.
  std::string runDir = archived ? base::join(orch::ArchiveDir(), run.ID) : orch::RunDir(run.ID);

  Saved out;
  out.run = run.ID;
  out.label = Label(run);
  out.archived = archived;
  out.conversations = withConversations;
  out.warning = withConversations ? std::string(kWarning) : "";
  out.members = Members(ctx, run, tmux);

  Manifest man;
  man.run = run.ID;
  man.label = out.label;
  man.objective = run.Objective;
  man.saved = base::rfc3339_utc(nowMs);
  man.host = host;
  man.qv = version;
  man.conversations = withConversations;
  man.warning = out.warning;

  std::error_code ec;
  // The path is made absolute so that the temporary file can be placed in the target's own folder.
  // A rename works only within one filesystem.
  std::string target = std::filesystem::absolute(file, ec).lexically_normal().string();
  if (ec) return base::fail(base::Error(fmt::format("{}: {}", file, ec.message())));
  out.file = target;
  std::string tmpl =
      base::join(base::dirname(target), "." + base::basename(target) + ".XXXXXX.tmp");
  // The 4 is the length of ".tmp", the part after the X's that must stay. mkstemps writes the
  // chosen name back into tmpl, so later uses of tmpl name the real file.
  int fd = ::mkstemps(tmpl.data(), 4);
  if (fd < 0) return base::fail(base::sys_error(errno, "create " + tmpl));
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // Runs on every return from here on. After a successful rename the temporary name no longer
  // exists and the unlink finds nothing. It is declared before the ZipWriter and so destroyed
  // after it, which keeps the descriptor open while the writer is torn down.
  struct Cleanup {
    std::string path;
    int fd;
    ~Cleanup() {
      if (fd >= 0) ::close(fd);
      ::unlink(path.c_str());
    }
  } cleanup{tmpl, fd};

  auto zw = ZipWriter::open(fd);
  if (!zw) return base::fail(zw.error());
  if (auto s = zw->add("manifest.json", pretty(toJSON(man)), nowMs); !s)
    return base::fail(s.error());
  std::string runJSON = base::join(runDir, "run.json");
  // The record is copied as it stands on disk, not written anew from run. A run without a readable
  // run.json cannot be saved.
  auto rec = base::read_file(runJSON);
  if (!rec) return base::fail(rec.error());
  if (auto s = zw->add("run.json", *rec, nowMs); !s) return base::fail(s.error());

  // The size is fixed here, before the copy. A file that grows meanwhile is stored up to this
  // size, and one that shrinks makes addFile fail.
  auto addCopy = [&](const std::string& name, const std::string& path) -> base::Status {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return base::fail(base::sys_error(errno, "stat " + path));
    return zw->addFile(name, path, st.st_size, mtimeOf(st));
  };
  std::string events = base::join(runDir, "events.jsonl");
  // A run without events still gets an empty history.jsonl, so the entry is there in both cases.
  if (base::exists(events)) {
    if (auto s = addCopy("history.jsonl", events); !s) return base::fail(s.error());
  } else if (auto s = zw->add("history.jsonl", "", nowMs); !s) {
    return base::fail(s.error());
  }

  std::string sentDir = base::join(runDir, "sent");
  std::vector<std::string> sent;
  // A sent folder that cannot be opened simply yields no entries.
  if (DIR* d = ::opendir(sentDir.c_str())) {
    while (auto* e = ::readdir(d)) {
      std::string n = e->d_name;
      // lstat does not follow links, so symbolic links are passed over along with folders.
      struct stat st {};
      if (n == "." || n == ".." || ::lstat(base::join(sentDir, n).c_str(), &st) != 0 ||
          !S_ISREG(st.st_mode))
        continue;
      sent.push_back(n);
    }
    ::closedir(d);
  }
  // readdir gives names in no fixed order; sorting makes the order of entries repeatable.
  std::sort(sent.begin(), sent.end());
  for (const auto& n : sent)
    if (auto s = addCopy("sent/" + n, base::join(sentDir, n)); !s) return base::fail(s.error());

  for (const auto& w : run.Workers) {
    // Only a task file named after its worker is taken, since the entry's name is built from the
    // worker's name.
    if (w.Task.empty() || base::basename(w.Task) != w.Name + ".md") continue;
    // The run's own folder, or the archived one, holds the task file.
    std::string dir = base::clean_path(base::dirname(w.Task));
    // An archived run's record may still name the live folder, so both folders are accepted, while
    // the file itself is read from runDir.
    if (dir != base::clean_path(orch::RunDir(run.ID)) && dir != base::clean_path(runDir)) continue;
    std::string path = base::join(runDir, w.Name + ".md");
    if (!base::exists(path)) continue;
    if (auto s = addCopy("tasks/" + w.Name + ".md", path); !s) return base::fail(s.error());
  }
  // Every task's own text, started or not, so that it starts where the
  // project opens: the run's tasks folder as tasks/tasks/.
  for (const auto& t : run.Tasks) {
    if (t.File.empty() || base::basename(t.File) != t.Name + ".md") continue;
    std::string dir = base::clean_path(base::dirname(t.File));
    if (dir != base::clean_path(base::join(orch::RunDir(run.ID), "tasks")) &&
        dir != base::clean_path(base::join(runDir, "tasks")))
      continue;
    std::string path = base::join(base::join(runDir, "tasks"), t.Name + ".md");
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (auto s = addCopy(kTaskTexts + t.Name + ".md", path); !s) return base::fail(s.error());
  }

  // The members are changed in place, so this must come before tree.json is written for the
  // summary paths to appear there.
  for (auto& m : out.members) {
    std::string text = summaryText(run, m.name);
    if (text.empty()) continue;
    m.summary = "summaries/" + m.name + ".md";
    if (auto s = zw->add(m.summary, text, nowMs); !s) return base::fail(s.error());
  }

  Tree tree{run.ID, out.label, run.Session, out.members};
  if (auto s = zw->add("tree.json", pretty(toJSON(tree)), nowMs); !s) return base::fail(s.error());

  for (const auto& m : out.members) {
    // Members without a conversation, or with a machine set, get no entry in refs.json.
    if (m.conv.empty() || !m.machine.empty()) continue;
    Ref r{m.name, m.agent, m.conv};
    std::string path = restore::RecordPath({m.agent, m.conv});
    // A reference is kept even when no transcript is found or conversations are left out. found
    // and included tell these cases apart.
    r.found = !path.empty();
    if (r.found && withConversations) {
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) return base::fail(base::sys_error(errno, "stat " + path));
      // The copy ends at a line break, so a transcript caught in the middle of a write does not
      // end in half a line.
      auto length = throughLastLine(path, st.st_size);
      if (!length) return base::fail(length.error());
      r.rel = storedPath(m.agent, path);
      r.path = "conversations/" + m.agent + "/" + r.rel;
      if (auto s = zw->addFile(r.path, path, *length, mtimeOf(st)); !s)
        return base::fail(s.error());
      r.included = true;
      r.bytes = *length;
    }
    out.refs.push_back(std::move(r));
  }
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  nlohmann::ordered_json refs = nlohmann::ordered_json::array();
  for (const auto& r : out.refs) refs.push_back(toJSON(r));
  if (auto s = zw->add("refs.json", pretty(refs), nowMs); !s) return base::fail(s.error());
  // Must come before the sync and the rename, because it writes the archive's directory, end
  // record and comment.
  if (auto s = zw->finish(withConversations ? kWarning : ""); !s) return base::fail(s.error());

  if (::fchmod(fd, 0600) != 0) return base::fail(base::sys_error(errno, "chmod " + tmpl));
  // The contents are flushed before the rename, so that a crash should not leave the target's name
  // on a half-written file.
  if (::fsync(fd) != 0) return base::fail(base::sys_error(errno, "sync " + tmpl));
  if (::rename(tmpl.c_str(), target.c_str()) != 0)
    return base::fail(base::sys_error(errno, "rename " + tmpl));
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return base::fail(base::sys_error(errno, "stat " + target));
  out.bytes = st.st_size;
  return out;
}

}  // namespace qv::project
