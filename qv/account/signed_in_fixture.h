// For the package's tests: a private home and the fake identity provider and
// control plane, named by the settings the package reads.
#pragma once

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/account/auth.h"
#include "tests/fakes/control_plane.h"
#include "tests/fakes/identity_provider.h"

namespace qv::account {

class SignedIn : public ::testing::Test {
 protected:
  explicit SignedIn(qvtest::FakeIdentityProvider::Options o = {})
      : idp(o),
        cp(&idp),
        home_env("QUORVEL_HOME", home.path() + "/home"),
        issuer_env("QUORVEL_ISSUER", idp.issuer()),
        control_env("QUORVEL_CONTROL", cp.address()),
        client_env("QUORVEL_CLIENT_ID", std::nullopt),
        machine_env("QUORVEL_MACHINE", "test-box") {}

  std::string dir() const { return home.path() + "/home"; }
  std::string authFile() const { return dir() + "/auth.json"; }

  // A record of tokens the provider issued, expiring `in_ms` from now.
  qvtest::FakeIdentityProvider::Tokens signIn(int64_t in_ms, const std::string& extra = "") {
    auto t = idp.issue("user-1", "ada@example.com", in_ms / 1000 + 1);
    EXPECT_TRUE(base::make_dirs(dir(), 0700));
    std::string text =
        "{\n  \"accessToken\": \"" + t.access + "\",\n  \"refreshToken\": \"" + t.refresh +
        "\",\n  \"expiresAt\": " + std::to_string(base::now_ms() + in_ms) +
        ",\n  \"subject\": \"user-1\",\n  \"email\": \"ada@example.com\"" + extra + "\n}";
    EXPECT_TRUE(base::write_file(authFile(), text, 0600));
    return t;
  }

  base::testing::TempDir home;
  qvtest::FakeIdentityProvider idp;
  qvtest::FakeControlPlane cp;
  base::testing::ScopedEnv home_env, issuer_env, control_env, client_env, machine_env;
};

}  // namespace qv::account
