// The chat's requests to the share and their answers read: a page of the
// conversation, a block read whole, a message sent, the agent stopped, a
// question answered; and the user's words for their failures. Each is a
// task for the network runtime that owns its arguments; none retries.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "desktop/core/share/api.h"
#include "desktop/core/views/chat.h"
#include "desktop/records/chat.h"

namespace desktop::chat {

// Yields the client of the pane's machine; `renew` asks for a fresh one
// (another machine's share is opened again).
using ShareConnector =
    std::function<boost::asio::awaitable<base::Result<core::ShareClient>>(bool renew)>;

inline constexpr int kPageTail = 60;

// GET /api/chat?pane[&subagent]&tail[&before]: a page of at most `tail`
// messages, ending before `before` when given.
boost::asio::awaitable<base::Result<records::ChatSnapshot>> get_chat_page(
    core::ShareClient client, core::ChatTarget target, int tail, std::optional<int64_t> before);

// GET /api/chat/block?pane[&subagent]&id&i: one block whole.
boost::asio::awaitable<base::Result<records::ChatBlock>> get_chat_block(core::ShareClient client,
                                                                        core::ChatTarget target,
                                                                        std::string message_id,
                                                                        size_t index);

// The share's answer to a send: read, or its refusal in its own words (an
// error here never stands for an HTTP status the view words itself).
using SendReply = base::Result<core::ChatSendAnswer>;
// POST /api/chat/send?pane with {text, mode "send", force}; 20 s. Fails
// only when no answer came.
boost::asio::awaitable<base::Result<SendReply>> post_chat_send(core::ShareClient client,
                                                               std::string pane, std::string text,
                                                               bool force);

// POST /api/chat/stop?pane: 200 is done; otherwise the body's reason, its
// error, or "HTTP <status>".
boost::asio::awaitable<base::Status> post_chat_stop(core::ShareClient client, std::string pane);

struct PromptAnswer {
  std::optional<size_t> option;     // none: a written answer
  std::optional<std::string> text;  // with an option that takes text, or the answer
  friend bool operator==(const PromptAnswer&, const PromptAnswer&) = default;
};
// The body of an answer: {"option": i}, {"option": i, "text": t} or {"text": t}.
records::Json prompt_answer_body(const PromptAnswer& answer);
inline constexpr std::string_view kAlreadyAnswered = "It was already answered at the computer.";
inline constexpr std::string_view kAnsweredElsewhere =
    "It was already answered from another device.";
// POST /api/prompts/<id>/answer: 200 is done; a refusal in words
// (`prompt_refusal_text`), else "HTTP <status>".
boost::asio::awaitable<base::Status> post_prompt_answer(core::ShareClient client,
                                                        std::string prompt_id, PromptAnswer answer);
// A refused answer's words, from its status and body: the question gone or
// answered at the computer is kAlreadyAnswered, answered from another device
// kAnsweredElsewhere; 422 "stale" means the screen shows another question
// now (kOtherQuestion), which it names; another error is its text; none is
// empty.
inline constexpr std::string_view kOtherQuestion = "The screen shows another question now";
std::string prompt_refusal_text(int status, const records::Json& body);

// The words for a failed chat request: 404 and 405 say the machine's qv has
// no chat, 401 signed out, 403 watch only; else the error with its causes.
std::string chat_error_text(const base::Error& error);
// A share's refusal reason in words; an unknown one is "Not sent: <reason>".
std::string send_refusal_text(std::string_view reason);

}  // namespace desktop::chat
