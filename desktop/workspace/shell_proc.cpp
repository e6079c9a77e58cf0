/*
 * Reads a shell's current folder and the names of its direct children from /proc. Both readers
 * compare the pid's start time before they read and again afterwards, so a pid that passes to
 * another process in between gives no answer instead of that process's data.
 */
#include "desktop/workspace/shell_proc.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>

#include "base/fs.h"
#include "base/proc_stat.h"

namespace desktop::workspace {

namespace {

bool is_that_shell(const ShellProcess& shell) {
  // A start time of 0 means it is not known, so nothing could be compared; pids up to 1 are
  // refused outright.
  if (shell.pid <= 1 || shell.start == 0) return false;
  auto stat = base::read_proc_stat(shell.pid);
  return stat && !stat->gone() && stat->starttime == shell.start;
}

std::vector<int> all_pids() {
  std::vector<int> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    // Processes are the entries named by digits alone; "self" or "meminfo" are passed over.
    if (!*n || !std::all_of(n, n + std::char_traits<char>::length(n),
                            [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    out.push_back(std::atoi(n));
  }
  ::closedir(d);
  // readdir promises no order, and the programs are to come out by pid.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::optional<std::string> shell_folder_of(const ShellProcess& shell) {
  if (!is_that_shell(shell)) return std::nullopt;
  std::string link = "/proc/" + std::to_string(shell.pid) + "/cwd";
  char buf[4096];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  // readlink cuts a long path without saying so, so a result that fills the buffer counts as
  // unknown.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  std::string folder(buf, static_cast<size_t>(n));
  // Read again after: the folder belongs to the shell only if it still runs.
  if (!is_that_shell(shell)) return std::nullopt;
  return folder;
}

base::Result<std::vector<std::string>> shell_programs_of(const ShellProcess& shell) {
  if (!is_that_shell(shell)) return std::unexpected(base::Error("the shell is gone"));
  std::vector<std::string> names;
  for (int pid : all_pids()) {
    auto stat = base::read_proc_stat(pid);
    if (!stat || stat->ppid != shell.pid || stat->gone()) continue;
    auto comm = base::read_file("/proc/" + std::to_string(pid) + "/comm");
    // A child may exit between the two reads; it is left out and the others still count.
    if (!comm) continue;
    std::string name = *comm;
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    if (!name.empty()) names.push_back(std::move(name));
  }
  if (!is_that_shell(shell)) return std::unexpected(base::Error("the shell is gone"));
  return names;
}

}  // namespace desktop::workspace
