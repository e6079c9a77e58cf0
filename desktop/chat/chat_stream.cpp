/*
 * Carries conversation updates from a websocket reader to one view through a queue guarded by a
 * mutex. open_chat_stream dials the socket, ties the closing of the queue to the abort of the
 * socket and spawns pump_chat_stream, which feeds in frames until it must stop. The view sets a
 * waker, answers a wake with take() and then asks finished(). At most one wake is out between two
 * calls of take(), and the callbacks run outside the lock, so they may call back into the queue.
 */
#include "desktop/chat/chat_stream.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "desktop/core/share/share_socket.h"
#include "desktop/records/replies.h"

namespace desktop::chat {

ChatUpdateQueue::Push ChatUpdateQueue::push(core::ChatUpdate update) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    if (closed_) return Push::Closed;
    // A full queue refuses the new update and keeps the waiting ones: with a limit of 256, the
    // 257th push without a take() returns Full.
    if (items_.size() >= limit_) return Push::Full;
    items_.push_back(std::move(update));
    if (!woken_ && waker_) {
      woken_ = true;
      wake = waker_;
    }
  }
  // Runs after mu_ is released: a waker that called take() under the lock would deadlock, as the
  // mutex is not recursive.
  if (wake) wake();
  return Push::Ok;
}

void ChatUpdateQueue::finish() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    finished_ = true;
    if (!woken_ && waker_) {
      woken_ = true;
      wake = waker_;
    }
  }
  if (wake) wake();
}

void ChatUpdateQueue::on_receiver_gone(std::function<void()> f) {
  bool now = false;
  {
    std::lock_guard lock(mu_);
    // close() may have come first. It will not run gone_ again, so f is called from here instead
    // of being stored.
    if (closed_)
      now = true;
    else
      gone_ = f;
  }
  if (now) f();
}

void ChatUpdateQueue::set_waker(std::function<void()> waker) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    waker_ = std::move(waker);
    if ((finished_ || !items_.empty()) && !woken_) {
      woken_ = true;
      wake = waker_;
    }
  }
  if (wake) wake();
}

std::vector<core::ChatUpdate> ChatUpdateQueue::take() {
  std::lock_guard lock(mu_);
  // Reset under the same lock that empties items_: a push after this finds woken_ false and wakes
  // the view again, so no update waits without a wake.
  woken_ = false;
  std::vector<core::ChatUpdate> out;
  out.reserve(items_.size());
  for (auto& u : items_) out.push_back(std::move(u));
  items_.clear();
  return out;
}

bool ChatUpdateQueue::finished() const {
  std::lock_guard lock(mu_);
  return finished_ && items_.empty();
}

void ChatUpdateQueue::close() {
  std::function<void()> gone;
  {
    std::lock_guard lock(mu_);
    // A second close ends here, so gone_ runs at most once.
    if (closed_) return;
    closed_ = true;
    items_.clear();
    waker_ = nullptr;
    gone = std::move(gone_);
  }
  if (gone) gone();
}

bool ChatUpdateQueue::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

bool take_stream_message(const base::net::Message& message, ChatUpdateQueue& queue) {
  if (queue.closed()) return false;
  if (!message.text) return true;
  auto frame = records::parse_chat_stream_frame(message.data);
  if (!frame) return true;
  auto update = core::decode_chat_stream_event(frame->event, frame->data);
  if (!update) return true;
  return queue.push(std::move(*update)) == ChatUpdateQueue::Push::Ok;
}

namespace {

core::FormPairs stream_query(const core::ChatTarget& target) {
  core::FormPairs q = core::chat_query_pairs(target);
  q.emplace_back("tail", std::to_string(kPageTail));
  return q;
}

// Reads frames into the queue until the socket ends, the view lets go or
// the queue is full; then closes the socket and ends the queue.
boost::asio::awaitable<void> pump_chat_stream(std::shared_ptr<base::net::WebSocket> ws,
                                              std::shared_ptr<ChatUpdateQueue> queue) {
  while (true) {
    base::net::Message message;
    auto op = ws->read(message);
    base::net::Outcome got = co_await std::move(op);
    if (got != base::net::Outcome::done) break;
    if (!take_stream_message(message, *queue)) break;
  }
  auto close = ws->close(1000);
  co_await std::move(close);
  ws->abort();
  // The end is reported last, so the view does not dial again while this socket is still open.
  queue->finish();
}

}  // namespace

std::string chat_stream_url(const core::ShareClient& client, const core::ChatTarget& target) {
  return core::share_socket_url(client, "/api/chat/stream", stream_query(target));
}

boost::asio::awaitable<base::Result<std::shared_ptr<ChatUpdateQueue>>> open_chat_stream(
    ShareConnector connector, core::ChatTarget target, bool renew, size_t queue_limit) {
  auto connect = connector(renew);
  base::Result<core::ShareClient> client = co_await std::move(connect);
  if (!client) co_return std::unexpected(client.error());
  core::ShareSocketOptions options;
  options.read_limit = kStreamMessageLimit;
  auto dial = core::dial_share_socket(*client, "/api/chat/stream", stream_query(target), options);
  base::Result<base::net::WebSocket> ws = co_await std::move(dial);
  if (!ws) co_return std::unexpected(ws.error());
  auto socket = std::make_shared<base::net::WebSocket>(std::move(*ws));
  auto queue = std::make_shared<ChatUpdateQueue>(queue_limit);
  // Weak, because the reader owns the socket: once it has ended, a late close() finds nothing to
  // abort.
  std::weak_ptr<base::net::WebSocket> weak = socket;
  queue->on_receiver_gone([weak] {
    if (auto s = weak.lock()) s->abort();
  });
  socket->set_timeouts(std::chrono::seconds(2));
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::co_spawn(ex, pump_chat_stream(socket, queue), boost::asio::detached);
  co_return queue;
}

}  // namespace desktop::chat
