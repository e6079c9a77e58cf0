#include "base/inhibit.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>

#include "base/spawn.h"

namespace base {

namespace {

using namespace std::chrono_literals;

// What the held command says once it runs; then it reads its input, which
// only the holder's pipe writes, to the end.
constexpr const char* kHeld = "held";

std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t b = 0;
  while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  return s.substr(b);
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// One hold: a thread of its own starts systemd-inhibit (the child's death
// signal follows the thread that made it), reports, and waits for the release.
class Holder {
 public:
  Holder(std::vector<std::string> argv, std::chrono::milliseconds limit)
      : argv_(std::move(argv)), limit_(limit) {
    thread_ = std::thread([this] { run(); });
  }
  ~Holder() {
    {
      std::lock_guard l(mu_);
      released_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // The thread's report: held, or why not.
  base::Status result() {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return reported_; });
    return result_;
  }

 private:
  void report(base::Status r) {
    {
      std::lock_guard l(mu_);
      result_ = std::move(r);
      reported_ = true;
    }
    cv_.notify_all();
  }

  // Reads the child's output until it says it holds, it ends, or time runs
  // out: true when held; `said` keeps what it wrote.
  bool awaitHeld(int fd, std::string& said) {
    auto until = std::chrono::steady_clock::now() + limit_;
    char buf[512];
    for (;;) {
      if (size_t nl = said.find('\n'); nl != std::string::npos) {
        // Each line up to the mark is the program's own complaint.
        size_t at = said.find(std::string(kHeld) + "\n");
        if (at != std::string::npos && (at == 0 || said[at - 1] == '\n')) return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      pollfd p{fd, POLLIN, 0};
      int n = ::poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      if (said.size() < 4096) said.append(buf, static_cast<size_t>(got));
    }
  }

  void run() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return report(base::fail(base::sys_error(errno, "pipe")));
    if (::pipe2(out, O_CLOEXEC) != 0) {
      int err = errno;
      ::close(in[0]);
      ::close(in[1]);
      return report(base::fail(base::sys_error(err, "pipe")));
    }
    auto child = base::spawn({.argv = argv_,
                              .stdin_fd = in[0],
                              .stdout_fd = out[1],
                              .stderr_fd = out[1],
                              .die_with_parent = true});
    closeFd(in[0]);
    closeFd(out[1]);
    int input = in[1], output = out[0];
    if (!child) {
      closeFd(input);
      closeFd(output);
      return report(base::fail(child.error().text()));
    }
    std::string said;
    bool held = awaitHeld(output, said);
    if (!held) {
      closeFd(input);
      ::kill(-child->pgid, SIGKILL);
      int status = base::wait_child(child->pid);
      closeFd(output);
      std::string why = trim(said);
      if (why.empty())
        why = status >= 0 && status < 128
                  ? "systemd-inhibit exited with status " + std::to_string(status)
                  : "systemd-inhibit did not start its command in time";
      return report(base::fail(why));
    }
    report({});
    {
      std::unique_lock l(mu_);
      cv_.wait(l, [&] { return released_; });
    }
    // Its command reads to the end of its input: closing it ends the hold.
    closeFd(input);
    base::ExitWait exit(child->pid);
    if (!exit.wait(2s)) ::kill(-child->pgid, SIGKILL);
    base::wait_child(child->pid);
    closeFd(output);
  }

  std::vector<std::string> argv_;
  std::chrono::milliseconds limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool reported_ = false, released_ = false;
  base::Status result_;
  std::thread thread_;
};

}  // namespace

std::vector<std::string> inhibit_args(std::string_view who, std::string_view why) {
  return {"systemd-inhibit",
          "--what=sleep:idle",
          "--who=" + std::string(who),
          "--why=" + std::string(why),
          "--mode=block",
          "/bin/sh",
          "-c",
          std::string("echo ") + kHeld + " && exec cat >/dev/null"};
}

Result<std::function<void()>> inhibit_hold(std::string_view who, std::string_view why,
                                           std::chrono::milliseconds limit) {
  auto holder = std::make_shared<Holder>(inhibit_args(who, why), limit);
  if (auto r = holder->result(); !r) return fail(r.error());
  return std::function<void()>([h = std::move(holder)]() mutable { h.reset(); });
}

}  // namespace base
