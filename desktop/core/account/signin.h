// Signing in with the OAuth 2.0 device flow against the OpenID Connect
// issuer, and signing out. The start asks the issuer for a device code; the
// poll waits while the user confirms it in a browser and saves the tokens
// in auth.json under the auth lock; the sign-out has qv sign this machine
// out and removes auth.json under the lock.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"
#include "desktop/core/local/local.h"
#include "desktop/records/auth.h"

namespace desktop::core {

inline constexpr const char* kSignInScope = "openid email profile offline_access";
// The longest wait between two polls, however long the issuer asks for.
inline constexpr std::chrono::seconds kLongestPollWait{60};

// "<issuer>/protocol/openid-connect/auth/device".
std::string device_endpoint();

// The device code and what the user is to confirm. "could not start
// sign-in" (with the cause) when no answer came, "could not start sign-in:
// HTTP <status>" outside 200-299, "error decoding response body" when the
// answer is no DeviceStart.
boost::asio::awaitable<base::Result<records::DeviceStart>> start_device_sign_in();

// How the poll tells time and waits: the steady clock and the runtime's
// timer unless a test sets them.
struct PollPace {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)> wait;
};

// Polls the token endpoint with the device code until the user confirmed
// it (the saved record), refused it, or it expired. "authorization_pending"
// polls again; "slow_down" adds 5 s to this and every later wait. The tokens
// are saved under the auth lock, waited for as long as a refresh in either
// program may hold it ("auth.json is locked" past that, nothing written).
boost::asio::awaitable<base::Result<records::AuthRecord>> poll_device_sign_in(
    records::DeviceStart start, PollPace pace = {});

// Runs `qv logout` (the app's qv, found as `resolve_qv` finds it) for at
// most 10 s, then removes auth.json if it is still there, under the auth
// lock. Fails only when the lock could not be had in time; auth.json then
// stays.
boost::asio::awaitable<base::Status> sign_out(QvPlaces places);

}  // namespace desktop::core
