/*
 * Brings up two shares against the fakes and holds the constructor back until the control plane
 * lists B and B itself reports the same slug. Sign-in, relay settings and the optional vault index
 * are written before the share that reads them starts; agent.json comes after, because it needs
 * the running process's pid and port. Tests then work through qv(), which runs the binary with
 * env(), and call(), which sends HTTP to a share's port. TerminalServer stands apart: it drives a
 * tmux server of its own, with one script file per window.
 */
#include "tests/remote_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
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

// Options has default member initializers, so it cannot be a `= {}` default argument inside the
// enclosing class; delegating from here avoids that.
TwoShares::TwoShares() : TwoShares(Options{}) {}

// Members are built in declaration order, so ca exists before relay takes its certificate, and a
// and b, declared after the fakes, are destroyed before them.
TwoShares::TwoShares(Options o) : env_(std::move(o.env)) {
  signIn(dataA.path());
  signIn(dataB.path());
  EXPECT_TRUE(base::write_file(
      dataB / "relay.json",
      nlohmann::json{{"server", relay.server()}, {"token", "relay-token"}}.dump(), 0600));
  // A's relay uses the same test authority as B's, so one CA file covers both public sides.
  if (o.tunnelA) {
    relayA =
        std::make_unique<qvtest::FakeRelay>(qvtest::FakeRelay::Options{.publicTls = ca.server()});
    EXPECT_TRUE(base::write_file(
        dataA / "relay.json",
        nlohmann::json{{"server", relayA->server()}, {"token", "relay-token"}}.dump(), 0600));
  }
  // The user id must match the subject signIn() puts in both homes.
  cp.mintThrough("user-1", ca.ca_file());
  if (o.vaultB) {
    EXPECT_TRUE(base::make_dirs(dataB / "vault/machine/.qv", 0700));
    EXPECT_TRUE(base::write_file(dataB / "vault/machine/.qv/index.json",
                                 R"({"layout":2,"dirs":{}})", 0600));
  }
  // B always gets a tunnel, since its public URL is what the wait below looks for.
  b = start(dataB.path(), kTokenB, "box-b", true);
  a = start(dataA.path(), kTokenA, "desk-a", o.tunnelA);
  // B is on the account once its heartbeat carried the relay's address.
  bool announced = base::testing::eventually(
      [&] {
        // Name and URL must both match: an entry for box-b without the relay's address is not
        // enough. slugB stays empty if none does.
        for (const auto& m : cp.machines())
          if (m.value("name", "") == "box-b" && m.value("url", "") == relay.publicURL()) {
            slugB = m.value("slug", "");
            return true;
          }
        return false;
      },
      std::chrono::seconds(40));
  // ASSERT macros return from the function and cannot be used in a constructor, so a failure is
  // recorded here and construction goes on.
  EXPECT_TRUE(announced) << b->log();
  // The slug B learned from its heartbeat (its /api/version says it).
  EXPECT_TRUE(base::testing::eventually([&] {
    // When call() fails it returns error text; parsing without exceptions turns that into a
    // non-object, which means another try.
    auto v = nlohmann::json::parse(call(*b, kTokenB, "GET", "/api/version").second, nullptr, false);
    return v.is_object() && v.value("slug", "") == slugB;
  }));
  if (relayA) {
    EXPECT_TRUE(base::testing::eventually(
        [&] {
          // slugA is filled by the same poll that checks A's version; the empty test keeps two
          // missing slugs from counting as a match.
          for (const auto& m : cp.machines())
            if (m.value("name", "") == "desk-a" && m.value("url", "") == relayA->publicURL())
              slugA = m.value("slug", "");
          auto v = nlohmann::json::parse(call(*a, kTokenA, "GET", "/api/version").second, nullptr,
                                         false);
          return !slugA.empty() && v.is_object() && v.value("slug", "") == slugA;
        },
        std::chrono::seconds(40)))
        << a->log();
  }
  record(dataA.path(), *a, kTokenA);
  record(dataB.path(), *b, kTokenB);
}

// Reads the tmux directories of a and b, so both shares must have been started.
std::vector<std::string> TwoShares::env(bool onB) const {
  return {"QUORVEL_HOME=" + (onB ? dataB.path() : dataA.path()),
          "TMUX_TMPDIR=" + (onB ? b->tmux_dir.path() : a->tmux_dir.path()),
          "QUORVEL_ISSUER=" + idp.issuer(),
          "QUORVEL_CONTROL=" + cp.address(),
          "QUORVEL_CA_FILE=" + ca.ca_file(),
          "QUORVEL_MACHINE=" + std::string(onB ? "box-b" : "desk-a"),
          "HOME=" + user.path(),
          "SHELL=/bin/sh"};
}

base::RunResult TwoShares::qv(std::vector<std::string> args, std::vector<std::string> extra,
                              bool onB) const {
  args.insert(args.begin(), base::testing::program("qv-dev"));
  auto e = env(onB);
  // Placed after the defaults: a test replaces A's home by passing a second QUORVEL_HOME here.
  e.insert(e.end(), extra.begin(), extra.end());
  // TMUX and TMUX_PANE are removed so that a tmux around the test run does not leak in. A run
  // without a result becomes a default RunResult.
  return base::run({.argv = args,
                    .timeout = std::chrono::seconds(60),
                    .env_set = e,
                    .env_unset = {"TMUX", "TMUX_PANE", "QUORVEL_TOKEN"}})
      .value_or(base::RunResult{});
}

