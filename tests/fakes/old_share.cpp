// A share of a release from before handovers: `old_share __agent --port <p>`
// listens on 127.0.0.1:<p>, answers GET /api/version (with the token from
// QUORVEL_TOKEN) with a version and its multiplexer, and 404 to everything
// else, /api/handover included.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--port") port = std::atoi(argv[i + 1]);
  const char* t = std::getenv("QUORVEL_TOKEN");
  std::string token = t ? t : "";
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (port <= 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd, 16) != 0) {
    std::perror("listen");
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);
  for (;;) {
    int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    std::string lower = request;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    bool version = request.starts_with("GET /api/version ") && !token.empty() &&
                   lower.find("x-quorvel-token: " + token + "\r\n") != std::string::npos;
    std::string body = version ? R"({"version":"0.1.0","mux":"tmux"})" : R"({"error":"not found"})";
    std::string answer =
        std::string("HTTP/1.1 ") + (version ? "200 OK" : "404 Not Found") +
        "\r\ncontent-type: application/json\r\ncontent-length: " + std::to_string(body.size()) +
        "\r\nconnection: close\r\n\r\n" + body;
    (void)!::write(c, answer.data(), answer.size());
    ::close(c);
  }
}
