// A stand-in for cloudflared's quick tunnel: `cloudflared tunnel --url <u>`.
// FAKE_CLOUDFLARED picks what it does:
//   serve (default): prints its address the way cloudflared does and serves
//     HTTP on a loopback port, answering every request with the status in
//     FAKE_CLOUDFLARED_STATUS (200 by default), as the tunnel's edge would;
//     "<pid> <port> <url>" is appended to FAKE_CLOUDFLARED_PORTS when set;
//   die: prints an error and exits 1 at once;
//   silent: prints nothing and runs until killed;
//   late: as serve, once it is sent SIGUSR1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

void say(const std::string& text) {
  std::string line = "2026-12-16T21:00:00Z INF " + text + "\n";
  (void)!::write(2, line.data(), line.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::string url;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--url") url = argv[i + 1];
  if (argc < 2 || std::string(argv[1]) != "tunnel" || url.empty()) {
    std::fprintf(stderr, "usage: cloudflared tunnel --url <url>\n");
    return 2;
  }
  std::string mode = env("FAKE_CLOUDFLARED", "serve");
  if (mode == "die") {
    say("Requesting new quick Tunnel on trycloudflare.com...");
    std::fprintf(stderr, "2026-12-16T21:00:00Z ERR failed to request quick Tunnel: no network\n");
    return 1;
  }
  if (mode == "silent") {
    for (;;) ::pause();
  }
  if (mode == "late") {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &usr1, nullptr);
    int sig = 0;
    while (::sigwait(&usr1, &sig) != 0) {
    }
  }

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("listen");
    return 1;
  }
  int port = ntohs(a.sin_port);
  std::string address = "https://fake-tunnel-" + std::to_string(::getpid()) + ".trycloudflare.com";

  // The start is recorded before the address is told, so a test that sees
  // the share's tunnel up always finds it.
  if (std::string ports = env("FAKE_CLOUDFLARED_PORTS", ""); !ports.empty()) {
    if (FILE* f = std::fopen(ports.c_str(), "a")) {
      std::fprintf(f, "%d %d %s\n", ::getpid(), port, address.c_str());
      std::fclose(f);
    }
  }
  say("Thank you for trying Cloudflare Tunnel.");
  say("Requesting new quick Tunnel on trycloudflare.com...");
  say("+-------------------------------------------------------------------------------------------"
      "-+");
  say("|  Your quick Tunnel has been created! Visit it at (it may take some time to be reachable): "
      " |");
  say("|  " + address + std::string(address.size() < 90 ? 90 - address.size() : 0, ' ') + "|");
  say("+-------------------------------------------------------------------------------------------"
      "-+");

  std::string status = env("FAKE_CLOUDFLARED_STATUS", "200");
  std::signal(SIGPIPE, SIG_IGN);
  for (;;) {
    int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    char buf[4096];
    (void)!::read(c, buf, sizeof buf);
    std::string answer =
        "HTTP/1.1 " + status + " Fake\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
    (void)!::write(c, answer.data(), answer.size());
    ::close(c);
  }
}
