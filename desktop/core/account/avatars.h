// Pictures beside names: a code host login's avatar, kept on disk for a
// week, and the signed-in account's own picture, fetched whenever its
// address changes and never kept. Neither failure is shown: the name goes
// without a picture.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <string>

#include "base/error.h"

namespace desktop::core {

inline constexpr std::chrono::seconds kAvatarFresh{604800};
inline constexpr size_t kAvatarLimit = 1048576;
inline constexpr size_t kAccountPictureLimit = 2097152;

// The code host avatars come from: QUORVEL_CODE_HOST when set and not
// empty, else https://github.com.
std::string code_host_base();

struct AvatarFetch {
  std::string login;
  base::Result<std::string> bytes;
};

// The cached file while it is younger than a week (or dated in the future);
// else "<code host>/<login>.png?size=64" through the avatar client, cached
// when it is a picture of at most 1 MiB ("not a picture" otherwise). A
// failure falls back to a stale cached file when there is one. A name that
// is no code host login is refused before any file or request.
boost::asio::awaitable<AvatarFetch> fetch_avatar_task(std::string login);

// The picture at the address, read as it streams and given up past 2 MiB
// ("larger than 2097152 bytes").
boost::asio::awaitable<base::Result<std::string>> account_picture_task(std::string address);

}  // namespace desktop::core
