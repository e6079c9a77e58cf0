/*
 * Gives callers a usable access token and makes authenticated GET requests with it.
 * refresh_sign_in returns the stored token while it is fresh; otherwise it takes the auth lock,
 * reads the file again, and only then spends the refresh token. The lock, the second read, the
 * request and the save must keep that order, since they are what stops two callers from spending
 * the same refresh token. signed_in_get builds on it and adds the token to a request for the
 * control plane.
 */
#include "desktop/core/account/refresh.h"

#include "desktop/core/account/auth.h"
#include "desktop/core/account/control_error.h"
#include "desktop/core/account/services.h"
#include "desktop/core/net/http_client.h"
#include "desktop/core/net/log.h"
#include "desktop/core/net/url.h"
#include "desktop/core/share/api.h"

namespace desktop::core {

namespace {

constexpr std::string_view kLog = "qv_core::auth";
constexpr const char* kRefreshFailed = "could not refresh the sign-in";

base::Error refresh_failed(std::string why) {
  return base::Error(kRefreshFailed, base::Error(std::move(why)));
}

}  // namespace

std::string token_endpoint() {
  return issuer_address() + "/protocol/openid-connect/token";
}

boost::asio::awaitable<base::Result<std::string>> refresh_sign_in() {
  auto stored = read_auth_file();
  if (!stored) co_return std::unexpected(control_error(ControlError::SignedOut));
  // The usual way out: a fresh token is returned without taking the lock or touching the network.
  if (is_fresh(*stored, wall_ms())) co_return stored->accessToken;
  std::string endpoint = token_endpoint();
  // Checked before the lock is taken, so an address that may not carry the refresh token fails at
  // once and keeps no other caller waiting.
  if (auto safe = check_secret_address(endpoint); !safe)
    co_return std::unexpected(safe.error().wrap(kRefreshFailed));

  auto locking = lock_auth_file(kAuthLockLimit);
  // Held in a local until the coroutine ends, so it covers the request as well as the save or
  // removal of the file. Letting it go earlier would let another caller read the old refresh
  // token.
  base::Result<AuthLock> lock = co_await std::move(locking);
  if (!lock) co_return std::unexpected(lock.error());
  // Another writer may have refreshed it while this one waited.
  stored = read_auth_file();
  if (!stored) co_return std::unexpected(control_error(ControlError::SignedOut));
  if (is_fresh(*stored, wall_ms())) co_return stored->accessToken;

  HttpRequest request;
  request.method = "POST";
  request.url = endpoint;
  request.headers = {{"content-type", "application/x-www-form-urlencoded"}};
  request.body = form_encode({{"client_id", client_id()},
                              {"grant_type", "refresh_token"},
                              {"refresh_token", stored->refreshToken}});
  HttpClient client = http_client();
  auto sending = client.send(std::move(request));
  base::Result<HttpResponse> answer = co_await std::move(sending);
  if (!answer) co_return std::unexpected(answer.error().wrap(kRefreshFailed));
  // The body is read before the status is looked at, because a refusal names its reason there. A
  // body that cannot be read ends in a decoding error whatever the status was.
  auto tokens = records::parse_token_response(answer->body);
  if (!tokens)
    co_return std::unexpected(
        base::Error(kRefreshFailed, base::Error("error decoding response body", tokens.error())));
  if (answer->status != 200) {
    // Only this pair of status and error word removes the file. A 500, or a 400 with another
    // error, may pass, so the stored sign-in is kept for a later try.
    if ((answer->status == 400 || answer->status == 401) && tokens->error == "invalid_grant") {
      // The sign-in has ended at the provider.
      remove_auth_file();
      co_return std::unexpected(control_error(ControlError::SignedOut));
    }
    co_return std::unexpected(base::Error(kRefreshFailed, http_status_error(answer->status)));
  }
  if (tokens->access_token.empty())
    co_return std::unexpected(refresh_failed("the answer held no access token"));
  // An issuer may leave the refresh token out when it stays the same. The one just used is carried
  // over, so that the saved file can still be refreshed.
  if (tokens->refresh_token.empty()) tokens->refresh_token = stored->refreshToken;
  // A failed save is logged but does not fail the call, as the new access token is good for the
  // caller's request either way.
  if (auto saved = save_auth_file(*tokens, stored->extra); !saved) {
    // auth.json keeps the refresh token just spent: an issuer that rotates
    // them will refuse it next time and end the sign-in.
    log(LogLevel::Warn, kLog, "could not save the refreshed sign-in: " + saved.error().text());
  }
  co_return std::move(tokens->access_token);
}

boost::asio::awaitable<base::Result<HttpResponse>> signed_in_get(std::string path) {
  // The path is appended as it stands, so it has to begin with "/".
  std::string address = control_address() + path;
  if (auto safe = check_secret_address(address); !safe) co_return std::unexpected(safe.error());
  auto refreshing = refresh_sign_in();
  base::Result<std::string> token = co_await std::move(refreshing);
  if (!token) co_return std::unexpected(token.error());
  HttpRequest request;
  request.url = address;
  request.headers = {{"authorization", "Bearer " + *token}, {"accept", "application/json"}};
  request.body_on_success_only = true;
  HttpClient client = http_client();
  auto sending = client.send(std::move(request));
  base::Result<HttpResponse> answer = co_await std::move(sending);
  if (!answer) co_return std::unexpected(answer.error().wrap("could not reach the control plane"));
  // Any status is returned as a value, a 401 or 500 included; the caller has to look at it before
  // using the body.
  co_return std::move(*answer);
}

}  // namespace desktop::core
