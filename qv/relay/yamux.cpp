#include "qv/relay/yamux.h"

// GCC 12 mistakes the coroutine frames' own allocator for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "base/net/lazy_deadline.h"
#include "base/net/websocket.h"

namespace qv::relay::yamux {

namespace asio = boost::asio;
using asio::awaitable;
using std::chrono::steady_clock;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// The most one data frame carries, so that streams take turns on the link.
constexpr size_t kFrameMost = 64 * 1024;
// Frames waiting for the link beyond this hold back the streams' writes.
constexpr size_t kQueueMost = 1024 * 1024;
// What one write to the link gathers of the waiting frames.
constexpr size_t kBatchMost = 256 * 1024;

enum GoAwayCode : uint32_t { normal = 0, protocolError = 1 };

// A wake-up for the coroutines waiting on one condition; they test it again
// when woken (all of them run on the session's one thread).
class Waker {
 public:
  explicit Waker(asio::any_io_executor ex) : t_(ex, steady_clock::time_point::max()) {}
  awaitable<void> wait() { co_await t_.async_wait(use_tuple); }
  void notify() { t_.cancel(); }

 private:
  asio::steady_timer t_;
};

uint32_t be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

class WebSocketLink : public Transport {
 public:
  explicit WebSocketLink(base::net::WebSocket ws) : ws_(std::move(ws)) {}

  awaitable<base::Result<size_t>> read_some(char* data, size_t size) override {
    for (;;) {
      size_t got = 0;
      auto o = co_await ws_.read_some(data, size, got);
      if (o != base::net::Outcome::done) {
        std::string why = ws_.error();
        co_return base::fail(why.empty() ? "the link closed" : why);
      }
      if (got > 0) co_return got;
    }
  }
  awaitable<base::Status> write(std::string_view bytes, std::chrono::milliseconds limit) override {
    auto o = co_await ws_.write(bytes, false, limit);
    if (o != base::net::Outcome::done) {
      std::string why = ws_.error();
      co_return base::fail(why.empty() ? "the link closed" : why);
    }
    co_return base::Status{};
  }
  void close() override { ws_.abort(); }

 private:
  base::net::WebSocket ws_;
};

}  // namespace

std::unique_ptr<Transport> OverWebSocket(base::net::WebSocket ws) {
  return std::make_unique<WebSocketLink>(std::move(ws));
}

std::string header(uint8_t type, uint16_t flags, uint32_t stream, uint32_t length) {
  std::string h(kHeaderSize, '\0');
  h[0] = 0;
  h[1] = static_cast<char>(type);
  h[2] = static_cast<char>(flags >> 8);
  h[3] = static_cast<char>(flags);
  for (int i = 0; i < 4; ++i) {
    h[4 + i] = static_cast<char>(stream >> (24 - 8 * i));
    h[8 + i] = static_cast<char>(length >> (24 - 8 * i));
  }
  return h;
}

struct Stream::State {
  State(std::shared_ptr<Session::Core> core, uint32_t id, asio::any_io_executor ex)
      : s(std::move(core)), id(id), readable(ex), writable(ex) {}
  std::shared_ptr<Session::Core> s;
  uint32_t id;
  std::string buf;  // what came and was not read yet, from `off`
  size_t off = 0;
  uint32_t recvWindow = kInitialWindow;  // what the peer may still send
  uint32_t sendWindow = kInitialWindow;  // what we may still send
  bool established = false, remoteFin = false, localFin = false, reset = false, gone = false;
  Waker readable, writable;
  // The open time-out, then the close time-out.
  std::shared_ptr<asio::steady_timer> timer;

  size_t buffered() const { return buf.size() - off; }
};

struct Session::Core : std::enable_shared_from_this<Session::Core> {
  Core(asio::any_io_executor e, std::unique_ptr<Transport> l, Role r, Settings st)
      : ex(e),
        link(std::move(l)),
        role(r),
        set(st),
        nextId(r == Role::client ? 1 : 2),
        acceptable(e),
        queued(e),
        roomy(e),
        keepAliveTimer(e),
        pongTimer(e),
        in(64 * 1024) {}

  asio::any_io_executor ex;
  std::unique_ptr<Transport> link;
  Role role;
  Settings set;
  uint32_t nextId;
  std::map<uint32_t, std::shared_ptr<Stream::State>> streams;
  std::deque<std::shared_ptr<Stream::State>> backlog;
  Waker acceptable, queued, roomy;
  std::deque<std::string> out;
  size_t outBytes = 0;
  bool started = false, closed = false, linkClosed = false;
  std::string why;
  asio::steady_timer keepAliveTimer, pongTimer;
  uint32_t pingId = 0;
  bool pongSeen = false;
  // The write time-out of the link's writes, kept without a timer
  // operation per message (a keystroke's echo).
  std::shared_ptr<base::net::LazyDeadline> writeLimit;
  // Bytes read from the link and not yet parsed.
  std::vector<char> in;
  size_t inPos = 0, inLen = 0;

