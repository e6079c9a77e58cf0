// A server with one handler on a loopback port the system picks, for tests
// of what runs behind the share's router. Header-only; not part of the share.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "qv/api/server.h"

namespace qv::api::testing {

class TestServer {
 public:
  explicit TestServer(std::function<bool(ResponseWriter&, Request&)> handler,
                      ServerOptions so = {}) {
    so.handler = std::make_shared<RoutesFunc>(std::move(handler));
    server_ = std::make_unique<Server>(std::move(so));
    auto started = server_->Start();
    EXPECT_TRUE(started) << started.error().text();
  }
  ~TestServer() { server_->Shutdown(std::chrono::milliseconds(2000)); }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return server_->port(); }
  Server& server() { return *server_; }

 private:
  std::unique_ptr<Server> server_;
};

}  // namespace qv::api::testing
