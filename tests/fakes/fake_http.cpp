#include "tests/fakes/fake_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "base/utf8_text.h"

namespace qvtest {

namespace {

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    default:
      return "Status";
  }
}

// One connection's bytes, plain or through TLS.
struct Stream {
  int fd;
  const std::atomic<bool>& stop;
  SSL* ssl = nullptr;
  int read(char* buf, int n) {
    if (ssl) return SSL_read(ssl, buf, n);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return -1;
    return static_cast<int>(::recv(fd, buf, static_cast<size_t>(n), 0));
  }
  void write(const std::string& s) {
    if (ssl) {
      SSL_write(ssl, s.data(), static_cast<int>(s.size()));
      return;
    }
    // A send gives up after the socket's 5 s; a client that reads slowly (a
    // build downloaded on a loaded machine) still gets a minute without
    // progress before it is dropped, unless the server stops.
    size_t off = 0;
    auto stalled = std::chrono::steady_clock::time_point{};
    while (off < s.size()) {
      ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n > 0) {
        off += static_cast<size_t>(n);
        stalled = {};
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || stop) return;
      auto now = std::chrono::steady_clock::now();
      if (stalled == std::chrono::steady_clock::time_point{}) stalled = now;
      if (now - stalled > std::chrono::seconds(60)) return;
    }
  }
};

// A file's bytes as the body, read and sent a piece at a time.
void sendFile(Stream& s, const Answer& a) {
  int fd = ::open(a.file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    s.write("HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
    return;
  }
  std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
  for (auto& [k, v] : a.headers) head += k + ": " + v + "\r\n";
  head += "content-length: " + std::to_string(st.st_size) + "\r\nconnection: close\r\n\r\n";
  s.write(head);
  std::string piece(1 << 18, '\0');
  for (;;) {
    ssize_t n = ::read(fd, piece.data(), piece.size());
    if (n <= 0) break;
    s.write(piece.substr(0, static_cast<size_t>(n)));
  }
  ::close(fd);
}

}  // namespace

std::string Recorded::header(const std::string& name) const {
  auto it = headers.find(base::ascii_lower(name));
  return it == headers.end() ? std::string() : it->second;
}

std::string Recorded::bearer() const {
  std::string a = header("authorization");
  return a.starts_with("Bearer ") ? a.substr(7) : std::string();
}

std::map<std::string, std::string> Recorded::form() const {
  std::map<std::string, std::string> out;
  size_t from = 0;
  while (from <= body.size() && !body.empty()) {
    size_t amp = body.find('&', from);
    std::string pair = body.substr(from, amp == std::string::npos ? std::string::npos : amp - from);
    size_t eq = pair.find('=');
    if (!pair.empty())
      out[unescape(pair.substr(0, eq))] =
          eq == std::string::npos ? "" : unescape(pair.substr(eq + 1));
    if (amp == std::string::npos) break;
    from = amp + 1;
  }
  return out;
}

nlohmann::json Recorded::json() const {
  return nlohmann::json::parse(body, nullptr, false);
}

Answer Answer::json(int status, const nlohmann::json& body) {
  return {status, body.dump(), {{"content-type", "application/json"}}};
}
Answer Answer::empty(int status) {
  return {status, "", {}};
}
Answer Answer::from_file(int status, std::string path) {
  Answer a;
  a.status = status;
  a.file = std::move(path);
  return a;
}
Answer Answer::dropped() {
  Answer a;
  a.drop = true;
  return a;
}

bool routeMatches(const std::string& method, const std::string& path, const Recorded& r) {
  if (!method.empty() && method != r.method) return false;
  if (path.ends_with('*')) return r.path.starts_with(path.substr(0, path.size() - 1));
  return path == r.path;
}

