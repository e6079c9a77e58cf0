// The desktop's HTTP clients: libcurl's multi interface driven by the
// network runtime, so that waits for the network never hold a thread.
// `http_client()` serves every request to shares, the control plane, the
// identity provider and the download site; `avatar_client()` only the
// account picture, whose redirects it follows by `avatar_redirect_policy`.
// Each is made once, on first use, and shared: copies of a handle use the
// same connections. HTTP/2 where the server offers it, proxies from the
// environment (never for share requests), TLS peers and hosts checked.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "quorvel/version.h"

namespace desktop::core {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The whole exchange, from connecting to the last byte of the body; the
  // client's own 20 s when unset.
  std::optional<std::chrono::milliseconds> timeout;
  // Share requests carry the share's token or cookie: never through a proxy.
  bool no_proxy = false;
  // An answer outside 200-299 ends the exchange without reading its body.
  bool body_on_success_only = false;
  // When set, the body goes here piece by piece as it arrives, never into
  // the response (so that a large one is never held whole); a false answer
  // ends the exchange ("the body could not be stored").
  std::function<bool(std::string_view)> body_sink;
};

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::string redirect_url;  // a 3xx answer's location, made absolute

  std::string header(std::string_view name) const;
};

class HttpClient {
 public:
  struct Engine;
  HttpClient(std::shared_ptr<Engine> engine, bool follow_redirects)
      : engine_(std::move(engine)), follow_redirects_(follow_redirects) {}

  // Sends once. Fails on what stops the exchange (connecting, sending, the
  // time limit, a header value with control characters); any status is an
  // answer, 3xx included.
  boost::asio::awaitable<base::Result<HttpResponse>> send(HttpRequest request) const;

 private:
  std::shared_ptr<Engine> engine_;
  bool follow_redirects_ = false;  // by avatar_redirect_policy
};

HttpClient http_client();
HttpClient avatar_client();

// The sentences of a failed exchange, each over the causes beneath it: a
// request that could not be built, and one that failed in sending, with
// "no connection was made" beneath it when no connection ever stood (a
// refused or timed-out connect) and "operation timed out" when the limit
// ran out after connecting. Callers tell them apart by kind: Invalid for
// the request that could not be built; for the one that failed in sending,
// Unreachable when no connection stood, TimedOut when the limit ran out
// after connecting, Broken when the exchange broke off otherwise.
inline constexpr std::string_view kBuilderError = "builder error";
inline constexpr std::string_view kSendFailed = "error sending request";
inline constexpr std::string_view kNoConnection = "no connection was made";
inline constexpr std::string_view kTimedOut = "operation timed out";

// The user agent of every request.
inline constexpr std::string_view kUserAgent = "quorvel-desktop/" QUORVEL_VERSION;

// One redirect of the account picture's request.
struct RedirectAttempt {
  int status = 0;
  std::string next;                   // where it points
  std::vector<std::string> previous;  // the URLs requested so far, the first included
};

enum class RedirectAction { Follow, Stop };

// GitHub's web host and its user-content domain, against which the account
// picture's redirects are checked.
struct AvatarHosts {
  std::string web = "github.com";
  std::string content = "githubusercontent.com";
};

// Follows at most two redirects, over https, to GitHub's web host or a
// subdomain of its user-content domain.
RedirectAction avatar_redirect_policy(const RedirectAttempt& attempt,
                                      const AvatarHosts& hosts = {});

}  // namespace desktop::core
