/*
 * Asks the share whether a snapshot waits to be restored, and sends the user's decision about it.
 * The question is a polling loop that stops at the first failure, at the first answer that is not
 * restoring, or when the wait is used up. The decision is sent once, and its status and body go
 * together to the record parser, which decides what the answer means.
 */
#include "desktop/core/share/restore_calls.h"

#include "base/log.h"
#include "base/record.h"
#include "base/wire/restore.h"
#include "desktop/core/net/spawn.h"

namespace desktop::core {

boost::asio::awaitable<base::Result<records::PendingRestore>> ask_pending_restore(
    ShareClient client, records::VersionReply version, std::chrono::milliseconds wait) {
  // Returns before any request is made, so the caller sees the same empty record as when nothing
  // waits.
  if (version.restore == 0) {
    base::log::info("qv_core::restore", "restore: qv {} has no pending restore to ask about",
                    version.version);
    co_return records::PendingRestore{};
  }
  // Taken once, before the first request, so time spent waiting for replies counts against wait as
  // well as the pauses.
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    HttpRequest request =
        api_request(client, base::wire::routes::restore.method, base::wire::routes::restore.path);
    request.headers.emplace_back("accept", "application/json");
    HttpClient http = http_client();
    auto op = http.send(std::move(request));
    base::Result<HttpResponse> answer = co_await std::move(op);
    if (!answer) co_return std::unexpected(answer.error());
    // Must come before the general status check, which would turn this "nothing pending" into an
    // error.
    if (answer->status == 404) co_return records::PendingRestore{};
    if (answer->status < 200 || answer->status > 299)
      co_return std::unexpected(
          base::Error("GET /api/restore: HTTP " + std::to_string(answer->status)));
    auto state = records::parse_restore_state(answer->body);
    if (!state) co_return std::unexpected(state.error());
    // Checked after an answer and before the pause, so at least one question is asked even with
    // wait 0. wait is no hard cap: with 700 ms, an answer at about 500 ms still leads to a pause
    // and a third question at about 1000 ms.
    if (!state->restoring || std::chrono::steady_clock::now() - start >= wait) co_return state;
    auto pause = sleep_for(kRestoringPause);
    co_await std::move(pause);
  }
}

HttpRequest restore_answer_request(const ShareClient& client, const std::string& action,
                                   const std::string& id) {
  records::Json body = base::records::write<records::Json>(base::wire::RestoreRequest{action, id});
  HttpRequest request = json_request(client, base::wire::routes::restore_answer.method,
                                     base::wire::routes::restore_answer.path, body);
  request.timeout = action == "restore" ? kRestoreAnswerLimit : kDeclineAnswerLimit;
  return request;
}

boost::asio::awaitable<records::RestoreAnswer> send_restore_answer(ShareClient client,
                                                                   std::string action,
                                                                   std::string id) {
  HttpRequest request = restore_answer_request(client, action, id);
  HttpClient http = http_client();
  auto op = http.send(std::move(request));
  base::Result<HttpResponse> answer = co_await std::move(op);
  // The failure is one of the alternatives of RestoreAnswer, not a Result around it, so callers
  // must look for base::Error among them.
  if (!answer) co_return base::Error("qv did not answer the " + action, answer.error());
  co_return records::parse_restore_answer(static_cast<uint16_t>(answer->status), answer->body);
}

}  // namespace desktop::core
