/*
 * Signs the user in with the OAuth device flow and signs them out again. start_device_sign_in
 * fetches the codes, and its result goes to poll_device_sign_in, which asks the token endpoint at
 * intervals until the user has decided or the code has expired, and then saves the tokens.
 * sign_out lets the qv program do the work where one is found and removes what is left of
 * auth.json itself. Saving and removing both happen under the auth lock that refresh_sign_in also
 * takes.
 */
#include "desktop/core/account/signin.h"

#include <sys/stat.h>

#include <algorithm>

#include "desktop/core/account/auth.h"
#include "desktop/core/account/refresh.h"
#include "desktop/core/account/services.h"
#include "desktop/core/net/http_client.h"
#include "desktop/core/net/spawn.h"
#include "desktop/core/net/url.h"

namespace desktop::core {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kExpired = "the code expired";
constexpr auto kSlowDown = std::chrono::seconds(5);
constexpr auto kLogoutLimit = std::chrono::seconds(10);

boost::asio::awaitable<void> runtime_wait(std::chrono::milliseconds d) {
  auto op = sleep_for(d);
  co_await std::move(op);
}

// `from` plus `seconds`, the end of the clock's range where it would pass it.
Clock::time_point saturating_after(Clock::time_point from, uint64_t seconds) {
  auto room =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - from).count();
  // The comparison is made unsigned and before the cast. A count above the signed range would turn
  // negative in the cast and put the deadline in the past; with 100 seconds of room, 99 is added
  // and 100 or more gives the end of the range.
  if (room < 0 || seconds >= static_cast<uint64_t>(room)) return Clock::time_point::max();
  return from + std::chrono::seconds(static_cast<int64_t>(seconds));
}

HttpRequest form_post(std::string url, const FormPairs& fields) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"content-type", "application/x-www-form-urlencoded"}};
  request.body = form_encode(fields);
  return request;
}

}  // namespace

std::string device_endpoint() {
  return issuer_address() + "/protocol/openid-connect/auth/device";
}

boost::asio::awaitable<base::Result<records::DeviceStart>> start_device_sign_in() {
  std::string endpoint = device_endpoint();
  if (auto safe = check_secret_address(endpoint); !safe)
    co_return std::unexpected(safe.error().wrap("could not start sign-in"));
  HttpRequest request = form_post(endpoint, {{"client_id", client_id()}, {"scope", kSignInScope}});
  // Nothing is read from a failed answer here but its status, so its body is not asked for. The
  // polling request differs: it needs the body of a refusal.
  request.body_on_success_only = true;
  HttpClient client = http_client();
  auto sending = client.send(std::move(request));
  base::Result<HttpResponse> answer = co_await std::move(sending);
  if (!answer) co_return std::unexpected(answer.error().wrap("could not start sign-in"));
  if (answer->status < 200 || answer->status > 299)
    co_return std::unexpected(
        base::Error("could not start sign-in: HTTP " + std::to_string(answer->status)));
  auto start = records::parse_device_start(answer->body);
  if (!start) co_return std::unexpected(base::Error("error decoding response body", start.error()));
  co_return std::move(*start);
}

