#include "qv/cli/share/preflight.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "base/fs.h"
#include "base/http_request.h"
#include "base/random.h"
#include "base/regex_instances.h"
#include "base/run.h"
#include "base/spawn.h"
#include "base/utf8_text.h"
#include "qv/cli/out.h"
#include "qv/cli/verbs.h"
#include "qv/startup/startup.h"
#include "termd/protocol.h"

namespace qv::cli {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string trim(std::string s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string describe(const base::RunResult& r) {
  if (r.timed_out) return "timed out";
  if (r.term_signal) return "signal: " + std::to_string(r.term_signal);
  return "exit status " + std::to_string(r.exit_code);
}

// What the terminal server and its followers share.
struct Watch {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<int> port;  // the one-place port box
  bool ended = false;
  bool allRead = false;           // the reader has seen the end of the output
  std::deque<std::string> lines;  // the last 20

  void offer(int p) {
    {
      std::lock_guard lock(mu);
      if (port) return;
      port = p;
    }
    cv.notify_all();
  }

  // The lines that say what went wrong, else the last one.
  std::string summary() {
    // The reader's last lines, once it has read them all (a server still
    // running writes on: its lines so far).
    std::unique_lock lock(mu);
    cv.wait_for(lock, 50ms, [&] { return allRead; });
    std::string out;
    for (auto& l : lines) {
      if (l.find(" E: ") == std::string::npos &&
          base::ascii_lower(l).find("fail") == std::string::npos)
        continue;
      if (!out.empty()) out += "; ";
      out += trim(l);
    }
    if (!out.empty()) return out;
    if (!lines.empty()) return trim(lines.back());
    return "it said nothing";
  }
};

bool connects(int port, std::chrono::milliseconds limit) {
  return startup::ttydListening(port, limit);
}

}  // namespace

base::Result<int> loopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::fail(base::sys_error(errno, "listen tcp 127.0.0.1:0"));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
    int err = errno;
    ::close(fd);
    return base::fail(base::sys_error(err, "listen tcp 127.0.0.1:0"));
  }
  int port = startup::boundPort(fd);
  ::close(fd);
  if (port <= 0) return base::fail("listen tcp 127.0.0.1:0: no port");
  return port;
}

base::Status checkTtydAt(const std::string& path, std::chrono::milliseconds limit, bool pick) {
  const auto deadline = Clock::now() + limit;
  auto left = [&] {
    return std::max(0ms,
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  };
  int port = 0;
  if (pick) {
    auto p = loopbackPort();
    if (!p) return base::fail("no loopback port for ttyd: " + p.error().text());
    port = *p;
  }

  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0)
    return base::fail(base::sys_error(errno, "ttyd does not start: pipe"));
  // Our terminal server serves only a client that presents its secret.
  const std::string secret = base::random_hex(16);
  base::SpawnOptions o;
  o.argv = {path, "-i", "127.0.0.1", "-p", std::to_string(port), "-O", "/bin/sh"};
  o.env_set = {std::string(startup::kTtydSecretEnv) + "=" + secret};
  o.stdout_fd = pipefd[1];
  o.stderr_fd = pipefd[1];
  auto child = base::spawn(o);
  ::close(pipefd[1]);
  if (!child) {
    ::close(pipefd[0]);
    return base::fail("ttyd does not start: " + child.error().text());
  }

  auto w = std::make_shared<Watch>();
  std::atomic<bool> stop{false};
  std::thread waiter([w, pid = child->pid] {
    base::wait_child(pid);
    {
      std::lock_guard lock(w->mu);
      w->ended = true;
    }
    w->cv.notify_all();
  });
  std::thread reader([w, fd = pipefd[0]] {
    static const std::regex listening(R"(Listening on port: (\d+))");
    static const std::regex ours(R"(listening on 127\.0\.0\.1:(\d+))");
    std::string pending;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        std::smatch m;
        if (std::regex_search(line, m, listening) || std::regex_search(line, m, ours))
          w->offer(std::stoi(m[1]));
        std::lock_guard lock(w->mu);
        w->lines.push_back(line);
        if (w->lines.size() > 20) w->lines.pop_front();
      }
      // A line longer than 64 KiB is dropped as it comes.
      if (pending.size() > 64 * 1024) pending.clear();
    }
    ::close(fd);
    {
      std::lock_guard lock(w->mu);
      w->allRead = true;
    }
    w->cv.notify_all();
  });
  std::thread prober;
  if (pick) {
    prober = std::thread([w, port, &stop, deadline] {
      while (!stop && Clock::now() < deadline) {
        if (connects(port, 0ms)) {
          w->offer(port);
          return;
        }
        // A port that starts to listen gives no notice: it is tried again.
        std::this_thread::sleep_for(50ms);
      }
    });
  }

  base::Status result;
  std::optional<int> found;
  {
    std::unique_lock lock(w->mu);
    w->cv.wait_until(lock, deadline, [&] { return w->ended || w->port.has_value(); });
    found = w->port;
    bool ended = w->ended;
    lock.unlock();
    if (found) {
      base::HttpRequest r;
      r.port = *found;
      r.target = "/token";
      r.headers = {{termd::protocol::kSecretHeader, secret}};
      r.limit = std::max(left(), 1ms);
      auto answer = base::http_request(r);
      if (!answer)
        result = base::fail("ttyd listens but does not answer: " + answer.error().text());
      else if (answer->status != 200)
        result = base::fail("ttyd answered " + std::to_string(answer->status));
    } else if (ended) {
      result = base::fail("ttyd exited at start: " + w->summary());
    } else {
      result = base::fail("ttyd did not start listening: " + w->summary());
    }
  }

  // The server never outlives the check.
  stop = true;
  ::kill(-child->pgid, SIGKILL);
  waiter.join();
  reader.join();
  if (prober.joinable()) prober.join();
  return result;
}

base::Status preflight(std::chrono::milliseconds limit) {
  std::string ttyd = env("QUORVEL_TTYD_BIN");
  if (ttyd.empty()) return {};
  if (std::string dist = env("QUORVEL_DIST");
      !dist.empty() && !base::exists(base::join(dist, "terminal.html")))
    return base::fail("the web assets are missing (" + dist + ")");
  if (std::string tmux = env("QUORVEL_TMUX_BIN"); !tmux.empty()) {
    base::RunOptions r;
    r.argv = {tmux, "-V"};
    r.timeout = limit;
    auto out = base::run(r);
    if (!out) return base::fail("tmux does not run: " + out.error().text() + " ");
    if (!out->ok())
      return base::fail("tmux does not run: " + describe(*out) + " " + trim(out->out + out->err));
  }
  return checkTtydAt(ttyd, limit, true);
}

base::Status preflightOf(const std::string& path) {
  base::RunOptions r;
  r.argv = {path, "__preflight"};
  r.timeout = 60s;
  auto out = base::run(r);
  if (!out) return base::fail(out.error().text());
  if (out->ok()) return {};
  std::string said = out->out + out->err;
  if (said.find("qv upgrade") != std::string::npos)
    return base::fail(base::ErrorKind::Unsupported, kNoSelfCheck);
  said = trim(said);
  return base::fail(said.empty() ? describe(*out) : said);
}

int preflightCommand(const Args&) {
  if (auto r = preflight(15s); !r) fail("{}", r.error().text());
  std::printf("ok %s\n", Version().c_str());
  return 0;
}

}  // namespace qv::cli
