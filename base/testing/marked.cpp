#include "base/testing/marked.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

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
  using namespace std::chrono_literals;
  if (!signal_marked(pid, SIGTERM, mark)) return !marked(pid, mark);
  for (auto until = std::chrono::steady_clock::now() + grace;
       marked(pid, mark) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(25ms);
  if (signal_marked(pid, SIGKILL, mark))
    for (int i = 0; i < 200 && marked(pid, mark); ++i) std::this_thread::sleep_for(25ms);
  return !marked(pid, mark);
}

}  // namespace base::testing
