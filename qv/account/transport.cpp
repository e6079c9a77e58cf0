#include "qv/account/transport.h"

#include <cstdlib>

#include "base/url.h"

namespace qv::account {

base::Status CheckAddress(const std::string& url) {
  auto parts = base::parse_url(url);
  if (!parts) return base::fail("not an address: " + url);
  if (parts->scheme == "https") return {};
  if (parts->scheme == "http" && base::is_loopback_host(parts->host)) return {};
  if (parts->scheme == "http")
    return base::fail(
        url +
        " is not encrypted; the sign-in goes only over https (plain http only to this machine)");
  return base::fail(url + " is not an https address");
}

base::Result<base::http::Response> Send(base::http::Request request, const base::Context& ctx) {
  if (auto ok = CheckAddress(request.url); !ok) return base::fail(ok.error());
  if (ctx.cancelled && ctx.cancelled->load())
    return base::fail(base::ErrorKind::Cancelled, "cancelled");
  request.timeout = ctx.limit(request.timeout);
  if (request.timeout.count() <= 0) return base::fail(base::ErrorKind::TimedOut, "timed out");
  request.cancelled = ctx.cancelled;
  request.follow_redirects = false;
  if (const char* ca = std::getenv(kCAFileSetting); ca && *ca) request.ca_file = ca;
  return base::http::fetch(request);
}

base::Result<base::http::Response> postForm(
    const base::Context& ctx, std::chrono::milliseconds timeout, const std::string& url,
    const std::vector<std::pair<std::string, std::string>>& fields, size_t maxBody) {
  base::http::Request r;
  r.method = "POST";
  r.url = url;
  r.headers = {{"content-type", "application/x-www-form-urlencoded"}};
  r.body = base::form_encode(fields);
  r.timeout = timeout;
  r.max_body = maxBody;
  return Send(std::move(r), ctx);
}

}  // namespace qv::account
