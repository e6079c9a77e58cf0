#include "base/http/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "base/http/curl_loader.h"
#include "base/utf8_text.h"

namespace base::http {

namespace {

struct Sink {
  Response* response;
  size_t max;
  bool overflow = false;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t len = size * n;
  if (sink->response->body.size() + len > sink->max) {
    sink->overflow = true;
    return 0;  // aborts the transfer
  }
  sink->response->body.append(data, len);
  return len;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* response = static_cast<Response*>(user);
  std::string line(data, size * n);
  // A new status line (after a redirect or a 100) starts the headers over.
  if (line.starts_with("HTTP/")) {
    response->headers.clear();
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = ascii_lower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front())))
      value.erase(0, 1);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
      value.pop_back();
    response->headers.emplace_back(std::move(name), std::move(value));
  }
  return size * n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* flag = static_cast<const std::atomic<bool>*>(user);
  return flag->load() ? 1 : 0;  // non-zero aborts the transfer
}

struct Opener {
  const Request* request;
  bool refused = false;
};

std::string address_text(const curl_sockaddr* a) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (a->family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&a->addr)->sin_addr, buf,
                sizeof buf);
  else if (a->family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&a->addr)->sin6_addr, buf,
                sizeof buf);
  return buf;
}

// libcurl opens its sockets without close-on-exec; ours are, so that no
// child started meanwhile holds a connection. The address test runs here,
// at the moment of connecting, for every address a name gave.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* a) {
  auto* opener = static_cast<Opener*>(user);
  if (opener && opener->request->allow_address) {
    if ((a->family != AF_INET && a->family != AF_INET6) ||
        !opener->request->allow_address(address_text(a))) {
      opener->refused = true;
      return CURL_SOCKET_BAD;
    }
  }
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

}  // namespace

std::string Response::header(std::string_view name) const {
  std::string lower = ascii_lower(name);
  for (auto& [k, v] : headers)
    if (k == lower) return v;
  return {};
}

Result<Response> fetch(const Request& request) {
  const base::curl::Api* c = base::curl::api();
  if (!c) return fail("http: libcurl is not installed");
  CURL* curl = c->easy_init();
  if (!curl) return fail("http: cannot start a request");
  Response response;
  Sink sink{&response, request.max_body};
  curl_slist* headers = nullptr;
  for (auto& [k, v] : request.headers) headers = c->slist_append(headers, (k + ": " + v).c_str());

  c->easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  c->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  Opener opener{&request};
  c->easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  c->easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &opener);
  if (request.no_proxy) {
    c->easy_setopt(curl, CURLOPT_PROXY, "");
    c->easy_setopt(curl, CURLOPT_NOPROXY, "*");
  }
  if (request.connect_timeout.count() > 0)
    c->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connect_timeout.count()));
  if (request.fresh_connection) {
    c->easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    c->easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  }
  c->easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  c->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  c->easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  c->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  c->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  c->easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  c->easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  c->easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  c->easy_setopt(curl, CURLOPT_HEADERDATA, &response);
  c->easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (!request.ca_file.empty()) c->easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
  if (request.cancelled) {
    c->easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    c->easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    auto* flag = const_cast<std::atomic<bool>*>(request.cancelled.get());
    c->easy_setopt(curl, CURLOPT_XFERINFODATA, flag);
  }
  if (request.method == "HEAD") {
    c->easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    c->easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    c->easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    c->easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }

  CURLcode rc = c->easy_perform(curl);
  long status = 0;
  c->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  char* redirect = nullptr;
  if (!request.follow_redirects &&
      c->easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
    response.redirect_url = redirect;
  c->slist_free_all(headers);
  c->easy_cleanup(curl);
  if (sink.overflow)
    return fail(ErrorKind::TooLarge,
                "the answer is larger than " + std::to_string(request.max_body) + " bytes");
  if (rc == CURLE_ABORTED_BY_CALLBACK) return fail(ErrorKind::Cancelled, "cancelled");
  if (opener.refused && rc != CURLE_OK) return fail(request.refused_message);
  if (rc != CURLE_OK) return fail(c->easy_strerror(rc));
  response.status = static_cast<int>(status);
  return response;
}

}  // namespace base::http
