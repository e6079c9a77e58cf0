// The outgoing requests of the vault's fetch proxy and plugin downloads:
// public addresses only, tested when each connection is made, no proxy, a
// fresh connection each time, and redirects followed here, each hop tested
// again. Private to the package.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/http/http_client.h"

namespace qv::docs {

inline constexpr std::string_view kOnlyPublic =
    "only a public address: qv does not fetch from this machine or its networks for a plugin";

struct Hop {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct FetchRules {
  std::function<bool(const std::string& ip)> allow;  // the address rule
  std::chrono::steady_clock::time_point deadline;
  size_t maxBody = 0;
  // Asked for every redirect's target; an error ends the fetch with it.
  std::function<base::Status(const std::string& url)> redirectOK;
};

// One request with up to 4 redirects ("too many redirects" at a fifth).
base::Result<base::http::Response> fetchGuarded(Hop hop, const FetchRules& rules);

}  // namespace qv::docs