  void enqueue(std::string frame) {
    outBytes += frame.size();
    out.push_back(std::move(frame));
    queued.notify();
  }

  // Ends the session. A go-away goes out first when `code` is given and the
  // link still works.
  void end(std::string reason, std::optional<uint32_t> code) {
    if (closed) return;
    closed = true;
    why = std::move(reason);
    if (code && started) {
      enqueue(header(GoAway, 0, 0, *code));
    } else {
      closeLink();
    }
    for (auto& [id, st] : streams) {
      st->gone = true;
      st->readable.notify();
      st->writable.notify();
      if (st->timer) st->timer->cancel();
    }
    streams.clear();
    backlog.clear();
    acceptable.notify();
    roomy.notify();
    queued.notify();
    keepAliveTimer.cancel();
    pongTimer.cancel();
    if (writeLimit) writeLimit->stop();
  }

  void closeLink() {
    if (linkClosed) return;
    linkClosed = true;
    link->close();
  }

  void remove(const std::shared_ptr<Stream::State>& st) {
    if (st->gone) return;
    st->gone = true;
    streams.erase(st->id);
    if (st->timer) st->timer->cancel();
    st->readable.notify();
    st->writable.notify();
  }

  void resetStream(const std::shared_ptr<Stream::State>& st) {
    if (st->gone) return;
    enqueue(header(WindowUpdate, RST, st->id, 0));
    st->reset = true;
    remove(st);
  }

  // Lets the peer send again what the reader has taken, once that is at
  // least half the window.
  void windowUpdate(const std::shared_ptr<Stream::State>& st) {
    if (st->gone || st->remoteFin) return;
    uint32_t most = set.maxStreamWindow;
    uint32_t delta = most - static_cast<uint32_t>(st->buffered()) - st->recvWindow;
    if (delta < most / 2) return;
    st->recvWindow += delta;
    enqueue(header(WindowUpdate, 0, st->id, delta));
  }

  // The delta a SYN or ACK carries beyond the protocol's initial window.
  uint32_t extraWindow() const {
    return set.maxStreamWindow > kInitialWindow ? set.maxStreamWindow - kInitialWindow : 0;
  }

  awaitable<void> writer() {
    auto self = shared_from_this();
    for (;;) {
      while (out.empty() && !closed) co_await queued.wait();
      if (out.empty()) break;
      std::string batch = std::move(out.front());
      out.pop_front();
      while (!out.empty() && batch.size() + out.front().size() <= kBatchMost) {
        batch += out.front();
        out.pop_front();
      }
      outBytes -= batch.size();
      roomy.notify();
      if (linkClosed) break;
      writeLimit->set(set.connectionWriteTimeout);
      auto r = co_await link->write(batch, std::chrono::milliseconds(0));
      writeLimit->clear();
      if (!r) {
        end("write: " + r.error().text(), std::nullopt);
        break;
      }
    }
    closeLink();
  }

  // Exactly `n` bytes from the link into `to` (nothing kept when `to` is null).
  awaitable<base::Status> readExact(char* to, size_t n) {
    std::vector<char> scratch;
    while (n > 0) {
      if (inPos == inLen) {
        inPos = inLen = 0;
        if (to && n >= in.size()) {
          auto got = co_await link->read_some(to, n);
          if (!got) co_return base::fail(got.error());
          to += *got;
          n -= *got;
          continue;
        }
        auto got = co_await link->read_some(in.data(), in.size());
        if (!got) co_return base::fail(got.error());
        inLen = *got;
      }
      size_t take = std::min(n, inLen - inPos);
      if (to) {
        std::memcpy(to, in.data() + inPos, take);
        to += take;
      }
      inPos += take;
      n -= take;
    }
    co_return base::Status{};
  }

  bool peerId(uint32_t id) const {
    // The client opens odd streams, the server even ones.
    return id != 0 && (id % 2 == 1) == (role == Role::server);
  }

