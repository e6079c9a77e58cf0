#include "qv/startup/startup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "base/fs.h"
#include "qv/proc/groups.h"
#include "qv/proc/proc.h"

namespace qv::startup {

namespace {

using clock = std::chrono::steady_clock;

// "host:port" or "[v6]:port" into the socket address.
bool parse_address(const std::string& address, sockaddr_storage* out, socklen_t* len) {
  std::string host, port;
  if (!address.empty() && address.front() == '[') {
    auto close = address.find(']');
    if (close == std::string::npos || close + 1 >= address.size() || address[close + 1] != ':')
      return false;
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    auto colon = address.rfind(':');
    if (colon == std::string::npos) return false;
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.empty() ? "0" : port.c_str(),
                    &hints, &res) != 0 ||
      !res)
    return false;
  std::memcpy(out, res->ai_addr, res->ai_addrlen);
  *len = res->ai_addrlen;
  ::freeaddrinfo(res);
  return true;
}

base::Result<int> listen_once(const std::string& address) {
  sockaddr_storage addr{};
  socklen_t len = 0;
  if (!parse_address(address, &addr, &len))
    return base::fail("listen tcp " + address + ": bad address");
  int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::fail(base::sys_error(errno, "listen tcp " + address));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 512) != 0) {
    int err = errno;
    ::close(fd);
    return base::fail(base::sys_error(err, "listen tcp " + address));
  }
  return fd;
}

}  // namespace

Port freePort(int fallback) {
  auto fd = listen_once("127.0.0.1:0");
  Port port;
  if (fd) port.listener = base::Fd(*fd);
  if (port.listener) port.number = boundPort(port.listener.get());
  if (port.number <= 0) {
    if (const char* t = std::getenv("QUORVEL_TRACE"); t && std::string(t) == "1")
      std::fprintf(stderr, "  - the OS did not answer about a port; falling back to %d\n",
                   fallback);
    return Port{fallback, {}};
  }
  return port;
}

int boundPort(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return 0;
}

std::pair<std::string, bool> resolveTtyd() {
  if (const char* bin = std::getenv("QUORVEL_TTYD_BIN"); bin && *bin && base::exists(bin))
    return {bin, true};
  if (const char* path = std::getenv("PATH")) {
    std::string p = path;
    size_t start = 0;
    while (start <= p.size()) {
      size_t end = p.find(':', start);
      if (end == std::string::npos) end = p.size();
      std::string dir = p.substr(start, end - start);
      // Relative entries would make the program depend on the working folder.
      if (!dir.empty() && dir.front() == '/') {
        std::string candidate = base::join(dir, "ttyd");
        if (::access(candidate.c_str(), X_OK) == 0) return {candidate, false};
      }
      start = end + 1;
    }
  }
  return {"", false};
}

std::string distDir() {
  if (const char* d = std::getenv("QUORVEL_DIST"); d && *d) return d;
  char* cwd = ::getcwd(nullptr, 0);
  std::string root = cwd ? cwd : ".";
  std::free(cwd);
  return base::join(root, "web/dist");
}

std::set<int> listeningPorts(int pid) {
  std::set<int> ports;
  std::set<std::string> sockets;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(fds, ec)) {
    std::error_code lec;
    std::string target = std::filesystem::read_symlink(f.path(), lec).string();
    if (!lec && target.starts_with("socket:[") && target.ends_with("]"))
      sockets.insert(target.substr(8, target.size() - 9));
  }
  if (sockets.empty()) return ports;
  // Each row: slot, local address:port (hex), remote, state (0A listens),
  // four queue and timer fields, uid, timeout, inode.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    auto text = base::read_file(table);
    if (!text) continue;
    std::istringstream rows(*text);
    std::string row;
    std::getline(rows, row);  // the heading
    while (std::getline(rows, row)) {
      std::istringstream in(row);
      std::string slot, local, remote, state, queues, timer, retries, uid, timeout, inode;
      if (!(in >> slot >> local >> remote >> state >> queues >> timer >> retries >> uid >>
            timeout >> inode))
        continue;
      size_t colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos || !sockets.count(inode)) continue;
      ports.insert(static_cast<int>(std::strtol(local.c_str() + colon + 1, nullptr, 16)));
    }
  }
  return ports;
}

bool listensOn(int pid, int port) {
  return listeningPorts(pid).count(port) > 0;
}

namespace {

// Whether something on 127.0.0.1:port accepts a connection and answers a
// request within a second. A listening socket alone proves nothing when the
// share made it: the kernel takes connections into its queue whether or not
// the program holding it ever accepts one.
bool answers(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    connected = ::poll(&p, 1, 1000) == 1 &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  bool answered = false;
  if (connected) {
    static constexpr std::string_view kAsk = "HEAD / HTTP/1.0\r\n\r\n";
    if (::send(fd, kAsk.data(), kAsk.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(kAsk.size())) {
      pollfd p{fd, POLLIN, 0};
      char byte = 0;
      answered = ::poll(&p, 1, 1000) == 1 && ::recv(fd, &byte, 1, 0) == 1;
    }
  }
  ::close(fd);
  return answered;
}

}  // namespace

bool ttydListening(int port, std::chrono::milliseconds wait, int owner) {
  auto deadline = clock::now() + wait;
  for (;;) {
    // A server that has ended (a zombie until it is reaped) will not answer.
    if (owner > 0 && proc::Probe(owner) == proc::State::Gone) return false;
    bool ok = answers(port);
    if (ok && (owner <= 0 || listensOn(owner, port))) return true;
    if (clock::now() >= deadline) return false;
    // Nothing tells us when another process starts listening: ask again.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

base::Result<int> listen(const std::string& address, std::chrono::milliseconds wait) {
  auto deadline = clock::now() + wait;
  for (;;) {
    auto r = listen_once(address);
    if (r || clock::now() >= deadline) return r;
    // Nothing tells us when the port's holder lets it go: try again.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

base::Result<base::Child> startTtyd(const std::string& ttyd, const Port& port,
                                    const std::string& command, const std::string& secret) {
  base::SpawnOptions o;
  o.argv = {ttyd, "-i", "127.0.0.1", "-p", std::to_string(port.number)};
  if (port.listener) {
    o.argv.insert(o.argv.end(), {"--listen-fd", std::to_string(base::kFirstPassedFd)});
    o.pass_fds = {port.listener.get()};
  }
  // No pings: the share alone reaches it, on loopback, where a peer that
  // goes away closes its socket; and a ping would hand every later read of
  // that socket to the websocket library's slower path for the socket's life.
  o.argv.insert(o.argv.end(), {"-W", "-O", "-P", "0", "-a", command});
  o.env_set = {std::string(kTtydSecretEnv) + "=" + secret};
  // Its output is the share's own.
  o.stdout_fd = 1;
  o.stderr_fd = 2;
  // The kernel ends it with the share however the share ends. This binds it to
  // the starting thread: start-up runs on the main thread, which lives as long
  // as the process.
  proc::GuardChild(o);
  auto child = base::spawn(o);
  if (!child) return base::fail(child.error());
  proc::Contain(child->pid);
  return child;
}

}  // namespace qv::startup
