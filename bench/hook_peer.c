/* The least a hook can do: the peer of `qv hook` in speed_bench. Reads a
 * share's event body from standard input, posts it to POST /api/hook on
 * 127.0.0.1:PORT with the share's token, reads the answer and exits 0 when
 * it was 200. No configuration, no checks of the listener, no spool.
 *
 * Usage: hook_peer PORT TOKEN < body.json */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  static char body[65536];
  size_t n = 0;
  for (ssize_t got; n < sizeof body && (got = read(0, body + n, sizeof body - n)) > 0;)
    n += (size_t)got;
  static char req[65536 + 512];
  int head = snprintf(req, 512,
                      "POST /api/hook HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nx-quorvel-token: %s\r\n"
                      "Content-Type: application/json\r\nContent-Length: %zu\r\n"
                      "Connection: close\r\n\r\n",
                      argv[1], argv[2], n);
  if (head <= 0 || head >= 512) return 2;
  memcpy(req + head, body, n);

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {0};
  a.sin_family = AF_INET;
  a.sin_port = htons((unsigned short)atoi(argv[1]));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd, (struct sockaddr*)&a, sizeof a) != 0) return 1;
  size_t total = (size_t)head + n;
  for (size_t sent = 0; sent < total;) {
    ssize_t w = send(fd, req + sent, total - sent, MSG_NOSIGNAL);
    if (w <= 0) return 1;
    sent += (size_t)w;
  }
  char answer[4096];
  size_t got = 0;
  for (ssize_t r;
       got < sizeof answer - 1 && (r = recv(fd, answer + got, sizeof answer - 1 - got, 0)) > 0;)
    got += (size_t)r;
  answer[got] = 0;
  close(fd);
  return strncmp(answer, "HTTP/1.1 200", 12) == 0 ? 0 : 1;
}
