#include "desktop/core/update/release_notes.h"

#include "base/utf8_text.h"
#include "desktop/core/net/http_client.h"
#include "desktop/core/share/api.h"
#include "desktop/core/update/changelog.h"
#include "desktop/core/update/update_check.h"

namespace desktop::core {

boost::asio::awaitable<base::Result<std::vector<records::Release>>> fetch_release_notes(
    bool rc, std::string site) {
  std::string url = site + (rc ? "/changelog/desktop-rc.json" : "/changelog/desktop.json");
  auto op = fetch_changelog(std::move(url));
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Result<std::string>> fetch_latest_version(std::string site) {
  auto op = fetch_version_file(site + "/latest/version.txt");
  co_return co_await std::move(op);
}

}  // namespace desktop::core
