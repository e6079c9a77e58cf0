// The relay client against the fake relay: the handshake and its refusals,
// the check's close, serving connections through the link to a local port,
// and the ends of a run (a dropped link, unanswered pings).
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/http/http_client.h"
#include "base/http_request.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "qv/relay/relay.h"
#include "tests/fakes/fake_relay.h"
#include "tests/fakes/test_ca.h"

namespace {

using base::testing::eventually;
using base::testing::ScopedEnv;
using qvtest::FakeRelay;
using namespace std::chrono_literals;

TEST(RelayCheck, HandshakeAnswers) {
  qvtest::TestCA ca;
  FakeRelay plain({});
  FakeRelay tls({.linkTls = ca.server()});
  struct Case {
    const char* name;
    FakeRelay* relay;
    int refuse;
    bool omit;
    std::string token, caFile, want, error;
  };
  std::string ps = plain.server(), ts = tls.server();
  const Case cases[] = {
      {"accepted", &plain, 0, false, "relay-token", "", plain.publicURL(), ""},
      {"token trimmed", &plain, 0, false, "  relay-token\n", "", plain.publicURL(), ""},
      {"unknown token", &plain, 0, false, "other", "", "",
       "the relay at " + ps + " does not know this token"},
      {"401", &plain, 401, false, "relay-token", "", "",
       "the relay at " + ps + " does not know this token"},
      {"403", &plain, 403, false, "relay-token", "", "",
       "could not reach the relay at " + ps + ": the relay answered 403"},
      {"no address header", &plain, 0, true, "relay-token", "", "",
       ps + " answered, but not as a quorvel relay"},
      {"tls, trusted through the CA file", &tls, 0, false, "relay-token", ca.ca_file(),
       tls.publicURL(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.relay->refuse(c.refuse);
    c.relay->omitURL(c.omit);
    ScopedEnv trust("QUORVEL_CA_FILE",
                    c.caFile.empty() ? std::nullopt : std::optional<std::string>(c.caFile));
    auto got = qv::relay::Check(c.relay->server(), c.token);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.error);
    }
    c.relay->refuse(0);
    c.relay->omitURL(false);
  }
  // The address goes into join links and trusted origins: only https, or
  // plain http on loopback, is taken.
  for (const std::string bad :
       {"http://relay.example:8080", "ftp://127.0.0.1", "https://x.example/\"><script>"}) {
    SCOPED_TRACE(bad);
    plain.answerURL(bad);
    auto got = qv::relay::Check(ps, "relay-token");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(),
              ps + " answered with a public address that is not https: " + qv::relay::quoted(bad));
  }
  plain.answerURL("https://me.relay.example");
  EXPECT_EQ(qv::relay::Check(ps, "relay-token").value_or(""), "https://me.relay.example");
  plain.answerURL("");

  // The check closes as it says.
  ASSERT_TRUE(qv::relay::Check(ps, "relay-token"));
  EXPECT_TRUE(eventually([&] { return plain.lastCloseCode() == 1000; }, 5s));
  EXPECT_EQ(plain.lastCloseReason(), "checked");

  // Without the CA the relay's certificate is not trusted: checks stay on.
  ScopedEnv untrusted("QUORVEL_CA_FILE", std::nullopt);
  auto refused = qv::relay::Check(ts, "relay-token");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("could not reach the relay at " + ts + ": "))
      << refused.error().text();
  // Nor is a certificate for another name.
  ScopedEnv trust("QUORVEL_CA_FILE", ca.ca_file());
  std::string byName = "https://qv-relay.invalid:" + ts.substr(ts.rfind(':') + 1);
  EXPECT_FALSE(qv::relay::Check(byName, "relay-token"));
}

// A run of the client on its own thread, its output and its end.
struct Running {
  Running(const std::string& server, const std::string& to, qv::relay::RunOptions how = {}) {
    thread = std::thread([this, server, to, how] {
      auto why = qv::relay::Run(
          server, "relay-token", to,
          [this](const std::string& line) {
            std::lock_guard lock(mu);
            out += line + "\n";
          },
          how);
      ended.set_value(why.text());
    });
  }
  ~Running() { thread.join(); }
  std::string output() {
    std::lock_guard lock(mu);
    return out;
  }
  std::mutex mu;
  std::string out;
  std::promise<std::string> ended;
  std::thread thread;
};

TEST(RelayRun, ServesConnectionsUntilTheLinkDrops) {
  qvtest::FakeHttpServer share([](const qvtest::Recorded& r) {
    return qvtest::Answer{200, "you asked for " + r.path, {}};
  });
  FakeRelay relay({});
  auto ended =
      std::make_unique<Running>(relay.server(), "127.0.0.1:" + std::to_string(share.port()));
  auto end = ended->ended.get_future();
  ASSERT_TRUE(
      eventually([&] { return ended->output() == "relay url: " + relay.publicURL() + "\n"; }));

  // Connections in parallel, each on its own stream.
  std::vector<std::future<base::Result<base::HttpAnswer>>> answers;
  for (int i = 0; i < 8; ++i)
    answers.push_back(std::async(std::launch::async, [&, i] {
      return base::http_request(
          {.port = relay.publicPort(), .target = "/n/" + std::to_string(i), .limit = 10s});
    }));
  for (int i = 0; i < 8; ++i) {
    auto a = answers[i].get();
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(a->body, "you asked for /n/" + std::to_string(i));
  }

  relay.dropLinks();
  ASSERT_EQ(end.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(end.get().starts_with("the relay connection closed: "));
}

TEST(RelayRun, EndsOnUnansweredPingsAndKeepsUpWhenTheShareRefuses) {
  FakeRelay relay({});
  // Nothing listens on the local address: each stream is closed, the link stays.
  qv::relay::RunOptions how{.keepAliveInterval = 100ms, .writeTimeout = 300ms};
  auto run = std::make_unique<Running>(relay.server(), "127.0.0.1:1", how);
  auto end = run->ended.get_future();
  ASSERT_TRUE(eventually([&] { return !run->output().empty(); }));
  for (int i = 0; i < 3; ++i) {
    auto a = base::http_request({.port = relay.publicPort(), .limit = 5s});
    EXPECT_FALSE(a);
  }
  EXPECT_EQ(end.wait_for(500ms), std::future_status::timeout);
  EXPECT_EQ(relay.links(), 1);

  relay.stallLinks();
  ASSERT_EQ(end.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(end.get(), "the relay connection closed: keep-alive timeout: no answer to a ping");
}

TEST(RelayRun, TlsOnThePublicSide) {
  qvtest::TestCA ca;
  qvtest::FakeHttpServer share([](const qvtest::Recorded&) {
    return qvtest::Answer{200, "hi", {}};
  });
  FakeRelay relay({.publicTls = ca.server()});
  auto run = std::make_unique<Running>(relay.server(), "127.0.0.1:" + std::to_string(share.port()));
  auto end = run->ended.get_future();
  ASSERT_TRUE(eventually([&] { return !run->output().empty(); }));
  EXPECT_TRUE(relay.publicURL().starts_with("https://127.0.0.1:"));
  auto a =
      base::http::fetch({.url = relay.publicURL() + "/x", .timeout = 10s, .ca_file = ca.ca_file()});
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->body, "hi");
  relay.dropLinks();
  EXPECT_EQ(end.wait_for(10s), std::future_status::ready);
}

}  // namespace
