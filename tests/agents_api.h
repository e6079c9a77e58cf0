// Calls of a running share's API for the tests that follow panes through it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/http_request.h"

namespace qv::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request to the share on loopback; a failed exchange fails the test and
// gives an empty answer.
inline base::HttpAnswer callShare(int port, const std::string& method, const std::string& target,
                                  const std::string& body, Headers headers,
                                  std::chrono::milliseconds limit) {
  base::HttpRequest r;
  r.method = method;
  r.port = port;
  r.target = target;
  r.body = body;
  r.headers = std::move(headers);
  r.limit = limit;
  auto got = base::http_request(r);
  EXPECT_TRUE(got) << got.error().text();
  return got.value_or(base::HttpAnswer{});
}

// The body of a 200 answer as JSON; an empty object for any other answer.
inline nlohmann::json jsonOf(const base::HttpAnswer& a) {
  if (a.status != 200) return nlohmann::json::object();
  return nlohmann::json::parse(a.body, nullptr, false);
}

// The served record of a pane in an /api/agents snapshot; `missing` when the
// pane is not listed.
inline nlohmann::json servedPane(const nlohmann::json& snapshot, const std::string& id,
                                 nlohmann::json missing) {
  if (snapshot.is_object() && snapshot.contains("panes"))
    for (const auto& p : snapshot["panes"])
      if (p["id"] == id) return p;
  return missing;
}

}  // namespace qv::testing
