/*
 * Gives blocking callers a WebSocket that runs on its own io thread. Dial starts that thread,
 * waits for the handshake and then leaves a reader coroutine moving incoming messages into a queue
 * until the first failed read marks the socket closed. Next takes from that queue, while Send and
 * Close post coroutines to the socket's executor and wait with a time limit. Destroying the socket
 * stops the loop and joins the thread.
 */
#include "qv/remote/terminal_socket.h"

// GCC 12 mistakes the coroutine frames' own allocator for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace qv::remote {

namespace asio = boost::asio;
using base::net::Message;
using base::net::Outcome;
using base::net::WebSocket;

struct TerminalSocket::State {
  asio::io_context io;
  // Keeps io.run() from returning while nothing is pending, as between the end of the dial and the
  // start of the reader.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread;
  WebSocket ws;
  std::mutex sendMu;  // one write at a time
  // Guards inbox and closed. Where both locks are held, sendMu is taken first; the reader takes mu
  // alone.
  mutable std::mutex mu;
  std::condition_variable cv;
  std::deque<Message> inbox;
  bool closed = false;

  asio::awaitable<void> reader() {
    for (;;) {
      Message m;
      if (co_await ws.read(m) != Outcome::done) break;
      std::lock_guard lock(mu);
      inbox.push_back(std::move(m));
      cv.notify_all();
    }
    std::lock_guard lock(mu);
    closed = true;
    cv.notify_all();
  }

  // Must run off the io thread, since it joins it. After the join no handler can run, so State and
  // whatever handlers refer to may go.
  void stop() {
    ws.abort();
    work.reset();
    io.stop();
    if (thread.joinable()) thread.join();
  }
};

std::unique_ptr<TerminalSocket> TerminalSocket::Dial(WebSocket::DialOptions how, int& status,
                                                     base::Error& error) {
  auto st = std::make_shared<State>();
  st->thread = std::thread([s = st.get()] { s->io.run(); });
  // The dial's own timeout should end first; with 10 s there, this wait gives up after 15 s.
  auto limit = how.timeout + std::chrono::seconds(5);
  std::promise<WebSocket> dialled;
  auto got = dialled.get_future();
  asio::co_spawn(st->io, WebSocket::Dial(st->io.get_executor(), std::move(how)),
                 [&dialled](std::exception_ptr e, WebSocket ws) {
                   if (e)
                     dialled.set_value(WebSocket());
                   else
                     dialled.set_value(std::move(ws));
                 });
  if (got.wait_for(limit) != std::future_status::ready) {
    // The completion handler refers to the local promise, so the thread has to be joined before
    // returning.
    st->stop();
    status = 0;
    error = base::Error("timed out");
    return nullptr;
  }
  st->ws = got.get();
  if (!st->ws.open()) {
    status = std::max(st->ws.status(), 0);
    error = base::Error(st->ws.refused() ? base::ErrorKind::Unreachable : base::ErrorKind::None,
                        st->ws.error());
    st->stop();
    return nullptr;
  }
  status = 101;
  asio::co_spawn(st->ws.executor(), st->reader(), [](std::exception_ptr) {});
  return std::unique_ptr<TerminalSocket>(new TerminalSocket(st));
}

TerminalSocket::~TerminalSocket() {
  st_->stop();
}

bool TerminalSocket::Send(std::string_view data, bool text, std::chrono::milliseconds limit) {
  std::lock_guard lock(st_->sendMu);
  if (closed()) return false;
  auto done = std::make_shared<std::promise<Outcome>>();
  auto outcome = done->get_future();
  // The socket and bytes are passed as parameters, not captures: the coroutine frame keeps
  // parameters, while the lambda object dies with this statement.
  asio::co_spawn(
      st_->ws.executor(),
      [](WebSocket& ws, std::string bytes, bool asText,
         std::chrono::milliseconds lim) -> asio::awaitable<Outcome> {
        co_return co_await ws.write(bytes, asText, lim);
      }(st_->ws, std::string(data), text, limit),
      [done](std::exception_ptr e, Outcome o) { done->set_value(e ? Outcome::failed : o); });
  if (outcome.wait_for(limit + std::chrono::seconds(1)) != std::future_status::ready) {
    st_->ws.abort();
    // Waits for the aborted write to finish before sendMu is released, so the next write cannot
    // overlap it.
    outcome.wait();
    return false;
  }
  return outcome.get() == Outcome::done;
}

std::optional<Message> TerminalSocket::Next(std::chrono::milliseconds limit) {
  std::unique_lock lock(st_->mu);
  st_->cv.wait_for(lock, limit, [&] { return !st_->inbox.empty() || st_->closed; });
  // Messages queued before the close are still handed out. Nothing comes back both on timeout and
  // once closed and drained; closed() tells them apart.
  if (st_->inbox.empty()) return std::nullopt;
  Message m = std::move(st_->inbox.front());
  st_->inbox.pop_front();
  return m;
}

void TerminalSocket::Close(uint16_t code, std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(st_->sendMu);
    if (closed()) return;
    asio::co_spawn(
        st_->ws.executor(),
        [](WebSocket& ws, uint16_t c) -> asio::awaitable<Outcome> {
          co_return co_await ws.close(c);
        }(st_->ws, code),
        [](std::exception_ptr, Outcome) {});
  }
  // sendMu is already released here; the wait ends when the reader sees the connection end, or at
  // the limit.
  std::unique_lock lock(st_->mu);
  st_->cv.wait_for(lock, limit, [&] { return st_->closed; });
}

bool TerminalSocket::closed() const {
  std::lock_guard lock(st_->mu);
  return st_->closed;
}

uint16_t TerminalSocket::close_code() const {
  return st_->ws.close_code();
}

std::string TerminalSocket::close_reason() const {
  return st_->ws.close_reason();
}

std::string TerminalSocket::error() const {
  return st_->ws.error();
}

}  // namespace qv::remote
