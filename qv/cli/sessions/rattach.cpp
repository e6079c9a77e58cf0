#include "qv/cli/sessions/rattach.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/clock.h"
#include "base/fs.h"
#include "base/random.h"
#include "base/record.h"
#include "base/regex_instances.h"
#include "base/runes.h"
#include "base/wire/windows.h"
#include "qv/account/auth.h"
#include "qv/account/control.h"
#include "qv/cli/account/machines.h"
#include "qv/cli/out.h"
#include "qv/cli/running.h"
#include "qv/cli/sessions/common.h"
#include "qv/remote/remote.h"

namespace qv::cli {

using namespace std::chrono_literals;

namespace {

constexpr unsigned char kEsc = 0x1b;

bool sessionName(const std::string& s) {
  static const std::regex re("^[A-Za-z0-9_-]{1,64}$");
  return std::regex_match(s, re);
}

[[noreturn]] void refuse(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  throw Exit{1};
}

std::pair<int, int> terminalSize() {
  struct winsize ws {};
  for (int fd : {STDOUT_FILENO, STDIN_FILENO})
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0)
      return {ws.ws_col, ws.ws_row};
  return {80, 24};
}

void writeAll(int fd, std::string_view bytes) {
  (void)base::write_all(fd, bytes);
}

// The first end reason wins; later ones stay unread.
class Reasons {
 public:
  void put(std::string reason) {
    std::lock_guard lock(mu_);
    if (!first_) first_ = std::move(reason);
    cv_.notify_all();
  }
  std::string take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return first_.has_value(); });
    return *first_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::string> first_;
};

// A stop that wakes a thread waiting in poll() or on a timer.
class Stop {
 public:
  Stop() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Stop() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  void fire() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
    if (fds_[1] >= 0) (void)!::write(fds_[1], "x", 1);
  }
  bool stopped() {
    std::lock_guard lock(mu_);
    return stopped_;
  }
  // Waits the time; false when stopped first.
  bool sleep(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, d, [&] { return stopped_; });
  }
  int fd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

}  // namespace

std::optional<std::pair<std::string, std::string>> remoteTarget(std::string_view arg) {
  size_t slash = arg.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == arg.size()) return std::nullopt;
  return std::pair{std::string(arg.substr(0, slash)), std::string(arg.substr(slash + 1))};
}

void Escaper::advance(unsigned char b) {
  switch (seq) {
    case Seq::none:
      if (b == kEsc) seq = Seq::afterEsc;
      break;
    case Seq::afterEsc:
      if (b == '(' || b == ')' || b == 'O')
        seq = Seq::oneMore;  // one more byte belongs to it, whatever it is (ESC O P is F1)
      else if (b == 'P' || b == ']' || b == '^' || b == '_')
        seq = Seq::str;
      else if (b == '[')
        seq = Seq::csi;
      else
        seq = Seq::none;
      break;
    case Seq::csi:
      if (b >= 0x40 && b <= 0x7e) seq = Seq::none;
      break;
    case Seq::str:
      if (b == 0x07)
        seq = Seq::none;
      else if (b == kEsc)
        seq = Seq::strEsc;
      break;
    case Seq::oneMore:
    case Seq::strEsc:
      seq = Seq::none;
      break;
  }
}

Escaper::Fed Escaper::feed(std::string_view read) {
  Fed out;
  for (char c : read) {
    auto b = static_cast<unsigned char>(c);
    if (seq != Seq::none || (b == kEsc && !tilde)) {
      out.send += c;
      advance(b);
      continue;
    }
    if (tilde) {
      tilde = false;
      if (b == '.') {
        out.leave = true;
        return out;
      }
      if (b == '?') {
        out.help = true;
        lineStart = false;
      } else if (b == '~') {
        out.send += '~';
        lineStart = false;
      } else {
        out.send += '~';
        out.send += c;
        lineStart = b == '\r' || b == '\n';
      }
      continue;
    }
    if (lineStart && b == '~') {
      tilde = true;
      continue;
    }
    out.send += c;
    lineStart = b == '\r' || b == '\n';
  }
  return out;
}

std::string closeWords(uint16_t code, const std::string& reason, const std::string& error,
                       bool cancelled) {
  if (code == 1000) return "the session ended";
  if (code == 1001) return "the machine's qv went away (restarting?)";
  if (code != 0) {
    std::string t(base::runes::trim(reason));
    return t.empty() ? "closed" : base::runes::printable(t);
  }
  if (cancelled) return "closed";
  return "the connection dropped: " + error;
}

std::string newClientID() {
  return "cli" + base::random_hex(6);
}

std::string deviceName(std::string_view host) {
  if (host.ends_with(".local")) host.remove_suffix(6);
  size_t chars = base::runes::count(host);
  bool ok = chars >= 1 && chars <= 64 && host.size() <= 40 && host[0] != '-';
  for (unsigned char c : host)
    if (c < 32 || c == 127) ok = false;
  return ok ? "qv attach \u00b7 " + std::string(host) : "qv attach";
}

std::string since(int64_t unix_ms, int64_t now_ms) {
  int64_t s = (now_ms - unix_ms) / 1000;
  if (s < 0) s = 0;
  if (s < 60) return std::to_string(s) + "s";
  if (s >= 3600) return std::to_string(s / 3600) + "h";
  return std::to_string(s / 60) + "m";
}

std::string since(int64_t unix_ms) {
  return since(unix_ms, base::now_ms());
}

