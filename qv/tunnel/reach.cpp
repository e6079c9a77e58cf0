#include "qv/tunnel/reach.h"

#include <netdb.h>
#include <sys/socket.h>

#include "base/http/http_client.h"
#include "qv/tunnel/url.h"

namespace qv::tunnel {

Resolved systemResolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (res) ::freeaddrinfo(res);
  if (rc == 0) return Resolved::found;
  return rc == EAI_NONAME ? Resolved::notFound : Resolved::failed;
}

Verdict lookUp(const Signal& cancel, const std::string& address, const Resolver& resolve,
               std::chrono::milliseconds deadline) {
  URL u;
  if (cancel.closed() || !parseURL(address, &u)) return {};
  auto until = std::chrono::steady_clock::now() + deadline;
  switch (resolve(u.host)) {
    case Resolved::found:
      break;
    case Resolved::notFound:
      if (resolve("api." + quickTunnelDomain()) == Resolved::found)
        return {Reach::noAnswer, "its name is not in DNS any more"};
      return {};
    case Resolved::failed:
      return {};
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      until - std::chrono::steady_clock::now());
  if (left <= std::chrono::milliseconds(0) || cancel.closed()) return {};
  std::string target = address;
  while (!target.empty() && target.back() == '/') target.pop_back();
  auto got = base::http::fetch({.method = "HEAD",
                                .url = target + "/",
                                .headers = {},
                                .body = {},
                                .timeout = left,
                                .max_body = 64 * 1024,
                                .follow_redirects = false});
  if (!got) return {};
  if (got->status == 530) return {Reach::noAnswer, "Cloudflare answers 530: no tunnel behind it"};
  return {Reach::answers, ""};
}

}  // namespace qv::tunnel
