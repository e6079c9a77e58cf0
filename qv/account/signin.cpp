#include "qv/account/signin.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "base/clock.h"
#include "qv/account/account.h"
#include "qv/account/control.h"
#include "qv/account/lock.h"
#include "qv/account/transport.h"

namespace qv::account {

using namespace std::chrono_literals;

namespace {

constexpr const char* kExpired = "the code expired \u2014 run `qv login` again";

base::Result<DeviceStart> decodeDeviceStart(const std::string& body) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object()) return base::fail("the answer is not a JSON object");
  DeviceStart d;
  for (auto [key, field] :
       {std::pair{"device_code", &d.device_code}, std::pair{"user_code", &d.user_code},
        std::pair{"verification_uri", &d.verification_uri},
        std::pair{"verification_uri_complete", &d.verification_uri_complete}}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) return base::fail(std::string(key) + " is not a text");
    *field = it->get<std::string>();
  }
  for (auto [key, field] :
       {std::pair{"expires_in", &d.expires_in}, std::pair{"interval", &d.interval}}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_number_integer()) return base::fail(std::string(key) + " is not a whole number");
    *field = it->get<int64_t>();
  }
  // Outside numbers: a code lives a day at most and the pace of the polls is
  // kept between one second and a minute, so that no wait overflows or
  // outlasts the user.
  d.expires_in = std::clamp<int64_t>(d.expires_in, 0, 24 * 3600);
  d.interval = std::clamp<int64_t>(d.interval, 1, 60);
  return d;
}

void logFailedSave(const base::Error& e) {
  // Once a process: the next refresh tries again, and an issuer that rotates
  // refresh tokens will then sign this machine out.
  static std::atomic<bool> said{false};
  if (said.exchange(true)) return;
  std::fprintf(stderr, "  could not save the refreshed sign-in: %s\n", e.text().c_str());
}

}  // namespace

std::string deviceEndpoint() {
  return Issuer() + "/protocol/openid-connect/auth/device";
}
std::string tokenEndpoint() {
  return Issuer() + "/protocol/openid-connect/token";
}
std::string logoutEndpoint() {
  return Issuer() + "/protocol/openid-connect/logout";
}

base::Result<Auth> Login(const std::function<void(const DeviceStart&)>& show, const Pace& pace) {
  auto now = pace.now ? pace.now : [] { return std::chrono::steady_clock::now(); };
  auto sleep =
      pace.sleep ? pace.sleep : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };

  // The default is a reserved address: asking it only fails to resolve.
  if (IssuerIsDefault())
    return base::fail(
        "could not start sign-in: the account service is not set (QUORVEL_ISSUER names it)");
  auto started =
      postForm(base::Background(), 15s, deviceEndpoint(),
               {{"client_id", ClientID()}, {"scope", "openid email profile offline_access"}});
  if (!started) return base::fail(started.error().wrap("could not start sign-in"));
  if (started->status != 200)
    return base::fail("could not start sign-in: HTTP " + std::to_string(started->status));
  auto device = decodeDeviceStart(started->body);
  if (!device) return base::fail(device.error().wrap("could not start sign-in"));
  show(*device);

  auto deadline = now() + std::chrono::seconds(device->expires_in);
  std::chrono::milliseconds interval = std::chrono::seconds(device->interval);
  for (;;) {
    if (now() >= deadline) return base::fail(kExpired);
    sleep(interval);
    auto answer = postForm(base::Background(), 15s, tokenEndpoint(),
                           {{"client_id", ClientID()},
                            {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                            {"device_code", device->device_code}});
    if (!answer) continue;  // a lost network is no failure: polling goes on until the code expires
    TokenResponse t = decodeToken(answer->body);
    if (answer->status == 200) {
      if (t.access_token.empty())
        return base::fail("sign-in failed: the answer held no access token");
      auto held = lock(base::Context::WithTimeout(kReplaceWait));
      if (!held) return base::fail(held.error().wrap("could not save the sign-in"));
      auto saved = save(t, nlohmann::ordered_json::object());
      if (!saved) return base::fail(saved.error().wrap("could not save the sign-in"));
      return saved;
    }
    if (t.error == "authorization_pending") continue;
    if (t.error == "slow_down") {
      interval += 5s;
      continue;
    }
    if (t.error == "access_denied") return base::fail("sign-in was refused");
    if (t.error == "expired_token") return base::fail(kExpired);
    if (t.error.empty())
      return base::fail("sign-in failed: HTTP " + std::to_string(answer->status));
    return base::fail(t.error);
  }
}

std::string accessToken(const base::Context& ctx) {
  auto record = Read();
  if (!record) return {};
  if (fresh(*record, base::now_ms())) return record->accessToken;

  base::Context within = ctx.within(kRefreshWait);
  auto held = lock(within);
  if (!held) return {};
  // Another process may have refreshed it while this one waited.
  record = Read();
  if (!record) return {};
  if (fresh(*record, base::now_ms())) return record->accessToken;

  auto answer = postForm(within, 10s, tokenEndpoint(),
                         {{"client_id", ClientID()},
                          {"grant_type", "refresh_token"},
                          {"refresh_token", record->refreshToken}});
  if (!answer) return {};
  TokenResponse t = decodeToken(answer->body);
  if (answer->status != 200) {
    if ((answer->status == 400 || answer->status == 401) && t.error == "invalid_grant") {
      // The sign-in has ended at the provider.
      signedOutGoodbye(*record, "signed out by the server");
      ::unlink(File().c_str());
    }
    return {};
  }
  if (t.access_token.empty()) return {};
  if (t.refresh_token.empty()) t.refresh_token = record->refreshToken;
  if (auto saved = save(t, record->extra); !saved) logFailedSave(saved.error());
  return t.access_token;
}

base::Result<bool> Logout() {
  auto record = Read();
  if (!record) return false;
  std::string token = accessToken(base::Background());
  if (!token.empty())
    (void)goodbyeWith(base::Context::WithTimeout(2s), token, MachineID(), "signed-out",
                      "qv logout");
  // The token call may have refreshed the record: revoke the refresh token
  // that is live now, not the one it replaced.
  std::string refresh = record->refreshToken;
  if (auto now = Read()) refresh = now->refreshToken;
  (void)postForm(base::Background(), 10s, logoutEndpoint(),
                 {{"client_id", ClientID()}, {"refresh_token", refresh}});

  auto held = lock(base::Context::WithTimeout(kReplaceWait));
  if (!held) return base::fail(held.error().wrap("could not sign out"));
  if (::unlink(File().c_str()) != 0 && errno != ENOENT)
    return base::fail(base::sys_error(errno, "could not sign out: removing " + File()));
  return true;
}

}  // namespace qv::account
