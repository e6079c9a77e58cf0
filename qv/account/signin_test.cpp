#include "qv/account/signin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "base/fs.h"
#include "base/lock_file.h"
#include "qv/account/account.h"
#include "qv/account/control.h"
#include "qv/account/lock.h"
#include "qv/account/signed_in_fixture.h"

namespace qv::account {
namespace {

using namespace std::chrono_literals;
using qvtest::Answer;
using Clock = std::chrono::steady_clock;

// A clock that moves only when the flow sleeps; the waits are recorded.
struct FakePace {
  Clock::time_point t = Clock::now();
  std::vector<int64_t> waits;  // seconds
  Pace pace() {
    return {[this] { return t; },
            [this](std::chrono::milliseconds d) {
              waits.push_back(d.count() / 1000);
              t += d;
            }};
  }
};

class Login_ : public SignedIn {};

TEST_F(Login_, TheDeviceFlowByWhatTheProviderAnswers) {
  const std::string token = idp.path("token"), device = idp.path("device");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Answer>> script;  // endpoint, answer
    std::string error;                                   // "" for a sign-in
    std::vector<int64_t> waits;
  } cases[] = {
      {"pending twice",
       {{token, Answer::json(400, {{"error", "authorization_pending"}})},
        {token, Answer::json(400, {{"error", "authorization_pending"}})}},
       "",
       {1, 1, 1}},
      {"slow down twice",
       {{token, Answer::json(400, {{"error", "slow_down"}})},
        {token, Answer::json(400, {{"error", "slow_down"}})}},
       "",
       {1, 6, 11}},
      {"refused",
       {{token, Answer::json(400, {{"error", "access_denied"}})}},
       "sign-in was refused",
       {1}},
      {"expired",
       {{token, Answer::json(400, {{"error", "expired_token"}})}},
       "the code expired \u2014 run `qv login` again",
       {1}},
      {"another code",
       {{token, Answer::json(400, {{"error", "invalid_scope"}})}},
       "invalid_scope",
       {1}},
      {"no code",
       {{token, Answer::json(502, {{"detail", "gateway"}})}},
       "sign-in failed: HTTP 502",
       {1}},
      {"no expires_in",
       {{device, Answer::json(200, {{"device_code", "d"}, {"user_code", "U"}, {"interval", 5}})}},
       "the code expired \u2014 run `qv login` again",
       {}},
      {"interval 0",
       {{device,
         Answer::json(
             200, {{"device_code", "d"}, {"user_code", "U"}, {"expires_in", 3}, {"interval", 0}})},
        {token, Answer::json(400, {{"error", "authorization_pending"}})},
        {token, Answer::json(400, {{"error", "authorization_pending"}})},
        {token, Answer::json(400, {{"error", "authorization_pending"}})}},
       "the code expired \u2014 run `qv login` again",
       {1, 1, 1}},
      {"numbers past any sense",
       {{device, Answer::json(200, {{"device_code", "d"},
                                    {"user_code", "U"},
                                    {"expires_in", INT64_MAX},
                                    {"interval", INT64_MAX / 2}})},
        {token, Answer::json(400, {{"error", "authorization_pending"}})}},
       "invalid_grant",  // the fake knows no code "d"
       {60, 60}},
      {"token endpoint down",
       {{token, Answer::dropped()}, {token, Answer::dropped()}, {token, Answer::dropped()}},
       "",
       {1, 1, 1, 1}},
      {"device endpoint fails",
       {{device, Answer::json(503, {{"error", "busy"}})}},
       "could not start sign-in: HTTP 503",
       {}},
      {"device answer not JSON",
       {{device, Answer{200, "<html>", {}}}},
       "could not start sign-in: the answer is not a JSON object",
       {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    idp.http().clear_scripts();
    idp.http().clear_requests();
    ::unlink(authFile().c_str());
    for (auto& [path, answer] : c.script) idp.http().script("POST", path, {answer});
    FakePace p;
    int shown = 0;
    auto r = Login(
        [&](const DeviceStart& d) {
          ++shown;
          EXPECT_EQ(idp.http().requests("POST", token).size(), 0u) << "shown before the first poll";
          EXPECT_FALSE(d.user_code.empty());
        },
        p.pace());
    EXPECT_EQ(p.waits, c.waits);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->subject, "user-1");
      EXPECT_EQ(r->email, "ada@example.com");
      EXPECT_TRUE(idp.valid(Read()->accessToken));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
      EXPECT_FALSE(base::exists(authFile()));
    }
    EXPECT_EQ(shown, c.error.starts_with("could not start") ? 0 : 1);
    for (auto& req : idp.http().requests("POST", token)) {
      EXPECT_EQ(req.form()["grant_type"], "urn:ietf:params:oauth:grant-type:device_code");
      EXPECT_EQ(req.form()["client_id"], "qv-cli");
    }
  }
}

TEST_F(Login_, TheSavedSignInIsPrivateAndWaitsForTheLock) {
  auto held = lock(base::Background());
  ASSERT_TRUE(held);
  std::thread release([&] {
    std::this_thread::sleep_for(600ms);
    EXPECT_FALSE(base::exists(authFile())) << "saved while another held the lock";
    held->release();
  });
  auto r = Login([](const DeviceStart&) {}, FakePace{}.pace());
  release.join();
  ASSERT_TRUE(r) << r.error().text();
  struct stat st {};
  ASSERT_EQ(::stat(authFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir() + "/auth.json.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

class Token : public SignedIn {};

TEST_F(Token, AFreshRecordIsUsedAsItIsAndAStaleOneRefreshedOnce) {
  auto t = signIn(61'000);
  EXPECT_EQ(accessToken(base::Background()), t.access);
  EXPECT_EQ(idp.refreshes(), 0);

  auto old = signIn(59'000, ",\n  \"desktopOnly\": {\"a\": 1}");
  std::string fresh = accessToken(base::Background());
  EXPECT_NE(fresh, old.access);
  EXPECT_TRUE(idp.valid(fresh));
  EXPECT_EQ(idp.refreshes(), 1);
  auto saved = Read();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->accessToken, fresh);
  EXPECT_EQ(saved->extra.dump(), R"({"desktopOnly":{"a":1}})");
  EXPECT_TRUE(idp.refresh_live(saved->refreshToken));
  EXPECT_EQ(accessToken(base::Background()), fresh) << "fresh now";

  // An answer without a refresh token keeps the one on record.
  signIn(1'000);
  std::string kept = Read()->refreshToken;
  idp.http().script("POST", idp.path("token"),
                    {Answer::json(200, {{"access_token", idp.issue("user-1", "", 300).access},
                                        {"expires_in", 300}})});
  EXPECT_FALSE(accessToken(base::Background()).empty());
  EXPECT_EQ(Read()->refreshToken, kept);
}

TEST_F(Token, ARefusedRefreshEndsTheSignInOnlyOnInvalidGrant) {
  struct {
    int status;
    std::string error;
    bool ended;
  } cases[] = {{400, "invalid_grant", true},
               {401, "invalid_grant", true},
               {400, "invalid_request", false},
               {500, "invalid_grant", false},
               {200, "", false}};
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.error);
    cp.http().clear_requests();
    auto t = signIn(30'000);
    std::string before = *base::read_file(authFile());
    nlohmann::json body =
        c.error.empty() ? nlohmann::json::object() : nlohmann::json{{"error", c.error}};
    idp.http().script("POST", idp.path("token"), {Answer::json(c.status, body)});
    EXPECT_EQ(accessToken(base::Background()), "");
    auto goodbyes = cp.http().requests("POST", "/api/machines/*");
    if (c.ended) {
      EXPECT_FALSE(base::exists(authFile()));
      ASSERT_EQ(goodbyes.size(), 1u);
      EXPECT_EQ(goodbyes[0].bearer(), t.access);
      EXPECT_EQ(goodbyes[0].json(),
                (nlohmann::json{{"detail", "signed out by the server"}, {"reason", "signed-out"}}));
      EXPECT_EQ(goodbyes[0].path, "/api/machines/" + MachineID() + "/goodbye");
    } else {
      EXPECT_EQ(base::read_file(authFile()).value_or(""), before);
      EXPECT_TRUE(goodbyes.empty());
    }
  }
  // An access token that would be refused is not sent in a goodbye.
  cp.http().clear_requests();
  signIn(1'000);
  idp.http().script("POST", idp.path("token"), {Answer::json(400, {{"error", "invalid_grant"}})});
  EXPECT_EQ(accessToken(base::Background()), "");
  EXPECT_FALSE(base::exists(authFile()));
  EXPECT_TRUE(cp.http().requests().empty());
}

TEST_F(Token, ARefreshWaitsForTheLockAndUsesWhatTheHolderSaved) {
  signIn(1'000);
  auto held = lock(base::Background());
  ASSERT_TRUE(held);
  // Not had within the caller's time: no token, nothing sent.
  EXPECT_EQ(accessToken(base::Context::WithTimeout(200ms)), "");
  EXPECT_TRUE(idp.http().requests().empty());

  std::string theirs;
  std::thread holder([&] {
    std::this_thread::sleep_for(300ms);
    theirs = signIn(300'000).access;  // the other program refreshed meanwhile
    held->release();
  });
  std::string got = accessToken(base::Background());
  holder.join();
  EXPECT_EQ(got, theirs);
  EXPECT_EQ(idp.refreshes(), 0);
}

TEST_F(Token, NoSignInAndAnIssuerNotOverHttpsGiveNoToken) {
  EXPECT_EQ(accessToken(base::Background()), "");
  signIn(1'000);
  base::testing::ScopedEnv plain(
      "QUORVEL_ISSUER", "http://0.0.0.0:" + std::to_string(idp.http().port()) + "/realms/test");
  EXPECT_EQ(accessToken(base::Background()), "");
  EXPECT_TRUE(idp.http().requests().empty()) << "the refresh token went out in clear";
  EXPECT_TRUE(base::exists(authFile()));
}

class Logout_ : public SignedIn {};

TEST_F(Logout_, SaysGoodbyeRevokesAndRemoves) {
  auto r = Logout();
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_TRUE(idp.http().requests().empty());
  EXPECT_TRUE(cp.http().requests().empty());

  // A stale record: the refresh spends the old refresh token; the live one is revoked.
  auto t = signIn(30'000);
  r = Logout();
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_FALSE(base::exists(authFile()));
  auto bye = cp.http().requests("POST", "/api/machines/*");
  ASSERT_EQ(bye.size(), 1u);
  EXPECT_EQ(bye[0].json(), (nlohmann::json{{"detail", "qv logout"}, {"reason", "signed-out"}}));
  EXPECT_TRUE(idp.valid(bye[0].bearer()));
  EXPECT_NE(bye[0].bearer(), t.access);
  auto out = idp.http().requests("POST", idp.path("logout"));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].form()["client_id"], "qv-cli");
  std::string revoked = out[0].form()["refresh_token"];
  EXPECT_NE(revoked, t.refresh);
  EXPECT_FALSE(idp.refresh_live(revoked));
  EXPECT_EQ(idp.refreshes(), 1);

  // Without a network it still signs out.
  signIn(1'000);
  base::testing::ScopedEnv i("QUORVEL_ISSUER", "http://127.0.0.1:1/realms/x");
  base::testing::ScopedEnv c("QUORVEL_CONTROL", "http://127.0.0.1:1");
  r = Logout();
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_FALSE(base::exists(authFile()));
}

}  // namespace
}  // namespace qv::account
