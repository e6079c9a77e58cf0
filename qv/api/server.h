// The HTTP/1.1 server: an event loop (one thread each, one unless told more) reads requests and
// writes answers, each connection a coroutine on the loop it was given, whose
// one thread runs all of it, so it needs no strand. A request
// whose handler does not block is answered right there; one whose handler
// may block (multiplexer commands, file scans, key-set fetches) runs on a
// bounded pool of workers and comes back to the loop to be written. A live
// stream is a feed the connection writes as it comes, and an upgrade hands
// the connection to its new owner: neither holds a thread. A body its handler
// reads as it comes (an upload) holds a worker of a pool of its own, so that
// slow uploads never take the workers of other routes.
//
// Everything that arrives before the router has looked at a request is
// bounded: header size and time, body size (the route's own limit, and small
// until the headers prove access) and time, idle keep-alive time, the number
// of connections, of streams and of streamed bodies. Connections that have
// not proven access have a smaller budget and a shorter header time of their
// own, so that they can never keep the owner out; each gets a moment to send
// its first request before it can be closed to make room, so that a burst of
// clients that prove access in their first request is served whole.
//
// Every task is the server's: connections, feeds and the tasks of taken-over
// connections are told to end at shutdown and waited for, within its
// deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/wait_clock.h"
#include "qv/api/http.h"

namespace qv::api {

// What the server must know of a request's route before it reads the body.
struct RouteTraits {
  // The most body the route takes; a longer one is refused (413) as soon as
  // it is known to be longer, while it is read.
  size_t body = 64 * 1024;
  // The handler keeps the request open (a live stream).
  bool stream = false;
  // The handler may block (multiplexer commands, file scans, key-set fetches).
  bool blocks = true;
  // The handler reads the body itself as it comes (`Request::body_reader`),
  // up to `body` bytes; a declared length is the handler's to judge. Such a
  // handler runs on a worker of the streamed bodies' own pool.
  bool streamBody = false;
};

struct ServerOptions {
  // The only handler (the router).
  std::shared_ptr<Routes> handler;
  // Where to listen, unless `listen_fd` names an already bound and listening
  // socket, which the server then owns.
  std::string address = "127.0.0.1";
  int port = 0;
  int listen_fd = -1;
  // A second listening socket, already bound, which the server then owns:
  // the one the tunnel's child connects to. What comes in on it is marked
  // `tunneled` and never counts as from this machine.
  int tunnel_fd = -1;

  // Event loops, one thread each (one by default: nothing on a loop
  // blocks); a connection stays on the loop it was given at its accept. The
  // share takes `IOThreadsFor` the cores it may run on.
  int io_threads = 1;
  // Workers for handlers that may block; more wait for one of them.
  size_t max_workers = 64;
  // Open streams (routes marked as streams, fed or taken over); a stream
  // beyond them is answered 503.
  size_t max_streams = 4096;
  // Requests whose handler reads the body as it comes (uploads), each on a
  // worker of their own pool; one beyond them is answered 503 with a
  // Retry-After of `busy_retry`.
  size_t max_body_streams = 16;
  std::chrono::seconds busy_retry{5};
  size_t max_connections = 8192;
  // Connections that have not yet sent headers proving access. Beyond this,
  // the oldest of them that has had `unproven_grace` to send its first
  // request, is not being answered and has no request waiting to be read is
  // closed, as new connections come and as they reach their grace. Beyond
  // `max_unproven_burst` the oldest is closed at once, grace or not.
  size_t max_unproven = 256;
  size_t max_unproven_burst = 1024;
  std::chrono::milliseconds unproven_grace{1000};

  size_t header_limit = 16 * 1024;
  // Body limit while the headers prove nothing yet (or less, when the route
  // takes less).
  size_t open_body_limit = 64 * 1024;
  // What the server must know of a request's route (the router's table),
  // asked once its headers are read, with whether they prove access; absent:
  // `body_limit`, no stream, and the handler's own say on blocking.
  std::function<RouteTraits(const Request&, bool proven)> route;
  size_t body_limit = 64 * 1024;
  // Whether the headers alone prove access (the router's `Auth::Proven`);
  // absent: every request gets the open limit.
  std::function<bool(const Headers&)> proven;

  // Reading a request's headers, including the wait for the next request on
  // a kept-alive connection.
  std::chrono::milliseconds header_timeout{15000};
  // The same (when shorter) on a connection that has not proven access yet.
  std::chrono::milliseconds open_header_timeout{5000};
  // Reading a body: a request whose headers prove nothing gets the shorter
  // of this and the open header time.
  std::chrono::milliseconds body_timeout{60000};
  // A body its handler reads as it comes must also keep a pace: at least
  // `body_min_rate` bytes a second over each `body_rate_window`, so that
  // uploads trickling a byte at a time cannot hold their budget for good.
  size_t body_min_rate = 1024;
  std::chrono::milliseconds body_rate_window{20000};
  // Writing an answer, or one piece of a stream.
  std::chrono::milliseconds write_timeout{30000};
  // What a connection's time limits and the unproven grace above go by.
  const base::WaitClock* clock = &base::RealClock();
};

// The event loops (a thread each) for a process that may run on `cores`
// cores: one per two cores, at most 4. Each loop serves the connections it
// was given whole, so loops add throughput only under many clients and never
// a hand-over to a single one; half the cores stay for the agents, tmux and
// the workers, and past 4 a share's handful of browsers gains nothing.
int IOThreadsFor(int cores);

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens (or takes the given listener) and serves in the background.
  base::Status Start();
  // The port actually listened on (after Start).
  int port() const;
  // Stops accepting, ends every request (their `done` signals fire, feeds
  // end, the tasks of taken-over connections are told to stop), lets answers
  // in flight finish and closes every connection, all within the deadline;
  // waits for nothing beyond it. A handler still at work on a worker past it
  // is waited for by the destructor.
  // A connection accepted and not yet answered (or with a request on its
  // way) gets that answer first.
  void Shutdown(std::chrono::milliseconds deadline);
  // Accepts no more (the listener's descriptor closes here); what was
  // accepted is served on. Connections that come meanwhile wait in the
  // listener's backlog for whoever else holds it (a share taking over).
  void StopAccepting();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace qv::api
