// A stand-in for the share's POST /api/hook on a loopback port, for tests and
// benchmarks of the hook verb. It records every request and answers as the
// share's route does: 403 {"error":"local only"} without the owner's token,
// 400 {"error":"bad event"} for a body that is not an event of a pane (or of
// a background session), else 200 {"ok":true}. Header-only, on the tests'
// HTTP fake.
#pragma once

#include <algorithm>
#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/http_fake.h"

namespace qvtest {

struct HookRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class FakeHookShare {
 public:
  explicit FakeHookShare(std::string token)
      : token_(std::move(token)),
        fake_([this](const base::testing::FakeRequest& r) { return answer(r); }) {}
  FakeHookShare(const FakeHookShare&) = delete;
  FakeHookShare& operator=(const FakeHookShare&) = delete;

  int port() const { return fake_.port(); }
  // Hold every answer back (a share that hangs).
  void set_silent(bool on) { silent_ = on; }
  std::vector<HookRequest> requests() {
    std::vector<HookRequest> out;
    for (const auto& r : fake_.requests()) {
      HookRequest h{r.method, r.target, {}, r.body};
      for (const auto& [k, v] : r.headers) h.headers[k] = v;
      out.push_back(std::move(h));
    }
    return out;
  }
  size_t count() { return fake_.count(); }

 private:
  std::optional<std::string> answer(const base::testing::FakeRequest& r) {
    if (silent_) return std::nullopt;
    int status = 200;
    std::string body = R"({"ok":true})";
    const bool sent = std::any_of(r.headers.begin(), r.headers.end(),
                                  [](const auto& h) { return h.first == "x-quorvel-token"; });
    if (!sent || r.header("x-quorvel-token") != token_) {
      status = 403;
      body = R"({"error":"local only"})";
    } else if (r.method != "POST" || r.target != "/api/hook" || r.body.size() > 65536 ||
               !is_event(r.body)) {
      status = 400;
      body = R"({"error":"bad event"})";
    }
    std::string reason = status == 200 ? "OK" : status == 403 ? "Forbidden" : "Bad Request";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: application/json;charset=utf-8\r\nCache-Control: no-store\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }

  static bool is_event(const std::string& body) {
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return false;
    if (!j.contains("pane") || !j["pane"].is_string()) return false;
    if (j.contains("background") && !j["background"].is_boolean()) return false;
    auto pane = j.value("pane", std::string());
    bool background = j.value("background", false);
    if (!j.contains("kind") || !j["kind"].is_string()) return false;
    if (j.contains("data") && !j["data"].is_object()) return false;
    return pane.rfind("%", 0) == 0 || (pane.empty() && background);
  }

  std::string token_;
  std::atomic<bool> silent_{false};
  base::testing::HttpFake fake_;
};

}  // namespace qvtest
