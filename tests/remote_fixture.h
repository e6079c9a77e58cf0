// Two real shares on this machine signed in to one fake account: A (this
// machine, no tunnel) and B (another machine of the account) reached only
// through the fake relay's TLS public side, whose test authority A's qv trusts
// through the CA-file setting. The fake control plane opens B by minting a key
// through B's own /api/mint. Each share has its own home, tmux server and
// port; nothing leaves loopback. Heavy: a test suite makes it once.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/fs.h"
#include "base/http_request.h"
#include "base/run.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "tests/fakes/control_plane.h"
#include "tests/fakes/fake_relay.h"
#include "tests/fakes/identity_provider.h"
#include "tests/fakes/test_ca.h"
#include "tests/share_fixture.h"

namespace qv::testing {

class TwoShares {
 public:
  static constexpr const char* kTokenA = "remote-test-token-a";
  static constexpr const char* kTokenB = "remote-test-token-b";

  // `tunnelA`: A too is on the account, through a relay of its own, so that
  // it has a slug of its own to ask B as. `env`: more for both shares.
  // `vaultB`: B's documents are in its machine vault (its index is there
  // before it starts).
  struct Options {
    bool tunnelA = false;
    std::vector<std::string> env;
    bool vaultB = false;
  };

  TwoShares();
  explicit TwoShares(Options o);

  // The environment of a qv command on A (or, with `onB`, on B).
  std::vector<std::string> env(bool onB = false) const;

  // A qv command on A through pipes.
  base::RunResult qv(std::vector<std::string> args, std::vector<std::string> extra = {},
                     bool onB = false) const;

  // A request to a share's own port with its token: status and body.
  std::pair<int, std::string> call(const ShareProcess& s, const char* token,
                                   const std::string& method, const std::string& path,
                                   const std::string& body = "") const;

  // The desktop program's environment on A while it lives: A's home, the
  // account's control plane and issuer, and the test's authority.
  struct DesktopOnA {
    explicit DesktopOnA(const TwoShares& two)
        : home("QUORVEL_HOME", two.dataA.path()),
          control("QUORVEL_CONTROL", two.cp.address()),
          issuer("QUORVEL_ISSUER", two.idp.issuer()),
          ca("QUORVEL_CA_FILE", two.ca.ca_file()) {}
    base::testing::ScopedEnv home, control, issuer, ca;
  };

  base::testing::TempDir dataA, dataB, user;
  qvtest::TestCA ca;
  qvtest::FakeIdentityProvider idp;
  qvtest::FakeControlPlane cp{&idp};
  qvtest::FakeRelay relay{{.publicTls = ca.server()}};
  std::unique_ptr<qvtest::FakeRelay> relayA;  // with `tunnelA` only
  std::unique_ptr<ShareProcess> a, b;
  std::string slugA, slugB;

 private:
  std::vector<std::string> env_;

  void signIn(const std::string& dir);

  std::unique_ptr<ShareProcess> start(const std::string& data, const char* token,
                                      const std::string& machine, bool tunnel);

  // agent.json as the start verb writes it, so that the verbs find the share.
  static void record(const std::string& data, const ShareProcess& s, const char* token);
};

// A private tmux server (the third) whose panes run commands as a user's
// terminal would: an 100x30 window, the screen read back as text.
class TerminalServer {
 public:
  ~TerminalServer();

  // A new window running the script; its pane id.
  std::string run(const std::string& script, const std::vector<std::string>& env);
  std::string screen(const std::string& pane);
  void keys(const std::string& pane, std::vector<std::string> keys);
  std::string tmux(std::vector<std::string> args);

  base::testing::TempDir dir;

 private:
  int n_ = 0;
};

}  // namespace qv::testing
