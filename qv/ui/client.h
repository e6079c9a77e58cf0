// The dashboard's client of the local share: one request operation that every
// request goes through, and the fetch that makes one snapshot from many
// routes at once.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/error.h"
#include "qv/ui/records.h"

namespace qv::ui {

inline constexpr size_t kAnswerCap = 8u << 20;  // 8 MiB an answer
inline constexpr int kRequestLimitMs = 8000;    // each whole request

class Client {
 public:
  Client(int port, std::string token) : port_(port), token_(std::move(token)) {}

  // One request; `body` is sent as JSON. With `json`, the answer is decoded
  // into it; with `raw`, the body as read (at most 8 MiB). A failing status
  // gives the answer's `error` text, or its status line; of kind
  // NotMigrated when its reason is "not-migrated".
  base::Status request(const std::string& method, const std::string& path,
                       const nlohmann::json* body = nullptr, nlohmann::json* json = nullptr,
                       std::string* raw = nullptr) const;

  // One snapshot; `more` adds the machine lists and CI.
  Snap fetch(const Snap* previous, bool more) const;

  int port() const { return port_; }

 private:
  int port_;
  std::string token_;
};

// "404 Not Found" and so on.
std::string statusLine(int status);

}  // namespace qv::ui
