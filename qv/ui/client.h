// The dashboard's client of the local share: one request operation that every
// request goes through, and the fetch that makes one snapshot from many
// routes at once.
#pragma once

#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "qv/ui/records.h"

namespace qv::ui {

inline constexpr size_t kAnswerCap = 8u << 20;  // 8 MiB an answer
inline constexpr int kRequestLimitMs = 8000;    // each whole request

class Client {
 public:
  // Where a share is now: its port and token, none when no share is there.
  using Finder = std::function<std::optional<std::pair<int, std::string>>()>;

  Client(int port, std::string token, Finder finder = {})
      : port_(port), token_(std::move(token)), finder_(std::move(finder)) {}

  // One request; `body` is sent as JSON. With `json`, the answer is decoded
  // into it; with `raw`, the body as read (at most 8 MiB). A failing status
  // gives the answer's `error` text, or its status line; of kind
  // NotMigrated when its reason is "not-migrated".
  base::Status request(const std::string& method, const std::string& path,
                       const nlohmann::json* body = nullptr, nlohmann::json* json = nullptr,
                       std::string* raw = nullptr) const;

  // One snapshot; `more` adds the machine lists and CI.
  Snap fetch(const Snap* previous, bool more) const;

  int port() const;
  // The port and token requests go to now.
  std::pair<int, std::string> where() const;
  // Asks the finder where the share is now (a share started again listens
  // on another port); true when that changed where requests go.
  bool follow();

 private:
  mutable std::mutex mu_;
  int port_;
  std::string token_;
  Finder finder_;
};

// "404 Not Found" and so on.
std::string statusLine(int status);

}  // namespace qv::ui
