#include "tests/agents_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "base/http_request.h"

namespace qv::testing {

base::HttpAnswer callShare(int port, const std::string& method, const std::string& target,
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

nlohmann::json jsonOf(const base::HttpAnswer& a) {
  if (a.status != 200) return nlohmann::json::object();
  return nlohmann::json::parse(a.body, nullptr, false);
}

nlohmann::json servedPane(const nlohmann::json& snapshot, const std::string& id,
                          nlohmann::json missing) {
  if (snapshot.is_object() && snapshot.contains("panes"))
    for (const auto& p : snapshot["panes"])
      if (p["id"] == id) return p;
  return missing;
}

}  // namespace qv::testing