namespace {

std::string hostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

// Pumps the socket and this terminal both ways until the first end reason.
std::string pipeTerminal(remote::TerminalSocket& ws, int input,
                         const std::function<void(std::string_view)>& output,
                         const std::function<std::pair<int, int>()>& size, Stop& stop) {
  Reasons reasons;
  std::mutex sendMu;  // two writers: the input pump and the size watcher
  std::thread out([&] {
    while (true) {
      auto m = ws.Next(500ms);
      if (!m) {
        if (stop.stopped()) return reasons.put("closed");
        if (!ws.closed()) continue;
        return reasons.put(
            closeWords(ws.close_code(), ws.close_reason(), ws.error(), stop.stopped()));
      }
      if (m->data.empty()) continue;
      if (m->data[0] == '0') {
        output(std::string_view(m->data).substr(1));
      } else if (m->data[0] == '1') {
        output("\033]0;" + base::runes::printable(m->data.substr(1)) + "\a");
      }
    }
  });
  std::thread in([&] {
    Escaper esc;
    char buf[4096];
    while (true) {
      struct pollfd fds[2] = {{input, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
      int n = ::poll(fds, stop.fd() >= 0 ? 2 : 1, -1);
      if (n < 0 && errno == EINTR) continue;
      if (stop.stopped()) return;
      if (n < 0) return reasons.put("this terminal closed");
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(input, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) return reasons.put("this terminal closed");
      auto fed = esc.feed(std::string_view(buf, static_cast<size_t>(got)));
      if (fed.help) output("\r\n  ~.  leave   ~~  type a ~   (at the start of a line)\r\n");
      if (!fed.send.empty()) {
        std::lock_guard lock(sendMu);
        if (!ws.Send("0" + fed.send, false))
          return reasons.put(
              closeWords(ws.close_code(), ws.close_reason(), ws.error(), stop.stopped()));
      }
      if (fed.leave) return reasons.put("left (~.)");
    }
  });
  std::thread watch([&] {
    auto last = size();
    while (stop.sleep(500ms)) {
      auto now = size();
      if (now.first > 0 && now.second > 0 && now != last) {
        std::lock_guard lock(sendMu);
        (void)remote::Resize(ws, now.first, now.second);
        last = now;
      }
    }
  });
  std::string reason = reasons.take();
  ws.Close(1000, 2s);
  stop.fire();
  out.join();
  in.join();
  watch.join();
  return reason;
}

}  // namespace

int attachRemote(const std::string& machineWord, const std::string& session, int window) {
  if (!sessionName(session))
    refuse("  not a session name: " + base::runes::printable(session) + "\n");
  if (!account::Read())
    refuse("  another machine's sessions need this one signed in to the account: qv login\n");
  auto machines = account::Machines();
  auto m =
      remote::Resolve(machineWord, machines ? machines->machines : std::vector<account::Machine>{});
  if (!m) refuse("  " + base::runes::printable(machineWord) + ": " + m.error().text() + "\n");
  const std::string name = base::runes::printable(m->name);
  if (std::string here = hereSlug(); !here.empty() && here == m->slug)
    return attachTo(requireAgent(), session, window);
  if (!m->online)
    refuse("  " + name + " is offline" +
           (m->seen > 0 ? ", last seen " + since(m->seen) + " ago" : std::string()) + "\n");
  struct termios before {};
  if (::tcgetattr(STDIN_FILENO, &before) != 0 || !::isatty(STDOUT_FILENO))
    refuse("  qv attach needs a terminal\n");

  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  base::Context ctx{base::Context::Clock::time_point::max(), cancelled};
  auto client = remote::Open(ctx.within(60s), hereSlug(), *m);
  if (!client) refuse("  " + name + ": " + client.error().text() + "\n");
  auto [columns, rows] = terminalSize();
  const std::string clientID = newClientID();
  auto ws = (*client)->Terminal(ctx.within(60s), session, clientID, deviceName(hostName()), columns,
                                rows);
  if (!ws) refuse("  could not open " + session + " on " + name + ": " + ws.error().text() + "\n");

  Stop stop;
  std::thread windowTask;
  auto console = [](std::string_view b) { writeAll(STDOUT_FILENO, b); };
  OnFirstWrite first(console, [&] {
    if (window < 0) return;
    windowTask = std::thread([&, c = *client] {
      const nlohmann::json body = base::records::write<nlohmann::json>(
          base::wire::ActionAsk{.session = session,
                                .action = "goto-window",
                                .client = clientID,
                                .arg = nlohmann::json(std::to_string(window))});
      if (!stop.sleep(500ms)) return;
      (void)c->Do(ctx.within(10s), base::wire::routes::action, &body);
      if (!stop.sleep(1s)) return;
      (void)c->Do(ctx.within(10s), base::wire::routes::action, &body);
    });
  });

  struct termios raw = before;
  ::cfmakeraw(&raw);
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    (*ws)->Close(1000, 0ms);
    refuse("  " + base::errno_text(errno) + "\n");
  }
  std::string reason = pipeTerminal(
      **ws, STDIN_FILENO, [&](std::string_view b) { first.Write(b); }, terminalSize, stop);
  cancelled->store(true);
  if (windowTask.joinable()) windowTask.join();
  ::tcsetattr(STDIN_FILENO, TCSANOW, &before);
  writeAll(STDOUT_FILENO, "\033[?1049l\033[?25h\r\n");
  std::printf("  %s on %s: %s\n", session.c_str(), name.c_str(), reason.c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace qv::cli
