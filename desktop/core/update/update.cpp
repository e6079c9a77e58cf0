/*
 * Finds the folder of the running program, guards it with a flock, clears out what an earlier
 * update left there, runs tools under a time limit and starts the updated program. The clean-up
 * goes from the program's path through app_folder_of, which stops a development build, to the lock
 * and then to the deletions; without the lock nothing is deleted. The lock lives in the UpdateLock
 * object, so whoever takes it must keep that object for as long as the folder is to stay held.
 */
#include "desktop/core/update/update.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/fs.h"
#include "base/utf8_text.h"
#include "desktop/core/net/child.h"

#ifndef QUORVEL_DEVELOPMENT_BUILD
#error "QUORVEL_DEVELOPMENT_BUILD is set by the build"
#endif

namespace desktop::core {

namespace {

constexpr auto kToolLimit = std::chrono::seconds(300);

// Every "*.old" file or link under `folder`, through its subfolders (links
// to folders are not followed).
void remove_old_files(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  // Names are gathered first and removed after the folder is closed: deleting during readdir
  // leaves it open what later calls return, and closing before the recursion keeps one folder open
  // at a time however deep the tree is.
  std::vector<std::string> old, below;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = base::join(folder, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      below.push_back(path);
    } else if (base::utf8_valid(name).ends_with(kOldSuffix)) {
      old.push_back(path);
    }
  }
  ::closedir(d);
  for (auto& p : old) (void)::unlink(p.c_str());
  for (auto& p : below) remove_old_files(p);
}

}  // namespace

bool is_development_build() {
  return QUORVEL_DEVELOPMENT_BUILD != 0;
}

base::Result<std::string> app_folder_of(std::string_view exe, bool development) {
  std::string text = base::utf8_valid(exe);
  if (development || text.find("/target/") != std::string::npos ||
      text.find("\\target\\") != std::string::npos)
    return base::fail(kDevelopmentBuild);
  size_t slash = text.rfind('/');
  if (slash == std::string::npos) return base::fail("no directory");
  return std::string(exe.substr(0, slash == 0 ? 1 : slash));
}

base::Result<std::string> app_folder() {
  char link[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", link, sizeof link - 1);
  if (n < 0) return base::fail(base::sys_error(errno, "the running program"));
  link[n] = '\0';
  char canonical[PATH_MAX];
  if (!::realpath(link, canonical)) return base::fail(base::sys_error(errno, link));
  return app_folder_of(canonical, is_development_build());
}

// A moved-from lock holds -1 and has nothing to release. The unlock is explicit because a forked
// child may still have a copy of the descriptor, and a close alone would then leave the lock
// standing.
UpdateLock::~UpdateLock() {
  if (fd_ < 0) return;
  (void)::flock(fd_, LOCK_UN);
  ::close(fd_);
}

std::optional<UpdateLock> try_lock_app_folder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // LOCK_NB makes a folder held elsewhere fail at once instead of waiting. A folder that cannot be
  // opened gives none as well, so the caller cannot tell the two apart.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return UpdateLock(fd);
}

void clean_update_leftovers() {
  auto folder = app_folder();
  if (!folder) return;  // a development build has nothing to clean
  clean_update_leftovers_in(*folder);
}

void clean_update_leftovers_in(const std::string& folder) {
  // An update under way in another copy of the program keeps its files.
  auto lock = try_lock_app_folder(folder);
  if (!lock) return;
  (void)base::remove_all(base::join(folder, kUpdateFolder));
  // The lock is held until this returns. The update folder goes first, which spares this walk its
  // contents.
  remove_old_files(folder);
}

boost::asio::awaitable<base::Result<ToolOutput>> run_tool(std::string program,
                                                          std::vector<std::string> args) {
  Command command{program, std::move(args), std::nullopt, true, true};
  auto op = run_command(std::move(command), kToolLimit);
  base::Result<std::optional<ChildExit>> ran = co_await std::move(op);
  if (!ran) co_return std::unexpected(ran.error());
  // The outer result fails when the run itself failed; an empty inner value means that kToolLimit
  // ran out.
  if (!*ran) co_return std::unexpected(base::Error("deadline has elapsed"));
  ChildExit& exit = **ran;
  ToolOutput output{base::utf8_valid(exit.out), base::utf8_valid(exit.err)};
  if (exit.code != 0)
    co_return std::unexpected(
        base::Error(program + " failed: " + std::string(base::trim_space(output.err))));
  co_return output;
}

void report_progress(const std::optional<StatusSender>& progress, std::string text) {
  if (progress) progress->send(std::move(text));
}

base::Status start_detached(const std::string& path) {
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return base::fail(base::sys_error(errno, "/dev/null"));
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int err = errno;
    ::close(null_fd);
    return base::fail(base::sys_error(err, "pipe"));
  }
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  // Started through a middle child that leaves at once, so that the program
  // belongs to nobody here and no exit of it is left to reap.
  pid_t middle = ::fork();
  if (middle == 0) {
    ::setsid();
    if (::fork() == 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
      ::execv(path.c_str(), argv);
      int err = errno;
      (void)!::write(report[1], &err, sizeof err);
      ::_exit(127);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(null_fd);
  if (middle < 0) {
    int err = errno;
    ::close(report[0]);
    return base::fail(base::sys_error(err, "start " + path));
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes at the exec; an errno comes through it when the exec failed.
  int err = 0;
  // This process has closed its own write end by now; were it still open, the read would never
  // meet the end of the pipe and would block for good.
  ssize_t n;
  while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err))
    return base::fail(base::sys_error(err, "start " + path));
  return {};
}

}  // namespace desktop::core