std::pair<int, std::string> TwoShares::call(const ShareProcess& s, const char* token,
                                            const std::string& method, const std::string& path,
                                            const std::string& body) const {
  base::HttpRequest r;
  r.method = method;
  r.port = s.port;
  r.target = path;
  r.headers = {{"x-quorvel-token", token}};
  if (!body.empty()) r.headers.push_back({"content-type", "application/json"});
  r.body = body;
  r.limit = std::chrono::seconds(40);
  auto got = base::http_request(r);
  // Status 0 is no HTTP status, so it marks a request that got no answer, with the error text as
  // body.
  if (!got) return {0, got.error().text()};
  return {got->status, got->body};
}

void TwoShares::signIn(const std::string& dir) {
  // The lifetime is given in seconds here and in milliseconds below: 10,800 s and 10,800,000 ms
  // are the same three hours.
  auto t = idp.issue("user-1", "ada@example.com", 3 * 3600);
  EXPECT_TRUE(base::write_file(dir + "/auth.json",
                               nlohmann::json{{"accessToken", t.access},
                                              {"refreshToken", t.refresh},
                                              {"expiresAt", base::now_ms() + 3 * 3600'000},
                                              {"subject", "user-1"},
                                              {"email", "ada@example.com"}}
                                   .dump(),
                               0600));
}

std::unique_ptr<ShareProcess> TwoShares::start(const std::string& data, const char* token,
                                               const std::string& machine, bool tunnel) {
  // Port 0 lets the system pick a free port; the real one is read from ShareProcess afterwards.
  std::vector<std::string> args = {"--port", "0", "--mux", "tmux", "--session", "main"};
  if (tunnel) args.push_back("--tunnel");
  std::vector<std::string> env = {"QUORVEL_HOME=" + data,
                                  std::string("QUORVEL_TOKEN=") + token,
                                  "QUORVEL_ISSUER=" + idp.issuer(),
                                  "QUORVEL_CONTROL=" + cp.address(),
                                  "QUORVEL_CA_FILE=" + ca.ca_file(),
                                  "QUORVEL_MACHINE=" + machine};
  env.insert(env.end(), env_.begin(), env_.end());
  return std::make_unique<ShareProcess>(args, env);
}

void TwoShares::record(const std::string& data, const ShareProcess& s, const char* token) {
  nlohmann::json rec = {
      {"pid", s.pid},  {"tunnelPid", 0},  {"port", s.port},    {"token", token},
      {"url", ""},     {"link", ""},      {"session", "main"}, {"startedAt", base::now_ms()},
      {"runtime", ""}, {"version", "dev"}};
  EXPECT_TRUE(base::write_file(data + "/agent.json", rec.dump(), 0600));
}

TerminalServer::~TerminalServer() {
  // Runs in the destructor body, while dir and the socket in it still exist. The tmux server is a
  // daemon and would otherwise outlive the test.
  tmux({"kill-server"});
}

// Each value is exported inside single quotes, so it must not contain one itself.
std::string TerminalServer::run(const std::string& script, const std::vector<std::string>& env) {
  std::string file = dir.path() + "/run" + std::to_string(++n_) + ".sh";
  std::string text = "#!/bin/sh\n";
  for (const auto& e : env) text += "export '" + e + "'\n";
  text += script + "\n";
  EXPECT_TRUE(base::write_file(file, text, 0700));
  // n_ was just raised, so it is 1 for the first script, which has to create the session; later
  // ones add windows to it.
  std::vector<std::string> args =
      n_ == 1 ? std::vector<std::string>{"new-session", "-d", "-x", "100", "-y", "30"}
              : std::vector<std::string>{"new-window", "-d"};
  args.insert(args.end(), {"-P", "-F", "#{pane_id}", file});
  std::string id = tmux(args);
  while (!id.empty() && id.back() == '\n') id.pop_back();
  // Needs a running server, hence after the first window. It keeps a pane readable once its
  // command has ended.
  tmux({"set-option", "-g", "remain-on-exit", "on"});
  return id;
}

std::string TerminalServer::screen(const std::string& pane) {
  // -J joins wrapped lines, so a search finds text that ran past the pane's width.
  return tmux({"capture-pane", "-p", "-J", "-t", pane});
}

void TerminalServer::keys(const std::string& pane, std::vector<std::string> keys) {
  keys.insert(keys.begin(), {"send-keys", "-t", pane});
  tmux(keys);
}

std::string TerminalServer::tmux(std::vector<std::string> args) {
  args.insert(args.begin(), {"tmux", "-f", "/dev/null"});
  auto r = base::run({.argv = args,
                      .timeout = std::chrono::seconds(10),
                      .env_set = {"TMUX_TMPDIR=" + dir.path(), "SHELL=/bin/sh"},
                      .env_unset = {"TMUX", "TMUX_PANE"}});
  // A failed run gives an empty string, which run() passes on as an empty pane id.
  return r ? r->out : std::string();
}

}  // namespace qv::testing
