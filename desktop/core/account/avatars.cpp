/*
 * Fetches two kinds of pictures over HTTP, each gathered in memory by a sink that stops the
 * transfer at a size limit. An avatar goes through a disk cache: a fresh copy answers without a
 * request, a fetched picture replaces the copy, and a stale copy stands in when the fetch fails.
 * An account picture is fetched on each call and handed back without being stored or checked for
 * its type.
 */
#include "desktop/core/account/avatars.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <utility>

#include "base/fs.h"
#include "desktop/core/account/services.h"
#include "desktop/core/local/home.h"
#include "desktop/core/net/http_client.h"
#include "desktop/core/share/api.h"
#include "desktop/core/views/view_utils.h"

namespace desktop::core {
namespace {

// The phrases of the statuses a code host answers for a picture.
std::string status_with_reason(int status) {
  // A status outside this table is given as its bare number.
  static constexpr std::array<std::pair<int, std::string_view>, 11> kReasons{{
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {410, "Gone"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  }};
  for (const auto& [code, reason] : kReasons)
    if (code == status) return fmt::format("{} {}", status, reason);
  return std::to_string(status);
}

struct Cached {
  std::string bytes;
  bool fresh = false;
};

std::optional<Cached> read_cached(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a link or folder at the cache path counts as no copy at all.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto bytes = base::read_file(path);
  if (!bytes) return std::nullopt;
  auto changed = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
  auto age = std::chrono::system_clock::now() - changed;
  // A time in the future makes the age negative, which is below the limit and so counts as fresh.
  return Cached{std::move(*bytes), age < kAvatarFresh};
}

}  // namespace

std::string code_host_base() {
  return env_or("QUORVEL_CODE_HOST", "https://github.com");
}

boost::asio::awaitable<AvatarFetch> fetch_avatar_task(std::string login) {
  auto path = avatar_cache_path(login);
  if (!path) co_return AvatarFetch{std::move(login), base::fail("not a code host login")};
  auto cached = read_cached(*path);
  if (cached && cached->fresh) co_return AvatarFetch{std::move(login), std::move(cached->bytes)};

  HttpRequest request;
  request.url = fmt::format("{}/{}.png?size=64", code_host_base(), login);
  std::string body;
  bool too_large = false;
  request.body_on_success_only = true;
  request.body_sink = [&](std::string_view piece) {
    // Tested before the append, so the body never grows past the limit; exactly the limit is still
    // accepted.
    if (body.size() + piece.size() > kAvatarLimit) {
      too_large = true;
      return false;
    }
    body.append(piece);
    return true;
  };
  auto answer = co_await avatar_client().send(std::move(request));
  base::Result<std::string> got = [&]() -> base::Result<std::string> {
    // Comes first because a stream stopped by the sink may also leave an error in the answer,
    // which would hide the real reason.
    if (too_large) return base::fail("not a picture");
    if (!answer) return std::unexpected(answer.error());
    if (answer->status < 200 || answer->status > 299)
      return base::fail(status_with_reason(answer->status));
    if (!image_type_of(body)) return base::fail("not a picture");
    return std::move(body);
  }();
  if (got) {
    // The cache is a convenience: a failure to keep it changes nothing.
    (void)base::make_dirs(base::dirname(*path), 0700);
    (void)base::write_file_atomic(*path, *got, 0600);
  } else if (cached) {
    // The old copy is not written again, so its date stays old and the next call asks the host
    // once more.
    got = std::move(cached->bytes);
  }
  co_return AvatarFetch{std::move(login), std::move(got)};
}

boost::asio::awaitable<base::Result<std::string>> account_picture_task(std::string address) {
  HttpRequest request;
  request.url = std::move(address);
  request.body_on_success_only = true;
  std::string body;
  bool too_large = false;
  request.body_sink = [&](std::string_view piece) {
    if (body.size() + piece.size() > kAccountPictureLimit) {
      too_large = true;
      return false;
    }
    body.append(piece);
    return true;
  };
  auto answer = co_await http_client().send(std::move(request));
  if (too_large) co_return base::fail(fmt::format("larger than {} bytes", kAccountPictureLimit));
  if (!answer) co_return std::unexpected(answer.error());
  // Only statuses from 400 up fail here, unlike the avatar's strict 200 to 299.
  if (answer->status >= 400) co_return std::unexpected(http_status_error(answer->status));
  co_return body;
}

}  // namespace desktop::core
