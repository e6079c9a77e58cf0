// Signing in with the OpenID Connect device flow, the access token for each
// control-plane call (refreshed under the sign-in lock when it is within a
// minute of expiring), and signing out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "qv/account/auth.h"

namespace qv::account {

// The device authorization endpoint's answer.
struct DeviceStart {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  int64_t expires_in = 0;  // seconds
  int64_t interval = 0;    // seconds
};

// What the device flow waits with; the defaults are the steady clock and
// this thread's sleep.
struct Pace {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Runs the device flow: `show` gets the code once, before the first poll; the
// tokens are saved under the sign-in lock, waited for as long as a refresh in
// flight may hold it. Gives the saved record or the failure's sentence.
base::Result<Auth> Login(const std::function<void(const DeviceStart&)>& show,
                         const Pace& pace = {});

// An access token valid for at least another minute, refreshed when needed;
// "" without a sign-in or when the refresh did not succeed. A refresh the
// issuer answers invalid_grant ends the sign-in: the signed-out goodbye goes
// out and auth.json is deleted.
std::string accessToken(const base::Context& ctx);

// Signs out: the goodbye to the control plane (2 s), the refresh token
// revoked at the issuer, auth.json removed under the lock. False when nobody
// was signed in; an error only when the lock could not be had.
base::Result<bool> Logout();

// The issuer's endpoints.
std::string deviceEndpoint();
std::string tokenEndpoint();
std::string logoutEndpoint();

}  // namespace qv::account
