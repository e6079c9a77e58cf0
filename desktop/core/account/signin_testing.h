// For the core's sign-in tests: a private home, the fake identity provider
// and control plane named by the settings the core reads, a UI thread, and
// auth.json written as a sign-in would leave it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "desktop/core/account/auth.h"
#include "desktop/core/net/testing.h"
#include "tests/fakes/control_plane.h"
#include "tests/fakes/identity_provider.h"

namespace desktop::core::testing {

class SignedInTest : public ::testing::Test {
 protected:
  explicit SignedInTest(qvtest::FakeIdentityProvider::Options o = {})
      : idp(o),
        cp(&idp),
        home_env("QUORVEL_HOME", root.path() + "/home"),
        issuer_env("QUORVEL_ISSUER", idp.issuer()),
        control_env("QUORVEL_CONTROL", cp.address()),
        client_env("QUORVEL_CLIENT_ID", std::nullopt),
        machine_env("QUORVEL_MACHINE", "test-box") {}

  std::string home() const { return root.path() + "/home"; }
  std::string auth_file() const { return home() + "/auth.json"; }

  // auth.json holding tokens the provider issued, the access token expiring
  // `in_ms` from now; `extra` goes after the named keys (",\n  \"k\": v").
  qvtest::FakeIdentityProvider::Tokens sign_in(int64_t in_ms, const std::string& extra = "") {
    auto t = idp.issue("user-1", "ada@example.com", in_ms / 1000 + 1);
    EXPECT_TRUE(base::make_dirs(home(), 0700));
    std::string text = "{\n  \"accessToken\": \"" + t.access + "\",\n  \"refreshToken\": \"" +
                       t.refresh + "\",\n  \"expiresAt\": " + std::to_string(wall_ms() + in_ms) +
                       ",\n  \"subject\": \"user-1\",\n  \"email\": \"ada@example.com\"" + extra +
                       "\n}";
    EXPECT_TRUE(base::write_file(auth_file(), text, 0600));
    return t;
  }

  std::string auth_text() const { return base::read_file(auth_file()).value_or(""); }

  base::testing::TempDir root;
  qvtest::FakeIdentityProvider idp;
  qvtest::FakeControlPlane cp;
  base::testing::ScopedEnv home_env, issuer_env, control_env, client_env, machine_env;
  QueueThread ui;
};

}  // namespace desktop::core::testing
