// Two small feeds of the share: the account's settings, passed through to
// the control plane on the share's sign-in (/api/settings), and qv's release
// notes from the download site, cached for ten minutes (/api/whatsnew).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http/http_client.h"
#include "qv/api/http.h"
#include "qv/upgrade/site.h"

namespace qv::agent {

using ControlCall = std::function<base::Result<base::http::Response>(
    const base::Context&, const std::string& method, const std::string& path,
    const std::string* body)>;

// One request to the control plane on the share's sign-in, its JSON answer
// relayed: 404 "not signed in", 502 "the control plane did not answer".
void forwardControl(api::ResponseWriter& w, const ControlCall& call, const std::string& method,
                    const std::string& path, size_t limit, const std::string* body);

class SettingsProxy : public api::Routes {
 public:
  ControlCall Call;  // the account's control-plane call when unset
  std::function<bool(const api::Request&)> IsOwner;
  bool ServeHTTP(api::ResponseWriter& w, api::Request& r) override;
};

class ChangelogCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Fetch = std::function<base::Result<std::vector<upgrade::Release>>(const base::Context&)>;
  ChangelogCache(std::string version, Fetch fetch = {},
                 std::function<Clock::time_point()> now = {});

  base::Result<std::vector<upgrade::Release>> get(const base::Context& ctx);
  void serveWhatsNew(api::ResponseWriter& w, api::Request& r);

 private:
  std::string version_;
  Fetch fetch_;
  std::function<Clock::time_point()> now_;
  std::mutex mu_;
  std::optional<std::vector<upgrade::Release>> releases_;
  Clock::time_point at_{};
};

}  // namespace qv::agent
