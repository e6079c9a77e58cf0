#include "base/testing/marked.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "base/fs.h"

namespace base::testing {

namespace {

bool carries(int pid, std::string_view mark) {
  auto env = read_file("/proc/" + std::to_string(pid) + "/environ");
  if (!env || mark.empty()) return false;
  const std::string entry = std::string(mark) + '\0';
  return env->starts_with(entry) || env->find('\0' + entry) != std::string::npos;
}

// Whether the process a pidfd holds has ended (a zombie too).
bool ended(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

}  // namespace

bool signal_marked(int pid, int sig, std::string_view mark) {
  if (pid <= 1) return false;
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;
  // Read after the pidfd is open and checked alive after the read: the
  // environment read is that process's own.
  bool sent = carries(pid, mark) && !ended(fd) &&
              ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0;
  ::close(fd);
  return sent;
}

// Signal 0: the checks alone.
bool marked(int pid, std::string_view mark) {
  return signal_marked(pid, 0, mark);
}

bool end_marked(int pid, std::string_view mark, std::chrono::milliseconds grace) {
  if (pid <= 1) return true;
  // The end is waited for on the process the pidfd holds, not by its mark:
  // an exiting process loses its environment before it lets go of its
  // descriptors (a share's listening socket among them).
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return true;
  auto ends_within = [fd](std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
  };
  auto send = [fd](int sig) { return ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0; };
  bool done = true;
  if (carries(pid, mark) && !ended(fd) && send(SIGTERM) && !ends_within(grace)) {
    send(SIGKILL);
    done = ends_within(std::chrono::seconds(5));
  }
  ::close(fd);
  return done;
}

}  // namespace base::testing