FakeHttpServer::FakeHttpServer(Handler handler, std::optional<TlsIdentity> tls)
    : handler_(std::move(handler)) {
  if (tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    BIO* cb = BIO_new_mem_buf(tls->cert_pem.data(), static_cast<int>(tls->cert_pem.size()));
    BIO* kb = BIO_new_mem_buf(tls->key_pem.data(), static_cast<int>(tls->key_pem.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    if (!ctx || !cert || !key || SSL_CTX_use_certificate(ctx, cert) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, key) != 1)
      throw std::runtime_error("fake server: bad TLS identity");
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cb);
    BIO_free(kb);
    ssl_ctx_ = ctx;
  }
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd_, 128) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("fake server: cannot listen on loopback");
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeHttpServer::~FakeHttpServer() {
  stop_ = true;
  acceptor_.join();
  ::close(fd_);
  std::vector<std::thread> running;
  {
    std::lock_guard<std::mutex> l(mu_);
    running.swap(connections_);
  }
  for (auto& t : running) t.join();
  if (ssl_ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string FakeHttpServer::address() const {
  return std::string(ssl_ctx_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeHttpServer::script(const std::string& method, const std::string& path,
                            std::vector<Answer> answers) {
  std::lock_guard<std::mutex> l(mu_);
  scripts_.push_back({method, path, std::deque<Answer>(answers.begin(), answers.end()), false});
}

void FakeHttpServer::always(const std::string& method, const std::string& path, Answer answer) {
  std::lock_guard<std::mutex> l(mu_);
  scripts_.push_back({method, path, {answer}, true});
}

void FakeHttpServer::clear_scripts() {
  std::lock_guard<std::mutex> l(mu_);
  scripts_.clear();
  slow_.clear();
}

void FakeHttpServer::slow(const std::string& method, const std::string& path,
                          std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> l(mu_);
  slow_.emplace_back(method, path, delay);
}

std::vector<Recorded> FakeHttpServer::requests() const {
  std::lock_guard<std::mutex> l(mu_);
  return requests_;
}

std::vector<Recorded> FakeHttpServer::requests(const std::string& method,
                                               const std::string& path) const {
  std::vector<Recorded> out;
  for (auto& r : requests())
    if (routeMatches(method, path, r)) out.push_back(r);
  return out;
}

void FakeHttpServer::clear_requests() {
  std::lock_guard<std::mutex> l(mu_);
  requests_.clear();
}

std::optional<Answer> FakeHttpServer::scripted(const Recorded& r) {
  std::lock_guard<std::mutex> l(mu_);
  for (auto& s : scripts_) {
    if (s.answers.empty() || !routeMatches(s.method, s.path, r)) continue;
    Answer a = s.answers.front();
    if (!s.forever) s.answers.pop_front();
    return a;
  }
  return std::nullopt;
}

void FakeHttpServer::acceptLoop() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::lock_guard<std::mutex> l(mu_);
    connections_.emplace_back([this, c] {
      serve(c);
      ::close(c);
    });
  }
}

void FakeHttpServer::serve(int fd) {
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  Stream s{fd, stop_};
  SSL* ssl = nullptr;
  if (ssl_ctx_) {
    ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {  // e.g. a client that does not trust the certificate
      SSL_free(ssl);
      ERR_clear_error();
      return;
    }
    s.ssl = ssl;
  }
  std::string buf;
  char tmp[16384];
  size_t end;
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    int n = s.read(tmp, sizeof tmp);
    if (n <= 0 || buf.size() > (1 << 20)) break;
    buf.append(tmp, static_cast<size_t>(n));
  }
  if (end != std::string::npos) {
    Recorded r;
    r.at = std::chrono::steady_clock::now();
    std::string head = buf.substr(0, end);
    size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    r.method = first.substr(0, sp1);
    std::string target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t q = target.find('?');
    r.path = target.substr(0, q);
    if (q != std::string::npos) r.query = target.substr(q + 1);
    for (size_t pos = line_end; pos != std::string::npos && pos < head.size();) {
      size_t next = head.find("\r\n", pos + 2);
      std::string line =
          head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      if (auto colon = line.find(':'); colon != std::string::npos) {
        std::string v = line.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        r.headers[base::ascii_lower(line.substr(0, colon))] = v;
      }
      pos = next;
    }
    size_t want = 0;
    if (auto it = r.headers.find("content-length"); it != r.headers.end())
      want = std::stoul(it->second);
    r.body = buf.substr(end + 4);
    while (r.body.size() < want) {
      int n = s.read(tmp, sizeof tmp);
      if (n <= 0) break;
      r.body.append(tmp, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> l(mu_);
      requests_.push_back(r);
    }
    std::optional<Answer> chosen = scripted(r);
    Answer a = chosen ? *chosen : handler_(r);
    {
      std::lock_guard<std::mutex> l(mu_);
      for (auto& [m, p, d] : slow_)
        if (routeMatches(m, p, r)) a.delay += d;
    }
    for (auto waited = std::chrono::milliseconds(0); waited < a.delay && !stop_;
         waited += std::chrono::milliseconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!a.drop && !a.file.empty()) {
      sendFile(s, a);
    } else if (!a.drop) {
      std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
      for (auto& [k, v] : a.headers) out += k + ": " + v + "\r\n";
      out += "content-length: " + std::to_string(a.body.size()) + "\r\nconnection: close\r\n\r\n" +
             a.body;
      s.write(out);
    }
  }
  if (ssl) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
}

}  // namespace qvtest
