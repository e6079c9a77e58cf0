#include "qv/usage/statusline.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "base/fs.h"
#include "base/spawn.h"
#include "qv/usage/chains.h"
#include "qv/usage/env.h"

namespace qv::usage {

namespace {

constexpr size_t kMaxInput = 1 << 20;

// At most 1 MiB; what a failed read leaves is kept.
std::string readInput(std::FILE* in) {
  std::string out;
  int fd = in ? ::fileno(in) : -1;
  if (fd < 0) return out;
  char buf[65536];
  while (out.size() < kMaxInput) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, kMaxInput - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // it stopped reading: what it read is what it gets
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// The user's former status-line command, through the system's command
// interpreter, with the same input and our own output; its exit code.
int runKept(const std::string& command, std::string_view input, std::FILE* out, std::FILE* err) {
  std::fflush(out);
  std::fflush(err);
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return 1;
  base::SpawnOptions o;
  o.argv = {"/bin/sh", "-c", command};
  o.stdin_fd = pipefd[0];
  o.stdout_fd = ::fileno(out);
  o.stderr_fd = ::fileno(err);
  auto child = base::spawn(o);
  ::close(pipefd[0]);
  if (!child) {
    ::close(pipefd[1]);
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);
  writeAll(pipefd[1], input);
  ::close(pipefd[1]);
  int status = 0;
  while (::waitpid(child->pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // An end by a signal is no exit status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int RunStatusline(const std::string& home, std::FILE* in, std::FILE* out, std::FILE* err) {
  const std::string input = readInput(in);
  const char* configDir = std::getenv("CLAUDE_CONFIG_DIR");
  std::string key = configDir ? configDir : "";
  if (key.empty()) key = base::join(DefaultEnv(home).Home, ".claude");
  key = base::clean_path(key);
  // Keeping the plan limits of the input comes with the usage readings; the
  // user's own line shows in any case.
  auto chains = ReadChains(home);
  auto it = chains.find(key);
  if (it == chains.end() || it->second.Command.empty()) return 0;
  return runKept(it->second.Command, input, out, err);
}

}  // namespace qv::usage
