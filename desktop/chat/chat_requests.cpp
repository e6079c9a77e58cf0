/*
 * Turns chat actions into HTTP requests and the answers into records, statuses or sentences for
 * the user. The two reads hand a request and a parser to fetch_record, while the three posts send
 * through an HttpClient themselves because they word refusals from the status and body. A post
 * fails early when no answer came at all, and looks at the status after that. The text functions
 * at the end hold no state and can be called without a request.
 */
#include "desktop/chat/chat_requests.h"

#include <chrono>

#include "base/record.h"
#include "base/wire/chat.h"
#include "base/wire/error.h"
#include "base/wire/prompts.h"
#include "desktop/core/net/http_client.h"
#include "desktop/records/replies.h"

// Tells the record writer which fields a PromptAnswer has. The specialization has to be visible
// before prompt_answer_body instantiates write for the type, so it stands ahead of the namespace.
template <>
struct base::records::Decl<desktop::chat::PromptAnswer> {
  using R = desktop::chat::PromptAnswer;
  static constexpr auto fields =
      base::wire::prompt_answer_fields<base::wire::PromptAnswerNamesOf<R>>();
};

namespace desktop::chat {

namespace {

// Puts the target's own pairs first and the extras after them, then encodes all in one pass, so
// extra values such as a message id are escaped too.
std::string query(const core::ChatTarget& target, core::FormPairs extra) {
  core::FormPairs pairs = core::chat_query_pairs(target);
  for (auto& p : extra) pairs.push_back(std::move(p));
  return core::form_encode(pairs);
}

// Adapter for fetch_record: the reply wraps the block in an outer record, and callers want just
// the block.
base::Result<records::ChatBlock> parse_block(std::string_view body) {
  auto reply = records::parse_chat_block_reply(body);
  if (!reply) return std::unexpected(reply.error());
  return std::move(reply->block);
}

}  // namespace

boost::asio::awaitable<base::Result<records::ChatSnapshot>> get_chat_page(
    core::ShareClient client, core::ChatTarget target, int tail, std::optional<int64_t> before) {
  core::FormPairs extra{{"tail", std::to_string(tail)}};
  if (before) extra.emplace_back("before", std::to_string(*before));
  core::HttpRequest request =
      core::api_request(client, "GET", "/api/chat?" + query(target, std::move(extra)));
  // An awaitable is move-only, hence the std::move when the named local is awaited.
  auto op = core::fetch_record(std::move(request), &records::parse_chat_snapshot);
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Result<records::ChatBlock>> get_chat_block(core::ShareClient client,
                                                                        core::ChatTarget target,
                                                                        std::string message_id,
                                                                        size_t index) {
  core::HttpRequest request = core::api_request(
      client, "GET",
      "/api/chat/block?" + query(target, {{"id", message_id}, {"i", std::to_string(index)}}));
  auto op = core::fetch_record(std::move(request), &parse_block);
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Result<SendReply>> post_chat_send(core::ShareClient client,
                                                               std::string pane, std::string text,
                                                               bool force) {
  // The text is moved into the body here, so it must not be read again below.
  records::Json body = base::records::write<records::Json>(
      base::wire::ChatSend{.text = std::move(text), .mode = "send", .force = force});
  core::HttpRequest request = core::json_request(
      client, "POST", "/api/chat/send?" + core::form_encode({{"pane", pane}}), body);
  // Has to be set before send, which takes the request by move.
  request.timeout = std::chrono::seconds(20);
  core::HttpClient http = core::http_client();
  auto op = http.send(std::move(request));
  base::Result<core::HttpResponse> answer = co_await std::move(op);
  // This is the outer failure: nothing was heard from the share. A refusing status is still an
  // answer and goes on to the next line.
  if (!answer) co_return std::unexpected(answer.error());
  // Wrapping the reading as a SendReply keeps a refusal's error inside the inner result, so
  // callers can tell "no answer" from "answered with an error".
  co_return SendReply(core::read_chat_send_answer(answer->status, core::body_json(answer->body)));
}

boost::asio::awaitable<base::Status> post_chat_stop(core::ShareClient client, std::string pane) {
  core::HttpRequest request =
      core::api_request(client, "POST", "/api/chat/stop?" + core::form_encode({{"pane", pane}}));
  core::HttpClient http = core::http_client();
  auto op = http.send(std::move(request));
  base::Result<core::HttpResponse> answer = co_await std::move(op);
  if (!answer) co_return std::unexpected(answer.error());
  if (answer->status == 200) co_return base::Status{};
  // The body's own words win over the bare status; the status error is the fallback when the body
  // offers none.
  if (auto text = core::read_chat_stop_answer(core::body_json(answer->body)))
    co_return std::unexpected(base::Error(*text));
  co_return std::unexpected(core::http_status_error(answer->status));
}

// A member that is not set leaves no key at all, and presence decides, not value: option 0 is
// still written.
records::Json prompt_answer_body(const PromptAnswer& answer) {
  return base::records::write<records::Json>(answer);
}

// The id is encoded as a pair with an empty name, which gives "=" and then the value; substr(1)
// drops that "=".
boost::asio::awaitable<base::Status> post_prompt_answer(core::ShareClient client,
                                                        std::string prompt_id,
                                                        PromptAnswer answer) {
  // The id as a form value: a space is "+", a slash "%2F".
  std::string id = core::form_encode({{"", prompt_id}}).substr(1);
  core::HttpRequest request = core::json_request(client, "POST", "/api/prompts/" + id + "/answer",
                                                 prompt_answer_body(answer));
  core::HttpClient http = core::http_client();
  auto op = http.send(std::move(request));
  base::Result<core::HttpResponse> reply = co_await std::move(op);
  if (!reply) co_return std::unexpected(reply.error());
  if (reply->status == 200) co_return base::Status{};
  // The status goes along with the body because "stale" reads differently under 422 than under
  // another status.
  std::string refused = prompt_refusal_text(reply->status, core::body_json(reply->body));
  if (!refused.empty()) co_return std::unexpected(base::Error(std::move(refused)));
  co_return std::unexpected(core::http_status_error(reply->status));
}

std::string prompt_refusal_text(int status, const records::Json& body) {
  // A body that does not read as an error answer becomes a default one, so the checks below need
  // no failure path.
  const auto refusal =
      base::records::read<base::wire::ErrorAnswer>(body).value_or(base::wire::ErrorAnswer{});
  // The prompt is still open: nobody answered it, the screen asks something else.
  if (status == 422 && refusal.error == "stale") {
    // The same body is read a second time, as another record, for the question now on screen.
    // Without a question the sentence just ends in a full stop.
    const std::string question = base::records::read<base::wire::PromptReadsOther>(body)
                                     .value_or(base::wire::PromptReadsOther{})
                                     .question;
    return std::string(kOtherQuestion) +
           (question.empty() ? "." : ": \u201c" + question + "\u201d");
  }
  // Must come before the next check, which takes "answered" with whatever reason it has.
  if (refusal.error == "answered" && refusal.reason == "answered-phone")
    return std::string(kAnsweredElsewhere);
  // A "stale" that gets here came with a status other than 422.
  if (refusal.error == "stale" || refusal.error == "answered") return std::string(kAlreadyAnswered);
  return refusal.error;
}

std::string chat_error_text(const base::Error& error) {
  // Only an error that carries an HTTP status is reworded. Other errors, and statuses not listed
  // such as 500, keep their own text. The signature fits the error_text parameter of
  // state_after_send.
  if (auto status = core::http_status_of(error)) {
    if (*status == 404 || *status == 405)
      return "this machine's qv has no chat yet (`qv upgrade` there)";
    if (*status == 401) return "signed out of that machine";
    if (*status == 403) return "this link can only watch";
  }
  return error.text();
}

// Maps the share's reason codes by exact match; a code not listed is shown as it came, so a new
// one is still visible to the user.
std::string send_refusal_text(std::string_view reason) {
  if (reason == "gone") return "The pane is gone.";
  if (reason == "moved") return "The conversation moved to another pane.";
  if (reason == "sending") return "Still typing the last message. Try again in a moment.";
  if (reason == "no-input")
    return "The agent's input box is not on screen (a menu or dialog is open). Look in the "
           "terminal.";
  if (reason == "no-agent") return "No agent runs in this pane now.";
  if (reason == "prompt-pending") return "The agent is asking something: answer it above first.";
  if (reason == "unsupported-agent") return "This agent cannot be typed into from chat.";
  return "Not sent: " + std::string(reason);
}

}  // namespace desktop::chat