  awaitable<void> reader() {
    auto self = shared_from_this();
    unsigned char h[kHeaderSize];
    while (!closed) {
      auto r = co_await readExact(reinterpret_cast<char*>(h), kHeaderSize);
      if (!r) {
        end(r.error().text(), std::nullopt);
        break;
      }
      uint8_t version = h[0], type = h[1];
      uint16_t flags = static_cast<uint16_t>(h[2] << 8 | h[3]);
      uint32_t id = be32(h + 4), length = be32(h + 8);
      if (version != 0) {
        end(fmt::format("protocol error: version {}", version), protocolError);
        break;
      }
      base::Status ok;
      switch (type) {
        case Data:
        case WindowUpdate:
          ok = co_await onStreamFrame(type, flags, id, length);
          break;
        case Ping:
          if (flags & SYN) enqueue(header(Ping, ACK, 0, length));
          if ((flags & ACK) && length == pingId) {
            pongSeen = true;
            pongTimer.cancel();
          }
          break;
        case GoAway:
          end(fmt::format("the other end went away (code {})", length), std::nullopt);
          break;
        default:
          end(fmt::format("protocol error: frame type {}", type), protocolError);
      }
      if (!ok) end(ok.error().text(), std::nullopt);
    }
  }

  awaitable<base::Status> discard(uint8_t type, uint32_t length) {
    if (type != Data || length == 0) co_return base::Status{};
    co_return co_await readExact(nullptr, length);
  }

  awaitable<base::Status> onStreamFrame(uint8_t type, uint16_t flags, uint32_t id,
                                        uint32_t length) {
    if (id == 0) {
      end("protocol error: a stream frame for stream 0", protocolError);
      co_return base::Status{};
    }
    std::shared_ptr<Stream::State> st;
    if (flags & SYN) {
      if (!peerId(id) || streams.contains(id)) {
        end(fmt::format("protocol error: stream {} opened again or by the wrong side", id),
            protocolError);
        co_return base::Status{};
      }
      if (backlog.size() >= set.acceptBacklog) {
        enqueue(header(WindowUpdate, RST, id, 0));
        co_return co_await discard(type, length);
      }
      st = std::make_shared<Stream::State>(shared_from_this(), id, ex);
      st->established = true;
      st->recvWindow = set.maxStreamWindow;
      streams[id] = st;
      backlog.push_back(st);
      acceptable.notify();
      enqueue(header(WindowUpdate, ACK, id, extraWindow()));
    } else {
      auto it = streams.find(id);
      if (it == streams.end()) co_return co_await discard(type, length);
      st = it->second;
    }
    if ((flags & ACK) && !st->established) {
      st->established = true;
      if (st->timer && !st->localFin) st->timer->cancel();
    }
    if (type == WindowUpdate) {
      if (length > 0) {
        st->sendWindow = static_cast<uint32_t>(
            std::min<uint64_t>(uint64_t(st->sendWindow) + length, UINT32_MAX));
        st->writable.notify();
      }
    } else if (length > 0) {
      if (length > st->recvWindow) {
        // More than the window allows: this stream is broken, the others not.
        resetStream(st);
        co_return co_await discard(type, length);
      }
      // The payload comes in apart from the stream's buffer: its reader may
      // take from that buffer while this waits for the link.
      std::string chunk(length, '\0');
      auto r = co_await readExact(chunk.data(), length);
      if (!r) co_return r;
      if (st->off > 0 && st->off >= st->buf.size() / 2) {
        st->buf.erase(0, st->off);
        st->off = 0;
      }
      st->buf += chunk;
      st->recvWindow -= length;
      st->readable.notify();
    }
    if (flags & FIN) {
      st->remoteFin = true;
      st->readable.notify();
      if (st->localFin) remove(st);
    }
    if (flags & RST) {
      st->reset = true;
      remove(st);
    }
    co_return base::Status{};
  }

  awaitable<void> keepAlive() {
    auto self = shared_from_this();
    while (!closed) {
      keepAliveTimer.expires_after(set.keepAliveInterval);
      co_await keepAliveTimer.async_wait(use_tuple);
      if (closed) break;
      pongSeen = false;
      enqueue(header(Ping, SYN, 0, ++pingId));
      pongTimer.expires_after(set.connectionWriteTimeout);
      co_await pongTimer.async_wait(use_tuple);
      if (closed) break;
      if (!pongSeen) {
        end("keep-alive timeout: no answer to a ping", std::nullopt);
        break;
      }
    }
  }

  // Resets the stream unless `done` holds when the time is up; a new timer
  // of the stream, or its end, cancels the wait.
  void resetAfter(const std::shared_ptr<Stream::State>& st, std::chrono::milliseconds after,
                  bool (*done)(const Stream::State&)) {
    if (st->timer) st->timer->cancel();
    auto timer = std::make_shared<asio::steady_timer>(ex, after);
    st->timer = timer;
    asio::co_spawn(
        ex,
        [st, timer, done, self = shared_from_this()]() -> awaitable<void> {
          auto [ec] = co_await timer->async_wait(use_tuple);
          if (!ec && !st->gone && !done(*st)) self->resetStream(st);
        },
        asio::detached);
  }
};

