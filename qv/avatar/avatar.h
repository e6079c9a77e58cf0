// Pictures of forge owners (/api/avatar): a GitHub user or organisation, or
// a GitLab group or user, named by the forge key of a git remote that the
// multiplexer layer met in one of the user's panes in the last 24 hours, so
// that the route cannot make the share fetch what a caller chooses.
// Pictures are cached on disk for a week, failures remembered for an hour,
// and simultaneous requests for one owner share one download.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/http/http_client.h"
#include "qv/api/http.h"

namespace qv::avatar {

using Clock = std::chrono::system_clock;

// Where pictures may come from besides the forge itself.
inline constexpr std::string_view kGravatar = "gravatar.com";
inline constexpr std::string_view kGitHubContent = "githubusercontent.com";
inline constexpr std::string_view kNoPicture = "no picture";

// Whether an address may be downloaded.
using AllowedFn = std::function<bool(std::string_view url)>;

struct Key {
  std::string kind, host, path;
  std::string text() const { return kind + ":" + host + "/" + path; }
};

// The canonical key of an owner, or nothing.
std::optional<Key> parseKey(std::string_view forge);
AllowedFn allowed(std::string_view kind, std::string_view host, std::string_view base);
// The picture's content type by its first bytes; empty when it is none.
std::string pictureType(std::string_view bytes);

class Service : public api::Routes {
 public:
  // Every field may be left unset: each then takes its default at the first
  // request.
  std::string Dir;                                         // <home>/avatars
  std::function<bool(std::string_view key)> Seen;          // ForgeSeen
  std::function<std::string(std::string_view host)> Base;  // "https://" + host
  std::function<base::Result<base::http::Response>(const base::http::Request&)> Client;
  std::function<bool(const api::Request&)> IsOwner;
  std::function<Clock::time_point()> Now;

  bool ServeHTTP(api::ResponseWriter& w, api::Request& r) override;

  // The cache file of a key.
  std::string file(const std::string& key) const;
  // The picture of an owner; `done` ends a waiting request's wait.
  base::Result<std::string> picture(const api::Request& r, const Key& k);

 private:
  struct Call;
  void init();
  base::Result<std::string> fetch(const base::Context& ctx, const Key& k);
  base::Result<std::string> image(const base::Context& ctx, const std::string& url,
                                  const AllowedFn& ok);
  base::Result<std::string> gitlabAvatar(const base::Context& ctx, const std::string& url,
                                         bool list, const AllowedFn& ok);
  base::Result<base::http::Response> get(const base::Context& ctx, const std::string& url,
                                         size_t maxBody, const AllowedFn& ok);

  std::once_flag once_;
  std::mutex mu_;
  std::map<std::string, Clock::time_point> misses_;
  std::map<std::string, std::shared_ptr<Call>> flight_;
};

}  // namespace qv::avatar
