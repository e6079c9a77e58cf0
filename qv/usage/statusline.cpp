#include "qv/usage/statusline.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "base/clock.h"
#include "base/fs.h"
#include "base/spawn.h"
#include "qv/usage/accounts.h"
#include "qv/usage/chains.h"
#include "qv/usage/env.h"
#include "qv/usage/parse.h"

namespace qv::usage {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxInput = 1 << 20;
constexpr int64_t kRefreshMs = 300'000;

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

// The group of the earlier command while it runs: ended with us when Claude
// Code ends this verb.
volatile sig_atomic_t gGroup = 0;

void endGroup(int sig) {
  if (gGroup > 1) ::kill(-gGroup, SIGKILL);
  std::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Hands the input over while the command runs; false once the limit passed.
bool feed(int fd, std::string_view bytes, const base::ExitWait& exit, Clock::time_point deadline) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return true;  // it stopped reading: what it read is what it gets
    if (exit.exited()) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 100)));
  }
  return true;
}

// The user's former status-line command, through the system's command
// interpreter in a process group of its own, with the same input and our own
// output, under the limit; its exit code.
int runKept(const std::string& command, std::string_view input, std::FILE* out, std::FILE* err,
            std::chrono::milliseconds limit) {
  std::fflush(out);
  std::fflush(err);
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return 1;
  base::SpawnOptions o;
  o.argv = {"/bin/sh", "-c", command};
  o.stdin_fd = pipefd[0];
  o.stdout_fd = ::fileno(out);
  o.stderr_fd = ::fileno(err);
  o.die_with_parent = true;
  auto child = base::spawn(o);
  ::close(pipefd[0]);
  if (!child) {
    ::close(pipefd[1]);
    return 1;
  }
  gGroup = child->pgid;
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) std::signal(sig, endGroup);
  std::signal(SIGPIPE, SIG_IGN);
  const auto deadline = Clock::now() + limit;
  bool inTime;
  {
    base::ExitWait exit(child->pid);
    ::fcntl(pipefd[1], F_SETFL, ::fcntl(pipefd[1], F_GETFL) | O_NONBLOCK);
    inTime = feed(pipefd[1], input, exit, deadline);
    ::close(pipefd[1]);
    if (inTime) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      inTime = exit.wait(std::max(left, std::chrono::milliseconds(0)));
    }
  }
  if (!inTime) ::kill(-child->pgid, SIGKILL);
  int status = 0;
  while (::waitpid(child->pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // The rest of its group goes with it.
  ::kill(-child->pgid, SIGKILL);
  gGroup = 0;
  // An end by a signal (the limit's included) is no exit status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

base::Status Keep(const std::string& stateDir, const std::string& configDir,
                  const std::vector<Window>& windows,
                  const std::function<std::optional<AccountInfo>()>& account, int64_t now) {
  if (windows.empty()) return {};
  const std::string path = claudeFile(stateDir, configDir);
  if (auto old = readRecord(path);
      old && old->windows == windows && now - old->observedAt < kRefreshMs)
    return {};
  Record r;
  r.configDir = configDir;
  r.observedAt = now;
  r.windows = windows;
  if (account) r.account = account();
  if (auto made = base::make_dirs(base::dirname(path), 0700); !made) return made;
  return writeFile(path, toJSON(r).dump());
}

int RunStatusline(const std::string& home, std::FILE* in, std::FILE* out, std::FILE* err,
                  std::chrono::milliseconds limit) {
  const std::string input = readInput(in);
  const char* dir = std::getenv("CLAUDE_CONFIG_DIR");
  const std::string configDir = dir ? dir : "";
  const std::string userHome = DefaultEnv(home).Home;
  // The status line shows whatever keeping the reading does.
  (void)Keep(
      home, configDir, ParseStatusline(input), [&] { return ClaudeAccount(userHome, configDir); },
      base::now_ms());
  std::string key = configDir.empty() ? base::join(userHome, ".claude") : configDir;
  key = base::clean_path(key);
  auto chains = ReadChains(home);
  auto it = chains.find(key);
  if (it == chains.end() || it->second.Command.empty()) return 0;
  return runKept(it->second.Command, input, out, err, limit);
}

}  // namespace qv::usage
