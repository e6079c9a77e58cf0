/*
 * Pairs each machine-level call with a plain request builder and a coroutine that sends the built
 * request and parses the reply. The coroutines differ in the helper they hand the request to:
 * fetch_record for calls that report a refusal by its status, fetch_reply_or_error for those that
 * pass on the share's own words. No state is kept between calls; whatever a request needs comes
 * from the client and the arguments.
 */
#include "desktop/core/share/machine_calls.h"

#include "base/record.h"
#include "base/wire/clients.h"
#include "base/wire/ptys.h"
#include "desktop/records/replies.h"

namespace desktop::core {

HttpRequest get_panes_request(const ShareClient& client, const std::string& session) {
  return api_request(client, "GET", "/api/panes?" + form_encode({{"session", session}}));
}

HttpRequest get_ptys_request(const ShareClient& client) {
  HttpRequest request =
      api_request(client, base::wire::routes::ptys.method, base::wire::routes::ptys.path);
  request.headers.emplace_back("accept", "application/json");
  // Set on the finished request, so it replaces whatever limit api_request gave it.
  request.timeout = kPtysLimit;
  return request;
}

// Asking and really cleaning differ only in the run flag of the body, so both go to the same route
// under the same 60 s limit.
HttpRequest clean_ptys_request(const ShareClient& client, const std::vector<std::string>& ttys,
                               bool run) {
  records::Json body =
      base::records::write<records::Json>(base::wire::PtysCleanRequest{.ttys = ttys, .run = run});
  HttpRequest request = json_request(client, base::wire::routes::ptys_clean.method,
                                     base::wire::routes::ptys_clean.path, body);
  request.timeout = kPtysCleanLimit;
  return request;
}

// No accept header is set here: get_health_or_error adds it to the built request itself, so adding
// it here as well would put it in twice. The metrics builder below keeps to the same rule.
HttpRequest get_health_request(const ShareClient& client) {
  return api_request(client, "GET", "/api/health");
}
HttpRequest get_metrics_request(const ShareClient& client) {
  return api_request(client, "GET", "/api/metrics");
}

boost::asio::awaitable<base::Result<std::vector<records::PaneInfo>>> get_panes(
    ShareClient client, std::string session) {
  HttpRequest request = get_panes_request(client, session);
  auto op = fetch_record(std::move(request), &records::parse_panes_reply);
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Result<records::PtysAnswer>> get_ptys(ShareClient client) {
  HttpRequest request = get_ptys_request(client);
  auto op = fetch_reply_or_error(std::move(request), &records::parse_ptys_reply);
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Result<records::CleanAnswer>> clean_ptys(ShareClient client,
                                                                      std::vector<std::string> ttys,
                                                                      bool run) {
  HttpRequest request = clean_ptys_request(client, ttys, run);
  // The same parser reads the reply whether run was true or false.
  auto op = fetch_reply_or_error(std::move(request), &records::parse_ptys_clean_reply);
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Result<records::HealthReply>> get_health(ShareClient client) {
  HttpRequest request = get_health_request(client);
  auto op = fetch_record(std::move(request), &records::parse_health_reply);
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Result<records::Metrics>> get_metrics(ShareClient client) {
  HttpRequest request = get_metrics_request(client);
  auto op = fetch_record(std::move(request), &records::parse_metrics_reply);
  co_return co_await std::move(op);
}

// Same route and parser as get_metrics. What differs is the accept header and the helper, which
// keeps the text of a refusal instead of reducing it to the status.
boost::asio::awaitable<base::Result<records::Metrics>> get_metrics_or_error(ShareClient client) {
  HttpRequest request = get_metrics_request(client);
  request.headers.emplace_back("accept", "application/json");
  auto op = fetch_reply_or_error(std::move(request), &records::parse_metrics_reply);
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Result<records::HealthReply>> get_health_or_error(ShareClient client) {
  HttpRequest request = get_health_request(client);
  request.headers.emplace_back("accept", "application/json");
  auto op = fetch_reply_or_error(std::move(request), &records::parse_health_reply);
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Result<records::Guard>> put_usage_guard(ShareClient client, bool on) {
  // on travels as a JSON boolean, so switching the guard off sends {"on":false} and not an absent
  // key.
  HttpRequest request = json_request(client, "PUT", "/api/usage/guard", records::Json{{"on", on}});
  auto op = fetch_record(std::move(request), &records::parse_usage_guard_reply);
  co_return co_await std::move(op);
}

}  // namespace desktop::core
