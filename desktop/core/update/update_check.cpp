/*
 * Picks an update channel and reads over HTTP what the site publishes for it. fetch_update_check
 * asks for the version file and then the nudge, one after the other, and returns both results side
 * by side, so a failure of one does not hide the other. The version goes through fetch_text, which
 * turns a status outside 200-299 into an error, and is then trimmed and checked; the nudge makes
 * its own request, since a 404 is an answer there.
 */
#include "desktop/core/update/update_check.h"

#include "base/utf8_text.h"
#include "desktop/core/net/http_client.h"
#include "desktop/core/share/api.h"
#include "desktop/core/update/changelog.h"
#include "desktop/records/replies.h"

namespace desktop::core {

std::string desktop_update_base(std::string_view site) {
  return std::string(site) + "/apps/desktop";
}

std::string update_channel(std::string_view build_version, bool rc_updates) {
  auto build = parse_version(build_version);
  // A release-candidate build stays on "rc" whatever the setting says; a build version that does
  // not parse falls through to the setting.
  if (build && build->rc) return "rc";
  return rc_updates ? "rc" : "latest";
}

boost::asio::awaitable<base::Result<std::string>> fetch_text(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.body_on_success_only = true;
  HttpClient client = http_client();
  auto op = client.send(std::move(request));
  base::Result<HttpResponse> answer = co_await std::move(op);
  if (!answer) co_return std::unexpected(answer.error());
  if (answer->status < 200 || answer->status > 299)
    co_return std::unexpected(http_status_error(answer->status));
  co_return std::move(answer->body);
}

boost::asio::awaitable<base::Result<std::string>> fetch_version_file(std::string url) {
  auto op = fetch_text(std::move(url));
  base::Result<std::string> body = co_await std::move(op);
  if (!body) co_return std::unexpected(body.error());
  std::string text = base::utf8_valid(*body);
  std::string version(base::trim_space(text));
  // The check comes after the trim, since a file such as "v1.2.3\n" ends in a line break. The text
  // is returned as written, here with its "v".
  if (!parse_version(version)) co_return std::unexpected(base::Error("not a version: " + version));
  co_return version;
}

namespace {

boost::asio::awaitable<base::Result<records::Nudge>> fetch_nudge(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  HttpClient client = http_client();
  auto op = client.send(std::move(request));
  base::Result<HttpResponse> answer = co_await std::move(op);
  if (!answer) co_return std::unexpected(answer.error());
  // A site without a nudge asks nothing of us.
  if (answer->status == 404) co_return records::Nudge{};
  if (answer->status < 200 || answer->status > 299)
    co_return std::unexpected(http_status_error(answer->status));
  co_return records::parse_nudge(answer->body);
}

}  // namespace

boost::asio::awaitable<UpdateCheck> fetch_update_check(std::string base, std::string channel) {
  auto version_op = fetch_version_file(base + "/" + channel + "/version.txt");
  base::Result<std::string> version = co_await std::move(version_op);
  // The nudge is read from "latest" for the rc channel too.
  auto nudge_op = fetch_nudge(base + "/latest/nudge.json");
  base::Result<records::Nudge> nudge = co_await std::move(nudge_op);
  co_return UpdateCheck{std::move(version), std::move(nudge)};
}

}  // namespace desktop::core
