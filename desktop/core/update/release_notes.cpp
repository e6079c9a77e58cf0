#include "desktop/core/update/release_notes.h"

#include "base/utf8_text.h"
#include "desktop/core/net/http_client.h"
#include "desktop/core/share/api.h"
#include "desktop/core/update/changelog.h"

namespace desktop::core {

boost::asio::awaitable<base::Result<std::vector<records::Release>>> fetch_release_notes(
    bool rc, std::string site) {
  std::string url = site + (rc ? "/changelog/desktop-rc.json" : "/changelog/desktop.json");
  auto op = fetch_changelog(std::move(url));
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Result<std::string>> fetch_latest_version(std::string site) {
  HttpRequest request;
  request.url = site + "/latest/version.txt";
  HttpClient client = http_client();
  auto op = client.send(std::move(request));
  base::Result<HttpResponse> answer = co_await std::move(op);
  if (!answer) co_return std::unexpected(answer.error());
  if (answer->status >= 400 && answer->status <= 599)
    co_return std::unexpected(http_status_error(answer->status));
  std::string text = base::utf8_valid(answer->body);
  std::string version(base::trim_space(text));
  if (!parse_version(version)) co_return std::unexpected(base::Error("not a version: " + version));
  co_return version;
}

}  // namespace desktop::core
