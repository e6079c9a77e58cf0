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
base::HttpAnswer callShare(int port, const std::string& method, const std::string& target,
                           const std::string& body, Headers headers,
                           std::chrono::milliseconds limit);

// The body of a 200 answer as JSON; an empty object for any other answer.
nlohmann::json jsonOf(const base::HttpAnswer& a);

// The served record of a pane in an /api/agents snapshot; `missing` when the
// pane is not listed.
nlohmann::json servedPane(const nlohmann::json& snapshot, const std::string& id,
                          nlohmann::json missing);

}  // namespace qv::testing