// ---- Stream ------------------------------------------------------------------

Stream::~Stream() {
  if (st_ && !st_->gone && !st_->localFin && !st_->s->closed) close();
}

uint32_t Stream::id() const {
  return st_->id;
}

awaitable<base::Result<size_t>> Stream::read(char* data, size_t size) {
  auto st = st_;
  for (;;) {
    if (st->buffered() > 0) {
      size_t n = std::min(size, st->buffered());
      std::memcpy(data, st->buf.data() + st->off, n);
      st->off += n;
      if (st->off == st->buf.size()) {
        st->buf.clear();
        st->off = 0;
      }
      st->s->windowUpdate(st);
      co_return n;
    }
    if (st->reset) co_return base::fail("stream reset");
    if (st->remoteFin) co_return size_t{0};
    if (st->s->closed) co_return base::fail(st->s->why);
    if (st->gone) co_return base::fail("stream closed");
    co_await st->readable.wait();
  }
}

awaitable<base::Status> Stream::write(std::string_view bytes) {
  auto st = st_;
  auto& s = *st->s;
  size_t done = 0;
  while (done < bytes.size()) {
    if (st->reset) co_return base::fail("stream reset");
    if (s.closed) co_return base::fail(s.why);
    if (st->localFin || st->gone) co_return base::fail("stream closed");
    if (st->sendWindow == 0) {
      co_await st->writable.wait();
      continue;
    }
    if (s.outBytes > kQueueMost) {
      co_await s.roomy.wait();
      continue;
    }
    size_t n = std::min({bytes.size() - done, size_t(st->sendWindow), kFrameMost});
    std::string frame = header(Data, 0, st->id, static_cast<uint32_t>(n));
    frame.append(bytes.substr(done, n));
    s.enqueue(std::move(frame));
    st->sendWindow -= static_cast<uint32_t>(n);
    done += n;
  }
  co_return base::Status{};
}

void Stream::close() {
  auto& st = st_;
  if (st->gone || st->localFin) return;
  st->localFin = true;
  st->s->enqueue(header(WindowUpdate, FIN, st->id, 0));
  if (st->remoteFin) {
    st->s->remove(st);
  } else {
    st->s->resetAfter(st, st->s->set.streamCloseTimeout,
                      [](const Stream::State& x) { return x.remoteFin; });
  }
}

void Stream::reset() {
  st_->s->resetStream(st_);
}

// ---- Session -----------------------------------------------------------------

Session::Session(asio::any_io_executor ex, std::unique_ptr<Transport> link, Role role,
                 Settings settings)
    : core_(std::make_shared<Core>(ex, std::move(link), role, settings)) {}

Session::~Session() {
  close();
}

void Session::start() {
  auto& c = *core_;
  if (c.started || c.closed) return;
  c.started = true;
  c.writeLimit =
      std::make_shared<base::net::LazyDeadline>(c.ex, [w = std::weak_ptr<Session::Core>(core_)] {
        if (auto s = w.lock()) s->end("write: the write took too long", std::nullopt);
      });
  asio::co_spawn(c.ex, c.reader(), asio::detached);
  asio::co_spawn(c.ex, c.writer(), asio::detached);
  if (c.set.keepAlive) asio::co_spawn(c.ex, c.keepAlive(), asio::detached);
}

awaitable<base::Result<std::unique_ptr<Stream>>> Session::accept() {
  auto c = core_;
  while (c->backlog.empty() && !c->closed) co_await c->acceptable.wait();
  if (c->closed) co_return base::fail(c->why);
  auto st = c->backlog.front();
  c->backlog.pop_front();
  co_return std::make_unique<Stream>(st);
}

awaitable<base::Result<std::unique_ptr<Stream>>> Session::open() {
  auto c = core_;
  if (c->closed) co_return base::fail(c->why);
  uint32_t id = c->nextId;
  c->nextId += 2;
  auto st = std::make_shared<Stream::State>(c, id, c->ex);
  st->recvWindow = c->set.maxStreamWindow;
  c->streams[id] = st;
  c->enqueue(header(WindowUpdate, SYN, id, c->extraWindow()));
  // A stream the peer never acknowledges is given up.
  c->resetAfter(st, c->set.streamOpenTimeout, [](const Stream::State& x) { return x.established; });
  co_return std::make_unique<Stream>(st);
}

void Session::close() {
  core_->end("the session was closed", normal);
  if (!core_->started) core_->closeLink();
}

bool Session::closed() const {
  return core_->closed;
}

std::string Session::why() const {
  return core_->why;
}

size_t Session::streams() const {
  return core_->streams.size();
}

size_t Session::backlog() const {
  return core_->backlog.size();
}

}  // namespace qv::relay::yamux