// The first request goes out only after one full interval. The deadline is tested before each wait
// and not after it, so a last request can still leave up to one interval past the deadline. Both
// parameters are taken by value, which keeps them alive while the coroutine is suspended.
boost::asio::awaitable<base::Result<records::AuthRecord>> poll_device_sign_in(
    records::DeviceStart start, PollPace pace) {
  // The clock and the wait can both be supplied through pace, so the loop can run without real
  // time passing; an empty one falls back to the steady clock or to a real sleep.
  std::function<Clock::time_point()> now = pace.now ? pace.now : [] { return Clock::now(); };
  std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)> wait =
      pace.wait ? pace.wait : runtime_wait;
  std::string endpoint = token_endpoint();
  if (auto safe = check_secret_address(endpoint); !safe) co_return std::unexpected(safe.error());
  // The issuer's numbers are taken as far as the clock reaches, and no wait
  // is longer than a minute.
  Clock::time_point deadline = saturating_after(now(), start.expires_in);
  // An interval of 0 becomes one second, so the loop cannot send requests without a pause.
  std::chrono::milliseconds interval =
      std::chrono::seconds(std::clamp<uint64_t>(start.interval, 1, kLongestPollWait.count()));
  for (;;) {
    if (now() >= deadline) co_return std::unexpected(base::Error(kExpired));
    auto waiting = wait(interval);
    co_await std::move(waiting);
    HttpRequest request =
        form_post(endpoint, {{"client_id", client_id()},
                             {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                             {"device_code", start.device_code}});
    HttpClient client = http_client();
    auto sending = client.send(std::move(request));
    base::Result<HttpResponse> answer = co_await std::move(sending);
    if (!answer) continue;  // a lost network is no failure: polling goes on until the code expires
    records::TokenResponse tokens;
    // A body that cannot be read leaves tokens empty instead of ending the loop here. With status
    // 200 that becomes the missing access token error below, and with any other status "sign-in
    // failed: HTTP" and the number.
    if (auto read = records::parse_token_response(answer->body)) tokens = std::move(*read);
    if (answer->status == 200) {
      if (tokens.access_token.empty())
        co_return std::unexpected(base::Error("sign-in failed: the answer held no access token"));
      // Without the lock, a refresh of the earlier sign-in that is still under way could save its
      // tokens over the new ones.
      auto locking = lock_auth_file(kAuthReplaceLimit);
      base::Result<AuthLock> lock = co_await std::move(locking);
      if (!lock) co_return std::unexpected(lock.error().wrap("could not save the sign-in"));
      // A new sign-in keeps nothing of an earlier one.
      auto saved = save_auth_file(tokens);
      if (!saved) co_return std::unexpected(saved.error().wrap("could not save the sign-in"));
      co_return std::move(*saved);
    }
    if (tokens.error == "authorization_pending") continue;
    if (tokens.error == "slow_down") {
      // The longer interval stays for all later rounds: 5 seconds becomes 10, and a second
      // slow_down makes it 15, up to the limit.
      interval = std::min<std::chrono::milliseconds>(interval + kSlowDown, kLongestPollWait);
      continue;
    }
    if (tokens.error == "expired_token") co_return std::unexpected(base::Error(kExpired));
    if (tokens.error == "access_denied")
      co_return std::unexpected(base::Error("sign-in was refused"));
    // An answer with no error word is described by its status; an unknown word is passed on as the
    // error text.
    if (tokens.error.empty())
      co_return std::unexpected(
          base::Error("sign-in failed: HTTP " + std::to_string(answer->status)));
    co_return std::unexpected(base::Error(tokens.error));
  }
}

boost::asio::awaitable<base::Status> sign_out(QvPlaces places) {
  // Copied out first, because places is moved into resolve_qv on the next line and the value is
  // needed again for the command.
  std::optional<std::string> path = places.path_value;
  auto resolving = resolve_qv(std::move(places));
  std::optional<QvCopy> qv = co_await std::move(resolving);
  if (qv) {
    // qv tells the control plane, revokes the refresh token and removes
    // auth.json under the lock itself; what it answers is not awaited past
    // the limit.
    Command logout = hidden_command(qv->path, path);
    logout.args = {"logout"};
    logout.capture_stderr = false;
    auto running = run_command(std::move(logout), kLogoutLimit);
    (void)co_await std::move(running);
  }
  struct stat st {};
  // With no file left, as after a logout by qv that removed it, signing out has succeeded and no
  // lock is needed. lstat looks at the name itself, so a symbolic link with a missing target still
  // counts as present.
  if (::lstat(auth_file_path().c_str(), &st) != 0) co_return base::Status{};
  // Reached when qv was not found or left the file behind. Waiting for the lock lets a running
  // refresh finish its save first, so the removal comes last; a refresh that gets the lock
  // afterwards reads the file again and finds no sign-in.
  auto locking = lock_auth_file(kAuthReplaceLimit);
  base::Result<AuthLock> lock = co_await std::move(locking);
  if (!lock) co_return std::unexpected(lock.error().wrap("could not sign out"));
  remove_auth_file();
  co_return base::Status{};
}

}  // namespace desktop::core
