// The desktop program's update of itself from the download site: the
// release's SHA256SUMS and its signature by the release key, the archive
// streamed to disk while it is hashed, unpacked beside the installation
// (nothing may land outside the unpack folder), then every file of the
// release put in place with the one it replaces moved aside under ".old";
// a failure on the way puts back what was moved. The program keeps running
// from its moved-aside file; the caller starts the new one.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "desktop/core/account/services.h"
#include "desktop/core/net/status.h"
#include "desktop/core/update/release_signature.h"

namespace desktop::core {

inline constexpr std::string_view kReleasePlatform = "linux-x64";
inline constexpr std::string_view kReleaseExtension = "tar.gz";
inline constexpr std::string_view kReleaseFolder = "quorvel-terminal";
// The programs a release must carry.
inline constexpr std::string_view kReleasePrograms[] = {"quorvel-terminal", "qv"};

// Where releases come from and whose key signs them: settings of the build.
struct UpdateSource {
  std::string site = download_site();
  std::string release_key = built_in_release_key();
};

// "quorvel-terminal-<bare version>-linux-x64.tar.gz".
std::string release_asset_name(std::string_view bare_version);
// The lower-cased digest that the first line naming `asset` exactly gives;
// none when no line does. A line is the digest, one white-space character,
// and the name (white space trimmed).
std::optional<std::string> checksum_for(std::string_view sums, std::string_view asset);

// Streams the body of `url` (200-299 only) into `path`, made anew; its
// SHA-256 as 64 lower-case hexadecimal digits.
boost::asio::awaitable<base::Result<std::string>> download_to_file(std::string url,
                                                                   std::string path,
                                                                   std::chrono::milliseconds limit);

// Unpacks a tar (gzip or not) or zip archive into `into`: files, folders and
// links only; no absolute path, no "..", nothing written through a link, no
// link that points outside.
base::Status unpack_release(const std::string& archive, const std::string& into);

// How one entry of the release takes its place (a rename by default).
using PlaceEntry = std::function<base::Status(const std::string& from, const std::string& to)>;
base::Status place_entry(const std::string& from, const std::string& to);
// Puts every entry of `release` (subfolders too) in its place under `app`,
// moving each file it replaces aside as "<name>.old". On a failure every
// step taken is undone and the failure returned.
base::Status install_release(const std::string& release, const std::string& app,
                             const PlaceEntry& place = place_entry);

// The whole update of the installation in `app` (as app_folder gives it) to
// `version`: the new program's path. Progress words: "downloading",
// "checking", "installing".
boost::asio::awaitable<base::Result<std::string>> self_update(std::string app, std::string version,
                                                              std::optional<StatusSender> progress,
                                                              UpdateSource source = {});

}  // namespace desktop::core
