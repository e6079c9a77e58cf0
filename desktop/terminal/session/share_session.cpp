/*
 * Keeps a pane connected to its share session by running one coroutine per pane on a strand of the
 * network runtime. Each round asks the connector for a client, runs a socket until it ends, and
 * sorts the outcome into over, retry or pane gone. The view steers it solely through the input
 * queue, whose pushes wake the coroutine, and sees progress through the status in the shared
 * record. `attempt` and `refresh` carry over between rounds and decide how long to wait and
 * whether to ask for a new key.
 */
#include "desktop/terminal/session/share_session.h"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "desktop/core/local/home.h"
#include "desktop/core/net/net_runtime.h"
#include "desktop/core/net/spawn.h"
#include "desktop/terminal/session/ttyd.h"
#include "desktop/terminal/session/wakeup.h"
#include "desktop/terminal/vt/processor.h"

namespace desktop::terminal {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Sorts a close code into final or retryable. For 4003, 1000 and 4001 the peer's reason wins over
// the built-in text; for 4004 the reason is dropped, as that status carries no message. Any other
// code is Unexpected, which the loop counts as a failure and retries: 1012 with "restarting" reads
// "closed (1012: restarting)".
CloseVerdict close_reason_text(uint16_t code, std::string_view reason) {
  using K = CloseVerdict::Kind;
  if (code == 4003)
    return {K::Over,
            reason.empty() ? "the machine was signed out of the account" : std::string(reason)};
  if (code == 1000 || code == 4001)
    return {K::Over, reason.empty() ? "the session ended" : std::string(reason)};
  if (code == 4004) return {K::NoPty, {}};
  if (reason.empty()) return {K::Unexpected, fmt::format("closed ({}{}{})", code, "", "")};
  return {K::Unexpected, fmt::format("closed ({}{}{})", code, ": ", reason)};
}

Connector local_machine_connector() {
  // The refresh flag is ignored: the record is read inside the call, so a restarted share's new
  // port or token is picked up on the next attempt anyway.
  return [](bool) -> asio::awaitable<base::Result<core::ShareClient>> {
    auto record = core::read_agent_record();
    if (!record) co_return std::unexpected(base::Error("qv is not running on this machine"));
    co_return core::loopback_client(*record);
  };
}

// Doubles from 400 ms up to a ceiling: attempt 5 gives 400 x 16 = 6400, attempt 6 gives 400 x 32 =
// 12800, cut to 8000. Capping the shift at 5 keeps the multiplication from overflowing for large
// attempts, and 0 is treated like 1.
milliseconds retry_delay(uint32_t attempt) {
  uint32_t shift = std::min<uint32_t>(attempt == 0 ? 0 : attempt - 1, 5);
  return std::min(milliseconds(400 * (1 << shift)), milliseconds(8000));
}

namespace {

// Fractions of a millisecond are cut off, so a small scale can turn a short wait into 0.
milliseconds scaled(milliseconds d, double scale) {
  return milliseconds(int64_t(double(d.count()) * scale));
}

enum class UserChoice { Restart, Close };

// Waits for Restart or Close; Bytes and Resize are dropped.
asio::awaitable<UserChoice> wait_for_user(SessionShared& shared, Wakeup& wake) {
  for (;;) {
    // The queue is emptied before each wait, so a Restart or Close pushed earlier is acted on
    // without needing another wake.
    while (auto item = shared.input().try_pop()) {
      if (std::holds_alternative<input::Restart>(*item)) co_return UserChoice::Restart;
      if (std::holds_alternative<input::Close>(*item)) co_return UserChoice::Close;
    }
    auto w = wake.wait(std::nullopt);
    co_await std::move(w);
  }
}

// Takes its arguments by value because it runs detached: the caller returns at once, and the
// coroutine must own the terminal, the record and the connector for as long as it lasts.
asio::awaitable<void> run_share_session(std::string client_id, Connector connector,
                                        std::shared_ptr<SharedTerm> term,
                                        std::shared_ptr<SessionShared> shared,
                                        ShareLoopOptions options) {
  auto ex = co_await asio::this_coro::executor;
  Wakeup wake(ex);
  shared->input().set_waker(wake.waker());
  // Marks the queue as having no consumer on every way out, exceptions included, so later pushes
  // report false. Being declared after `wake`, it runs before that is destroyed.
  struct Gone {
    SessionShared& s;
    ~Gone() { s.input().consumer_gone(); }
  } gone{*shared};

  SocketTimings timings;
  const double k = options.time_scale;
  timings.token = scaled(timings.token, k);
  timings.connect = scaled(timings.connect, k);
  timings.send = scaled(timings.send, k);
  timings.close = scaled(timings.close, k);
  timings.keepalive = scaled(timings.keepalive, k);
  timings.silence = scaled(timings.silence, k);

  Processor processor;  // one for every connection of this session
  uint32_t attempt = 0;
  // Set after a refused key or after giving up. It is cleared once the connector has delivered a
  // client, so a connector failure in between does not lose the request.
  bool refresh = false;
  std::optional<TimePoint> connected_at;

  for (;;) {
    // Connect.
    set_session_status(*shared, SessionStatus::connecting());
    auto ask = connector(refresh);
    base::Result<core::ShareClient> client = co_await std::move(ask);
    std::string message;
    if (!client) {
      message = client.error().text();
    } else {
      refresh = false;
      // Without this, the time of an earlier connection would make a quick failure look like a
      // long-lived connection and reset the count each round.
      connected_at.reset();
      auto op = run_terminal_socket(*client, shared->share_session(), client_id, term, shared, wake,
                                    processor, connected_at, timings);
      SocketOutcome out = co_await std::move(op);
      // A connection that lived long starts the count afresh.
      if (connected_at && Clock::now() - *connected_at > scaled(milliseconds(10000), k))
        attempt = 0;
      bool ended = false;
      switch (out.kind) {
        case SocketOutcome::Kind::HttpStatus:
          if (out.status == 401 || out.status == 403) {
            refresh = true;
            message = fmt::format("the machine refused this app's key (HTTP {})", out.status);
          } else {
            message = fmt::format("qv answered HTTP {}", out.status);
          }
          break;
        case SocketOutcome::Kind::Unreachable:
          message = "could not reach the machine: " + out.message;
          break;
        case SocketOutcome::Kind::Closed: {
          CloseVerdict v = close_reason_text(out.code, out.reason);
          if (v.kind == CloseVerdict::Kind::Over) {
            set_session_status(*shared, SessionStatus::ended(v.message));
            ended = true;
          } else if (v.kind == CloseVerdict::Kind::NoPty) {
            set_session_status(*shared, SessionStatus::no_free_pty());
            ended = true;
          } else {
            message = v.message;
          }
          break;
        }
        case SocketOutcome::Kind::Dropped:
          message = "the connection dropped";
          break;
        // The pane is gone, so the task ends without touching the status.
        case SocketOutcome::Kind::InputClosed:
          co_return;
      }
      // A final close is not a failure: nothing is counted and no retry is scheduled. Restart goes
      // straight back to connecting with the same key request as before.
      if (ended) {
        auto w = wait_for_user(*shared, wake);
        if (co_await std::move(w) == UserChoice::Close) co_return;
        attempt = 0;
        continue;
      }
    }

    // Count the failure.
    ++attempt;
    // Failures 1 to 8 each earn a retry; the ninth gives up. A Restart from here also asks for a
    // refreshed key, whatever the last failure was.
    if (attempt > 8) {
      set_session_status(*shared, SessionStatus::failed(message));
      auto w = wait_for_user(*shared, wake);
      if (co_await std::move(w) == UserChoice::Close) co_return;
      attempt = 0;
      refresh = true;
      continue;
    }
    set_session_status(*shared, SessionStatus::retrying(message, attempt));
    // The deadline is fixed once, so typing during the wait wakes the loop but does not prolong
    // it.
    TimePoint until = Clock::now() + scaled(retry_delay(attempt), k);
    bool restart = false;
    while (!restart) {
      // Bytes and Resize taken here are discarded. Restart cuts the wait short, and Close ends the
      // task in the middle of it.
      while (auto item = shared->input().try_pop()) {
        if (std::holds_alternative<input::Restart>(*item)) {
          restart = true;
          break;
        }
        if (std::holds_alternative<input::Close>(*item)) co_return;
      }
      if (restart || Clock::now() >= until) break;
      auto w = wake.wait(until);
      co_await std::move(w);
    }
    // The user's Restart starts a fresh series, so the next failure is shown as attempt 1 with the
    // shortest wait.
    if (restart) attempt = 0;
  }
}

}  // namespace

void start_share_session(std::string session, std::string client_id, Connector connector,
                         std::shared_ptr<SharedTerm> term, std::shared_ptr<SessionShared> shared,
                         ShareLoopOptions options) {
  // Stored before the task is spawned, since the task reads the name from the record when it
  // connects.
  shared->set_share_session(std::move(session));
  auto strand = asio::make_strand(core::net_runtime().executor());
  asio::co_spawn(strand,
                 run_share_session(std::move(client_id), std::move(connector), std::move(term),
                                   std::move(shared), options),
                 [](std::exception_ptr fault) {
                   // Nobody awaits the detached task, so an exception that escapes it would
                   // surface nowhere else. The pointer is null after a normal end.
                   if (fault) core::detail::report_task_fault(fault);
                 });
}

}  // namespace desktop::terminal
