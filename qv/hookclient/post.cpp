// Handing one event to the share: a plain loopback socket, no proxy, no
// keep-alive, one deadline over the whole exchange.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/deadline_socket.h"
#include "base/fs.h"
#include "qv/hookclient/hookclient.h"
#include "qv/hookclient/members.h"
#include "qv/state/state.h"

namespace qv::hookclient {

namespace {

// Whether a listening TCP socket on the port belongs to another user, read
// from one /proc/net table. Answers: 1 ours only, -1 someone else's, 0 none or
// the table cannot be read.
int listener_owner_proc(const char* table, int port) {
  std::ifstream f(table);
  if (!f) return 0;
  std::string line;
  std::getline(f, line);  // header
  int verdict = 0;
  const unsigned uid = ::getuid();
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string sl, local, remote, st, queues, timer, retr;
    unsigned owner = 0;
    if (!(in >> sl >> local >> remote >> st >> queues >> timer >> retr >> owner)) continue;
    if (st != "0A") continue;  // LISTEN
    auto colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    if (std::strtol(local.c_str() + colon + 1, nullptr, 16) != port) continue;
    if (owner != uid) return -1;
    verdict = 1;
  }
  return verdict;
}

// The owner of the listening socket that a connection to 127.0.0.1:port
// would reach, asked of the kernel's socket diagnostics by that address (the
// kernel's own lookup, so a dual-stack listener on [::] counts; no table is
// walked). Answers 1 ours, -1 someone else's, 0 none, or 2 when the kernel
// would not say.
int listener_owner_diag(int port) {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return 2;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nlh.nlmsg_len = sizeof msg;
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nlh.nlmsg_flags = NLM_F_REQUEST;
  msg.req.sdiag_family = AF_INET;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = 1u << TCP_LISTEN;
  // The lookup takes "src" as the local end: ours is where we connect to.
  msg.req.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
  msg.req.id.idiag_sport = htons(static_cast<uint16_t>(port));
  msg.req.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  // An unconnected netlink socket sends to the kernel: plain send, which the
  // post binds anyway.
  if (::send(fd, &msg, sizeof msg, 0) < 0) return 2;
  // The answer for one socket is some hundred bytes. A longer one would be
  // cut and fail NLMSG_OK below (then the tables are read); a larger buffer
  // only costs the hook stack pages.
  alignas(nlmsghdr) char buf[1024];
  // The kernel answers within the send; the wait is for one that does not.
  ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) return 2;
    n = ::recv(fd, buf, sizeof buf, 0);
  }
  if (n <= 0) return 2;
  auto* h = reinterpret_cast<nlmsghdr*>(buf);
  if (!NLMSG_OK(h, static_cast<unsigned>(n))) return 2;
  if (h->nlmsg_type == NLMSG_ERROR) {
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return 2;
    auto* e = reinterpret_cast<nlmsgerr*>(NLMSG_DATA(h));
    return e->error == -ENOENT ? 0 : 2;
  }
  if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
    return 2;
  auto* m = reinterpret_cast<inet_diag_msg*>(NLMSG_DATA(h));
  if (m->idiag_state != TCP_LISTEN) return 2;
  return m->idiag_uid == ::getuid() ? 1 : -1;
}

// The recorded share must still be there and the port must be its own: a
// port freed by a share that died can be taken by another local user, who
// would then receive the token and the event. A process of ours by the
// recorded id is enough here: one that ended but was not yet reaped closed
// its sockets as it ended, so the listener check finds none of its and the
// connection is refused (reading its state from /proc cost every hook three
// calls to the kernel).
bool share_is_ours(const state::Agent& a) {
  if (a.pid <= 0 || ::kill(a.pid, 0) != 0) return false;
  if (int v = listener_owner_diag(a.port); v != 2) return v >= 0;
  // Without the kernel's answer, every listener on the port in the tables.
  // No listener seen means either tables we cannot read (the pid is all we
  // can check) or nothing listening (the connect fails by itself).
  int v4 = listener_owner_proc("/proc/net/tcp", a.port);
  int v6 = listener_owner_proc("/proc/net/tcp6", a.port);
  return v4 >= 0 && v6 >= 0;
}

}  // namespace

int Post(int port, const std::string& token, std::string_view body,
         std::chrono::milliseconds limit) {
  auto sock = base::DeadlineSocket::connect(INADDR_LOOPBACK, port,
                                            std::chrono::steady_clock::now() + limit);
  if (!sock) return 0;

  // A token with a line break would smuggle headers: refuse it.
  if (token.find_first_of("\r\n") != std::string::npos) return 0;
  // Head and body leave in one write: two small writes would wait on the
  // peer's delayed acknowledgement.
  std::string req;
  req.reserve(160 + token.size() + body.size());
  req += "POST /api/hook HTTP/1.1\r\nHost: 127.0.0.1:";
  req += std::to_string(port);
  req += "\r\nContent-Type: application/json\r\nx-quorvel-token: ";
  req += token;
  req += "\r\nContent-Length: ";
  req += std::to_string(body.size());
  req += "\r\nConnection: close\r\n\r\n";
  req += body;
  if (!sock->send_all(req)) return 0;
  // The status line is all that is read: "HTTP/1.1 200 OK".
  return sock->read_http_status();
}

int send(const std::string& home, std::string_view body) {
  auto text = ReadRecord(base::join(home, "agent.json"));
  if (!text) return 0;
  // Only the members the post needs are built; the text is checked whole,
  // as the share's own reader checks it.
  Members m = ReadMembers(*text, [](std::string_view parent, std::string_view key) {
    return parent.empty() && (key == "pid" || key == "port" || key == "token") ? Take::Whole
                                                                               : Take::Skip;
  });
  if (m.verdict != Members::Read) return 0;
  auto a = state::FromMembers(m.object);
  if (!a || a->port == 0) return 0;
  if (!share_is_ours(*a)) return 0;
  return Post(a->port, a->token, body, std::chrono::milliseconds(300));
}

}  // namespace qv::hookclient
