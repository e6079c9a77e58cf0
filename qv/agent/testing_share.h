// A real share front for tests and the benchmark: a web front folder, a
// router built from the given options and the HTTP server listening on a
// loopback port the system picks. Header-only; not part of the share.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/agent/router.h"
#include "qv/api/server.h"

namespace qv::agent::testing {

inline constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

inline void WriteDist(const std::string& dist) {
  auto put = [&](const std::string& rel, const std::string& text) {
    ASSERT_TRUE(base::make_dirs(base::dirname(base::join(dist, rel)), 0755));
    ASSERT_TRUE(base::write_file(base::join(dist, rel), text, 0644));
  };
  put("terminal.html",
      "<!doctype html><script>window.QUORVEL = \"__QUORVEL_CONFIG__\";</script>terminal");
  put("sessions.html",
      "<!doctype html><script>window.QUORVEL = \"__QUORVEL_CONFIG__\";</script>sessions");
  put("vault.html",
      "<!doctype html><script>window.QUORVEL = \"__QUORVEL_CONFIG__\";</script>vault");
  put("sw.js", "self.addEventListener('fetch', () => {});\n");
  put("manifest.webmanifest", "{\"name\":\"quorvel\"}\n");
  put("assets/app-1a2b3c.js", "console.log('0123456789');\n");
  put("assets/vault/app.css", "body{}\n");
  put("assets/font.woff2", "wOF2....");
}

struct TestShare {
  base::testing::TempDir tmp;
  std::string dist = tmp / "dist";
  std::shared_ptr<Proxy> proxy;
  std::unique_ptr<api::Server> server;
  int port = 0;

  // Fills DistDir and the defaults, builds the router and starts serving.
  void Start(ProxyOptions o, api::ServerOptions so = {}) {
    WriteDist(dist);
    if (o.DistDir.empty()) o.DistDir = dist;
    if (o.DefaultSession.empty()) o.DefaultSession = "main";
    if (o.MuxID.empty()) o.MuxID = "tmux";
    if (!o.SignInReader) o.SignInReader = [] { return std::optional<SignIn>(); };
    proxy = std::make_shared<Proxy>(std::move(o));
    api::ServerOptions served = ServeProxy(proxy);
    so.handler = served.handler;
    so.proven = served.proven;
    so.route = served.route;
    server = std::make_unique<api::Server>(std::move(so));
    auto started = server->Start();
    ASSERT_TRUE(started) << started.error().text();
    port = server->port();
  }

  ~TestShare() {
    if (server) server->Shutdown(std::chrono::milliseconds(2000));
  }
};

}  // namespace qv::agent::testing
