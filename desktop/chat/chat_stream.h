// The chat stream: a websocket to the share's /api/chat/stream for one pane
// (and subagent), read on the network runtime into a bounded queue of
// conversation updates that the view drains on the UI thread.
//
// The queue holds at most 256 updates (the share's own queue holds as
// many): a reader that finds it full closes the socket and ends the stream,
// and the view connects again, starting from a snapshot, so a stalled UI
// never grows memory without end. Dropping the view's end aborts the socket.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/net/websocket.h"
#include "desktop/chat/chat_requests.h"
#include "desktop/core/views/chat.h"

namespace desktop::chat {

inline constexpr size_t kStreamQueueLimit = 256;
inline constexpr size_t kStreamMessageLimit = 16 * 1024 * 1024;

class ChatUpdateQueue {
 public:
  explicit ChatUpdateQueue(size_t limit = kStreamQueueLimit) : limit_(limit) {}

  enum class Push { Ok, Full, Closed };
  // Reader side (any thread).
  Push push(core::ChatUpdate update);
  // The reader has ended: the view sees the end after the last update.
  void finish();
  // Called (from any thread) when the view's end goes.
  void on_receiver_gone(std::function<void()> f);

  // View side. `waker` runs (on the reader's thread) when updates or the end
  // arrive while none are waiting; runs at once when some wait already.
  void set_waker(std::function<void()> waker);
  std::vector<core::ChatUpdate> take();
  bool finished() const;
  // The view lets go: the reader ends at once.
  void close();
  bool closed() const;

 private:
  mutable std::mutex mu_;
  size_t limit_;
  std::deque<core::ChatUpdate> items_;
  bool finished_ = false;
  bool closed_ = false;
  bool woken_ = false;  // a wake is out and not yet answered by take()
  std::function<void()> waker_;
  std::function<void()> gone_;
};

// One message of the socket into the queue: a text frame decoded (one that
// does not read, or names no known event, skipped), anything else ignored.
// False when the reader must end: the view let go, or the queue is full.
bool take_stream_message(const base::net::Message& message, ChatUpdateQueue& queue);

// The stream's address for a client and a target (what the log may show:
// the credential goes in a header).
std::string chat_stream_url(const core::ShareClient& client, const core::ChatTarget& target);

// Connects (15 s at most) and starts the reader; the queue, or why not.
boost::asio::awaitable<base::Result<std::shared_ptr<ChatUpdateQueue>>> open_chat_stream(
    ShareConnector connector, core::ChatTarget target, bool renew,
    size_t queue_limit = kStreamQueueLimit);

}  // namespace desktop::chat
