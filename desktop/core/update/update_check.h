// The desktop program's update check: the download site's version file of
// a channel and its nudge (a minimum version, features switched off, a
// message), read together; what they mean for a window is the workspace's.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "desktop/records/upgrade.h"

namespace desktop::core {

// Where the desktop program's files are on the download site.
std::string desktop_update_base(std::string_view site);

// "rc" for a release-candidate build, else "rc" or "latest" as the user's
// `rcUpdates` asks.
std::string update_channel(std::string_view build_version, bool rc_updates);

struct UpdateCheck {
  base::Result<std::string> version;  // the version file's text, trimmed
  base::Result<records::Nudge> nudge;
};

// <base>/<channel>/version.txt, then <base>/latest/nudge.json whatever the
// first gave (a 404 is an empty nudge).
boost::asio::awaitable<UpdateCheck> fetch_update_check(std::string base, std::string channel);

// A GET of a small file of the site: its whole body; a status outside 2xx
// as "HTTP <status>".
boost::asio::awaitable<base::Result<std::string>> fetch_text(std::string url);

// GET of a version file: its text trimmed when it is a version ("not a
// version: <text>" otherwise); a status outside 2xx as "HTTP <status>".
boost::asio::awaitable<base::Result<std::string>> fetch_version_file(std::string url);

}  // namespace desktop::core
