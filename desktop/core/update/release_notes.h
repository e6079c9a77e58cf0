// Two small reads from the download site: the desktop program's release
// notes (the stable or the release-candidate feed) and the newest version
// of qv.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "base/error.h"
#include "desktop/records/releases.h"

namespace desktop::core {

// <site>/changelog/desktop-rc.json with `rc`, else <site>/changelog/desktop.json:
// its releases in the file's order.
boost::asio::awaitable<base::Result<std::vector<records::Release>>> fetch_release_notes(
    bool rc, std::string site);
// <site>/latest/version.txt, as fetch_version_file reads it.
boost::asio::awaitable<base::Result<std::string>> fetch_latest_version(std::string site);

}  // namespace desktop::core
