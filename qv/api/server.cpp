#include "qv/api/server.h"

// GCC 12 mistakes the coroutine frames' own allocator for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fmt/format.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <iterator>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "base/free_memory.h"
#include "base/net/lazy_deadline.h"
#include "base/net/socket_impl.h"
#include "base/record.h"
#include "base/spawn.h"
#include "base/wire/error.h"
#include "qv/api/connection.h"
#include "qv/api/head_trim.h"
#include "qv/api/on_worker.h"

namespace qv::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using namespace std::chrono_literals;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// What a connection's buffer holds from the start, and at most what is
// made room for ahead of a body of a known length: a read takes no more,
// and the buffer stays with the connection.
constexpr size_t kReadRoom = 4096;
constexpr size_t kBodyRoom = 64 * 1024;
// A body at least this large (some 20,000 values and more) has the freed
// heap handed back once its request is done; a hand-back costs microseconds.
constexpr size_t kGiveBackAfter = 64 * 1024;
// The header fields an answer usually has, made room for at once.
constexpr size_t kAnswerFields = 8;

// Workers for handlers that may block: a pool that grows while every worker
// is busy, up to a cap (beyond it the work waits); idle workers leave after
// 30 s. The pool owns its threads: one that has left is joined by the next
// post, the rest by `join`.
class WorkerPool {
 public:
  explicit WorkerPool(size_t max) : st_(std::make_shared<State>()) { st_->max = max; }
  ~WorkerPool() {
    stop();
    join();
  }

  void post(std::move_only_function<void()> f) {
    std::vector<std::thread> left;
    bool started = false;
    {
      std::lock_guard lock(st_->mu);
      left = take_left();
      st_->q.push_back(std::move(f));
      if (st_->q.size() > st_->idle && st_->threads < st_->max) {
        st_->threads++;
        std::thread t(loop, st_);
        st_->workers.emplace(t.get_id(), std::move(t));
        started = true;
      }
    }
    // Woken outside the lock, so the worker does not wake only to wait for it.
    if (!started) st_->cv.notify_one();
    // Joined on every way out: a thread left joinable would end the process.
    for (auto& t : left) t.join();
  }

  void stop() {
    std::lock_guard lock(st_->mu);
    st_->stopping = true;
    st_->cv.notify_all();
  }

  // Waits for every worker to end (after stop: once its handler returns).
  void join() {
    std::map<std::thread::id, std::thread> all;
    {
      std::lock_guard lock(st_->mu);
      all.swap(st_->workers);
      st_->left.clear();
    }
    for (auto& [id, t] : all) t.join();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::move_only_function<void()>> q;
    size_t threads = 0, idle = 0, max = 1;
    bool stopping = false;
    std::map<std::thread::id, std::thread> workers;
    std::vector<std::thread::id> left;  // workers that have returned
  };

  // Under the lock: the threads of workers that have returned.
  std::vector<std::thread> take_left() {
    std::vector<std::thread> out;
    for (auto id : st_->left) {
      if (auto it = st_->workers.find(id); it != st_->workers.end()) {
        out.push_back(std::move(it->second));
        st_->workers.erase(it);
      }
    }
    st_->left.clear();
    return out;
  }

  static void loop(std::shared_ptr<State> st) {
    std::unique_lock lock(st->mu);
    for (;;) {
      st->idle++;
      bool woke = st->cv.wait_for(lock, 30s, [&] { return !st->q.empty() || st->stopping; });
      st->idle--;
      if (st->q.empty()) {
        if (!woke || st->stopping) {
          st->threads--;
          st->left.push_back(std::this_thread::get_id());
          return;
        }
        continue;
      }
      auto f = std::move(st->q.front());
      st->q.pop_front();
      lock.unlock();
      f();
      f = nullptr;
      lock.lock();
    }
  }

  std::shared_ptr<State> st_;
};

bool unsafe_header_text(std::string_view s) {
  // Eight bytes at a time while none is below 14, as CR, LF and NUL are:
  // answers build their heads from the handlers' values on every request.
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t x;
    std::memcpy(&x, s.data() + i, 8);
    if (((x - 0x0E0E0E0E0E0E0E0EULL) & ~x & 0x8080808080808080ULL) != 0) break;
  }
  return std::any_of(s.begin() + static_cast<ptrdiff_t>(i), s.end(),
                     [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::string_view reason(int status) {
  auto r = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
  return r.empty() ? std::string_view("Status") : std::string_view(r.data(), r.size());
}

// The head of an answer.
std::string head(int status, const Headers& headers, bool close) {
  using namespace std::string_view_literals;
  const std::string_view why = reason(status);
  const auto& fields = headers.all();
  // A field with CR, LF or NUL in it, or no name, is left out.
  auto fit = [](const auto& f) {
    return !f.first.empty() && !unsafe_header_text(f.first) && !unsafe_header_text(f.second);
  };
  // The status line's and the close field's bytes, with room to spare.
  size_t size = why.size() + 64;
  for (const auto& f : fields) size += f.first.size() + f.second.size() + 4;
  std::string out;
  // Written in place: the head is built for every answer.
  out.resize_and_overwrite(size, [&](char* p, size_t) {
    char* at = p;
    auto put = [&at](std::string_view s) {
      std::memcpy(at, s.data(), s.size());
      at += s.size();
    };
    put("HTTP/1.1 "sv);
    at = std::to_chars(at, p + size, status).ptr;
    *at++ = ' ';
    put(why);
    put("\r\n"sv);
    for (const auto& f : fields) {
      if (!fit(f)) continue;
      put(f.first);
      put(": "sv);
      put(f.second);
      put("\r\n"sv);
    }
    if (close) put("connection: close\r\n"sv);
    put("\r\n"sv);
    return static_cast<size_t>(at - p);
  });
  return out;
}

// `extra`: more header lines, each ending in CRLF.
std::string simple_answer(int status, std::string_view body,
                          std::string_view type = "text/plain;charset=utf-8",
                          std::string_view extra = {}) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\ncontent-type: {}\r\ncontent-length: {}\r\n{}"
      "connection: close\r\n\r\n{}",
      status, reason(status), type, body.size(), extra, body);
}

// A refusal in the form of the routes' own failures: {"error": message}.
std::string json_answer(int status, std::string_view message, std::string_view extra = {}) {
  return simple_answer(status,
                       EncodeJSON(base::records::write<nlohmann::json>(
                           base::wire::ErrorAnswer{std::string(message)})) +
                           "\n",
                       "application/json;charset=utf-8", extra);
}

std::string host_of(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
  return a.to_string();
}

bool loopback(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).is_loopback();
  return a.is_loopback();
}

// Splits the request target into path and query; false when it is neither
// origin-form nor absolute-form, or its path cannot be decoded.
bool split_target(std::string_view target, Request& r) {
  if (target.starts_with("http://") || target.starts_with("https://")) {
    size_t slash = target.find('/', target.find("://") + 3);
    size_t q = target.find('?', target.find("://") + 3);
    if (slash == std::string_view::npos || (q != std::string_view::npos && q < slash)) {
      target = q == std::string_view::npos ? std::string_view("/") : target.substr(q);
      if (target.starts_with("?")) {
        r.escaped_path = "/";
        r.raw_query = std::string(target.substr(1));
      } else {
        r.escaped_path = "/";
      }
    } else {
      target = target.substr(slash);
    }
  }
  if (r.escaped_path.empty()) {
    if (!target.starts_with("/")) return false;
    size_t q = target.find('?');
    r.escaped_path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) r.raw_query = std::string(target.substr(q + 1));
  }
  if (size_t hash = r.raw_query.find('#'); hash != std::string::npos) r.raw_query.resize(hash);
  // A path that cannot be decoded is kept as sent: it then matches no route
  // and no file, and a session name in it reads as none.
  auto decoded = PathUnescape(r.escaped_path);
  r.path = decoded ? std::move(*decoded) : r.escaped_path;
  if (r.path.find('\0') != std::string::npos) return false;
  r.query = Query::Parse(r.raw_query);
  return true;
}

// What http::async_read_header (`header`) and http::async_read do, with
// their errors, but without their layers of composed operations: what the
// buffer holds goes to the parser first, and the socket is read only when
// the parser needs more.
template <class Parser>
awaitable<beast::error_code> read_request(tcp::socket& socket, beast::flat_buffer& buffer,
                                          Parser& parser, bool header) {
  auto done = [&] { return header ? parser.is_header_done() : parser.is_done(); };
  // The head's cookies that are not ours go as they come (head_trim.h),
  // before the parser sees them: `trimmed` bytes at the buffer's start have
  // passed the trim.
  HeadTrim trim;
  size_t trimmed = 0;
  while (!done()) {
    if (header && !trim.ended() && buffer.size() > trimmed) {
      const std::string_view held(static_cast<const char*>(buffer.data().data()), buffer.size());
      std::string kept;
      trim.feed(held.substr(trimmed), kept);
      if (kept != held.substr(trimmed)) {
        kept.insert(0, held.substr(0, trimmed));
        buffer.consume(buffer.size());
        asio::buffer_copy(buffer.prepare(kept.size()), asio::buffer(kept));
        buffer.commit(kept.size());
        trimmed = kept.size();
      } else {
        trimmed = held.size();
      }
    }
    if (buffer.size() > 0) {
      beast::error_code ec;
      // The parser takes the request line before the rest has come.
      const size_t taken = parser.put(buffer.data(), ec);
      buffer.consume(taken);
      trimmed -= std::min(taken, trimmed);
      if (ec != http::error::need_more) {
        if (ec) co_return ec;
        continue;
      }
    }
    const size_t size = beast::read_size(buffer, 65536);
    if (size == 0) co_return http::error::buffer_overflow;
    auto [ec, n] = co_await socket.async_read_some(buffer.prepare(size), tuple_awaitable);
    buffer.commit(n);
    if (ec == asio::error::eof) {
      if (!parser.got_some()) co_return http::error::end_of_stream;
      beast::error_code end;
      parser.put_eof(end);
      co_return end;
    }
    if (ec) co_return ec;
  }
  co_return beast::error_code{};
}

}  // namespace

// The tasks of taken-over connections: each holds its hold while it runs; a
// shutdown tells every one to stop and waits until the holds are gone.
class Tasks : public std::enable_shared_from_this<Tasks> {
 public:
  std::shared_ptr<void> Add(std::function<void()> stop, std::shared_ptr<void> counted) {
    bool stopping;
    uint64_t id;
    {
      std::lock_guard lock(mu_);
      stopping = stopping_;
      id = next_++;
      stops_[id] = stop;
    }
    if (stopping && stop) stop();
    auto self = shared_from_this();
    return std::shared_ptr<void>(new char(0), [self, id, counted](char* p) {
      delete p;
      self->remove(id);
    });
  }

  void StopAll() {
    std::vector<std::function<void()>> stops;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      for (auto& [id, f] : stops_)
        if (f) stops.push_back(f);
    }
    for (auto& f : stops) f();
  }

  bool WaitEmpty(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, until, [&] { return stops_.empty(); });
  }

 private:
  void remove(uint64_t id) {
    {
      std::lock_guard lock(mu_);
      stops_.erase(id);
    }
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint64_t, std::function<void()>> stops_;
  uint64_t next_ = 0;
  bool stopping_ = false;
};

Connection::Connection(base::net::TcpSocket s, std::string t, base::net::Fields h,
                       std::shared_ptr<Tasks> tasks, std::shared_ptr<void> counted)
    : socket(std::move(s)),
      target(std::move(t)),
      headers(std::move(h)),
      tasks_(std::move(tasks)),
      counted_(std::move(counted)) {}

Connection::~Connection() = default;

std::shared_ptr<void> Connection::Track(std::function<void()> stop) {
  if (!tasks_) return std::make_shared<char>(0);
  return tasks_->Add(std::move(stop), counted_);
}

namespace {

// What of an answer (its head, then its body's pieces) the socket takes at
// once, without waiting: most answers go out whole here, in one call, with
// no timer armed and no trip through the loop; the rest (or an error, which
// the timed write then reports) is written as usual.
size_t send_now(tcp::socket& socket, const std::vector<std::string_view>& parts) {
  size_t total = 0;
  for (std::string_view p : parts) total += p.size();
  size_t sent = 0, first = 0, into = 0;  // the part `sent` falls in, and where
  std::vector<iovec> iov;
  while (sent < total) {
    iov.clear();
    for (size_t i = first; i < parts.size() && iov.size() < IOV_MAX; ++i) {
      std::string_view p = i == first ? parts[i].substr(into) : parts[i];
      if (!p.empty()) iov.push_back({const_cast<char*>(p.data()), p.size()});
    }
    msghdr m{};
    m.msg_iov = iov.data();
    m.msg_iovlen = iov.size();
    ssize_t got = ::sendmsg(socket.native_handle(), &m, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (got > 0) {
      sent += static_cast<size_t>(got);
      for (size_t left = static_cast<size_t>(got); left > 0;) {
        const size_t here = std::min(left, parts[first].size() - into);
        left -= here;
        into += here;
        if (into == parts[first].size()) {
          ++first;
          into = 0;
        }
      }
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return sent;
}

// The parts from byte `sent` on, for the timed write of what send_now left.
std::vector<asio::const_buffer> parts_after(const std::vector<std::string_view>& parts,
                                            size_t sent) {
  std::vector<asio::const_buffer> out;
  for (std::string_view p : parts) {
    if (sent >= p.size()) {
      sent -= p.size();
      continue;
    }
    out.push_back(asio::buffer(p.data() + sent, p.size() - sent));
    sent = 0;
  }
  return out;
}

// Wakes a connection's task that waits for its feed: from any thread, and
// never lost, since the task looks at `woken` before it waits and the
// cancel runs on its strand after the wait has begun.
struct Wake {
  explicit Wake(const asio::any_io_executor& ex) : timer(ex) {}

  static void poke(const std::shared_ptr<Wake>& w) {
    w->woken = true;
    asio::post(w->timer.get_executor(), [w] { w->timer.cancel(); });
  }

  awaitable<void> until(std::chrono::steady_clock::time_point due) {
    timer.expires_at(due);
    co_await timer.async_wait(tuple_awaitable);
  }

  asio::steady_timer timer;
  std::atomic<bool> woken{false};
};

// Reads from a connection while its feed runs, to learn at once that the
// client went away. A byte that comes instead (the next request) is kept
// for the connection.
class ClientWatch {
 public:
  static std::shared_ptr<ClientWatch> Start(tcp::socket& socket, std::shared_ptr<Wake> wake) {
    auto w = std::make_shared<ClientWatch>(socket.get_executor());
    socket.async_read_some(asio::buffer(&w->byte_, 1),
                           [w, wake = std::move(wake)](beast::error_code ec, size_t n) {
                             w->pending_ = false;
                             w->got_ = n;
                             if (ec && ec != asio::error::operation_aborted) w->gone_ = true;
                             wake->timer.cancel();
                             w->ended_.cancel();
                           });
    return w;
  }

  explicit ClientWatch(const asio::any_io_executor& ex)
      : ended_(ex, asio::steady_timer::time_point::max()) {}

  bool gone() const { return gone_; }

  // On the connection's strand: stops reading and keeps what was read.
  awaitable<void> End(tcp::socket& socket, beast::flat_buffer& buffer) {
    if (pending_) {
      beast::error_code ignored;
      socket.cancel(ignored);
      co_await ended_.async_wait(tuple_awaitable);
    }
    if (got_ > 0) {
      auto room = buffer.prepare(1);
      *static_cast<char*>(room.data()) = byte_;
      buffer.commit(1);
    }
  }

 private:
  char byte_ = 0;
  size_t got_ = 0;
  bool pending_ = true;
  bool gone_ = false;
  asio::steady_timer ended_;
};

// The answer of one request: kept whole until the handler returns; or a
// feed; or the connection, taken over.
class ConnWriter : public ResponseWriter, public WorkerHandoff {
 public:
  ConnWriter(bool head_only, std::function<ConnectionPtr()> take)
      : head_only_(head_only), take_(std::move(take)) {
    headers_.reserve(kAnswerFields);
  }

  Headers& header() override { return headers_; }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = (status >= 100 && status <= 999) ? status : 500;
  }
  bool Write(std::string_view bytes) override {
    if (status_ == 0) status_ = 200;
    body_.append(bytes);
    return true;
  }
  bool WriteShared(Body::Piece piece) override {
    if (status_ == 0) status_ = 200;
    body_.append(std::move(piece));
    return true;
  }
  bool wrote_header() const override { return status_ != 0; }

  bool CanStream() const override { return true; }
  bool Stream(std::unique_ptr<Feed> feed) override {
    if (taken_ || feed_ || !feed) return false;
    if (status_ == 0) status_ = 200;
    feed_ = std::move(feed);
    return true;
  }

  ConnectionPtr TakeOver() override {
    if (taken_ || feed_) return nullptr;
    taken_ = true;
    return take_();
  }

  void OnWorker(std::function<void(ResponseWriter&)> rest) override {
    if (on_worker_ || rest_) {
      rest(*this);
      return;
    }
    rest_ = std::move(rest);
  }
  // The handler runs on a worker: what it hands on runs there at once.
  void running_on_worker() { on_worker_ = true; }
  std::function<void(ResponseWriter&)> take_rest() { return std::exchange(rest_, {}); }

  bool taken() const { return taken_; }
  bool fed() const { return feed_ != nullptr; }
  std::unique_ptr<Feed> take_feed() { return std::move(feed_); }

  // A fed answer of a length given beforehand goes out as it is, not chunked.
  bool sized() const { return headers_.has("content-length"); }

  // The head of a fed answer; its body follows in chunks, or as it is.
  std::string stream_head() {
    if (!sized()) {
      headers_.remove("content-length");
      headers_.set("transfer-encoding", "chunked");
    }
    return head(status_, headers_, false);
  }

  // The whole answer's head; its body (`body_out`) follows.
  std::string finish(bool close) {
    if (status_ == 0) status_ = 200;
    const bool bodyless = status_ < 200 || status_ == 204 || status_ == 304;
    headers_.remove("transfer-encoding");
    headers_.remove("content-length");
    if (bodyless) {
      body_.clear();
    } else {
      if (!headers_.has("content-type") && !body_.empty())
        headers_.set("content-type", DetectContentType(body_.front(512)));
      headers_.set("content-length", std::to_string(body_.size()));
    }
    return head(status_, headers_, close);
  }
  // The body's pieces as they go out (none for HEAD).
  std::vector<std::string_view> body_out() const {
    return head_only_ ? std::vector<std::string_view>() : body_.views();
  }

 private:
  bool head_only_;
  std::function<ConnectionPtr()> take_;
  Headers headers_;
  int status_ = 0;
  Body body_;
  std::unique_ptr<Feed> feed_;
  bool taken_ = false;
  bool on_worker_ = false;
  std::function<void(ResponseWriter&)> rest_;
};

// Runs f on a worker and resumes the coroutine when it has returned.
// `active` counts handlers under way.
template <class F>
awaitable<void> on_worker(WorkerPool& pool, std::atomic<int>& active, F& f) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [&pool, &active, &f](auto handler) {
        auto ex = asio::get_associated_executor(handler);
        active++;
        pool.post([&f, &active, handler = std::move(handler), ex]() mutable {
          f();
          asio::post(ex, std::move(handler));
          active--;
        });
      },
      asio::use_awaitable);
}

// A body parsed as it comes: each piece the parser takes is kept here until
// the handler reads it, never more than one read's worth.
struct PieceBody {
  using value_type = std::string;
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& b) : body_(b) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      size_t n = 0;
      for (auto b : beast::buffers_range_ref(buffers)) {
        body_.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      ec = {};
      return n;
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

// The body of a streamed route, read by its handler on a worker while the
// connection's coroutine waits for the handler: the socket and the buffer
// are the handler's alone meanwhile. Each read waits for the client at most
// the body time without progress, the body as a whole must keep its pace
// (`Pace`), and a read gives up when the server ends the request.
class SocketBody : public BodyReader {
 public:
  // The least a client must send in each window of time while its body is
  // read; a window opens with the first wait for the body.
  struct Pace {
    size_t bytes = 0;  // 0: no pace asked
    std::chrono::milliseconds window{0};
  };

  SocketBody(int fd, beast::flat_buffer& buffer, http::request_parser<PieceBody>& parser,
             bool expect_continue, std::chrono::milliseconds idle, Pace pace,
             std::shared_ptr<const Signal> done)
      : fd_(fd),
        buffer_(buffer),
        parser_(parser),
        continue_(expect_continue),
        idle_(idle),
        pace_(pace),
        done_(std::move(done)) {
    auto len = parser_.content_length();
    declared_ = len ? static_cast<int64_t>(*len) : -1;
  }

  int64_t Declared() const override { return declared_; }
  bool complete() const { return parser_.is_done() && parser_.get().body().empty(); }
  bool failed() const { return failed_; }

  base::Result<size_t> Read(char* buf, size_t n) override {
    std::string& piece = parser_.get().body();
    for (;;) {
      if (!piece.empty()) {
        size_t k = std::min(n, piece.size());
        std::memcpy(buf, piece.data(), k);
        piece.erase(0, k);
        return k;
      }
      if (parser_.is_done()) return 0;
      if (failed_) return base::fail(error_);
      if (buffer_.size() > 0) {
        beast::error_code ec;
        size_t used = parser_.put(buffer_.data(), ec);
        buffer_.consume(used);
        if (!ec) continue;
        if (ec != http::error::need_more) {
          if (ec == http::error::body_limit)
            return fail(std::string(kBodyTooLarge), base::ErrorKind::TooLarge);
          return fail("reading the body: " + ec.message());
        }
        // The rest of a piece has yet to come: keep what there is.
        if (used > 0) continue;
      }
      if (auto got = receive(); !got) return base::fail(got.error());
    }
  }

 private:
  std::unexpected<base::Error> fail(std::string message,
                                    base::ErrorKind kind = base::ErrorKind::None) {
    failed_ = true;
    error_ = base::Error(kind, std::move(message));
    return base::fail(error_);
  }

  // Sends the interim answer a client that asked for it waits for, before the
  // first byte of the body is read.
  base::Status sendContinue() {
    static const std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    size_t at = 0;
    while (at < kContinue.size()) {
      ssize_t k =
          ::send(fd_, kContinue.data() + at, kContinue.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (k > 0) {
        at += static_cast<size_t>(k);
      } else if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, 1000) <= 0) return fail("reading the body: the client does not read");
      } else {
        return fail("reading the body: " + base::errno_text(errno));
      }
    }
    return {};
  }

  base::Status receive() {
    if (continue_) {
      continue_ = false;
      if (auto s = sendContinue(); !s) return s;
    }
    const auto until = std::chrono::steady_clock::now() + idle_;
    if (!window_) window_ = std::chrono::steady_clock::now();
    for (;;) {
      if (done_ && done_->fired()) return fail("reading the body: the request was ended");
      if (auto s = keepsPace(); !s) return s;
      auto room = buffer_.prepare(64 * 1024);
      ssize_t k = ::recv(fd_, room.data(), room.size(), MSG_DONTWAIT);
      if (k > 0) {
        buffer_.commit(static_cast<size_t>(k));
        got_ += static_cast<size_t>(k);
        return {};
      }
      if (k == 0) return fail("reading the body: the client went away before its end");
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return fail("reading the body: " + base::errno_text(errno));
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left <= 0ms) return fail("reading the body: timed out");
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 200)));
    }
  }

  // At the end of each window: whether the client sent its share in it, and
  // a new window.
  base::Status keepsPace() {
    if (pace_.bytes == 0 || pace_.window <= 0ms) return {};
    const auto now = std::chrono::steady_clock::now();
    if (now - *window_ < pace_.window) return {};
    const auto need = static_cast<size_t>(static_cast<double>(pace_.bytes) *
                                          std::chrono::duration<double>(pace_.window).count());
    if (got_ < need) {
      return fail(fmt::format("reading the body: too slow (under {} bytes a second)", pace_.bytes));
    }
    window_ = now;
    got_ = 0;
    return {};
  }

  int fd_;
  beast::flat_buffer& buffer_;
  http::request_parser<PieceBody>& parser_;
  bool continue_;
  std::chrono::milliseconds idle_;
  Pace pace_;
  std::optional<std::chrono::steady_clock::time_point> window_;
  size_t got_ = 0;  // received in the current window
  std::shared_ptr<const Signal> done_;
  int64_t declared_ = -1;
  bool failed_ = false;
  base::Error error_;
};

}  // namespace

struct Server::Core {
  struct Conn;
  using Unproven = std::list<std::shared_ptr<Conn>>;
  struct Conn {
    Conn(tcp::socket s, bool t, std::chrono::steady_clock::time_point at)
        : fd(s.native_handle()), stream(std::move(s)), tunneled(t), accepted(at) {}
    // The socket's descriptor, for a look from off its strand whether the
    // client has sent what it has not read yet.
    const int fd;
    // Whether the client has sent bytes the server has not read yet. Asked
    // off the connection's strand: a descriptor closed (or even taken again)
    // in the meantime only makes the answer wrong for a moment.
    bool unread() const {
      int n = 0;
      return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0;
    }
    beast::tcp_stream stream;
    // Accepted on the tunnel listener.
    const bool tunneled;
    const std::chrono::steady_clock::time_point accepted;
    std::shared_ptr<Signal> signal;
    // Wakes its feed, while it has one (under mu).
    std::function<void()> wake;
    std::atomic<bool> busy{false};
    // Whether no request on it has been read yet: a shutdown answers it
    // still (a client that connected expects its answer).
    std::atomic<bool> fresh{true};
    // Whether a request on it proved access (on its strand only).
    bool proven = false;
    // Its place among the unproven connections while it is one (under mu).
    std::optional<Unproven::iterator> waiting;

    // The time limit of what the connection waits for (on its strand),
    // without a timer operation per request. Past it the socket is closed,
    // as a timed stream's would be, so that what waits on it ends.
    std::shared_ptr<base::net::LazyDeadline> limit;
    void expires_after(std::chrono::steady_clock::duration d) { limit->set(d); }
    void expires_never() { limit->clear(); }
  };

  explicit Core(ServerOptions o)
      : opts(std::move(o)),
        pool(std::max<size_t>(1, opts.max_workers)),
        body_pool(std::max<size_t>(1, opts.max_body_streams)) {}
  // The connections' sockets belong to the services of `io`, which its end
  // destroys: they are closed first. A connection a handler still holds past
  // the shutdown's deadline is otherwise closed through a freed service.
  ~Core() {
    unproven.clear();
    conns.clear();
    sweep_due.reset();
  }

  ServerOptions opts;
  WorkerPool pool;
  // The workers of handlers that read their body as it comes: a slow client
  // holds one of these, never one of `pool`.
  WorkerPool body_pool;
  std::shared_ptr<Tasks> tasks = std::make_shared<Tasks>();
  std::shared_ptr<std::atomic<size_t>> streams = std::make_shared<std::atomic<size_t>>(0);
  std::atomic<size_t> body_streams{0};
  int port = 0;

  std::mutex mu;
  std::condition_variable cv;
  std::set<std::shared_ptr<Conn>> conns;
  // Oldest first.
  Unproven unproven;
  // Whether the sweep of unproven connections over the budget runs (under mu).
  bool sweeping = false;
  // When its next pass is due, by the options' clock (on `io`).
  std::shared_ptr<base::net::LazyDeadline> sweep_due;
  std::atomic<bool> stopping{false};
  std::atomic<int> active{0};

  // Last, so that what runs on it goes first. One thread runs it.
  asio::io_context io{1};
  // The event loops beyond `io` when `io_threads` asks for more, one thread
  // each: a connection is given one loop at its accept, in turn, and stays
  // on it, so that no request or message is handed between threads.
  std::vector<std::unique_ptr<asio::io_context>> more;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep;
  std::atomic<size_t> turn{0};
  asio::io_context& next_loop() {
    if (more.empty()) return io;
    size_t i = turn++ % (more.size() + 1);
    return i == 0 ? io : *more[i - 1];
  }
  std::optional<tcp::acceptor> acceptor;
  // The tunnel listener, when there is one.
  std::optional<tcp::acceptor> tunnel;
  std::vector<std::thread> threads;

  awaitable<void> accept_loop(tcp::acceptor& from, bool tunneled);
  awaitable<void> session(std::shared_ptr<Conn> conn);
  // Writes a fed answer; false when the client went away or a write failed.
  awaitable<bool> serve_feed(Conn& conn, ConnWriter& w, bool head_only, beast::flat_buffer& buffer);
  // Under mu: closes the oldest unproven connections that have had their
  // grace and are neither being answered nor holding a request not read yet,
  // until `keep` are left; when more are left, when to look again.
  std::optional<std::chrono::steady_clock::time_point> evict_unproven(
      size_t keep, std::chrono::steady_clock::time_point now);
  // Under mu: closes the oldest unproven connection not being answered.
  void evict_oldest_unproven();
  void evict(std::shared_ptr<Conn> victim);
  // Closes unproven connections over the budget as they reach their grace:
  // a pass now and, while some are left, the next when it is due (on `io`).
  void sweep_unproven();
  // Under mu: the connection no longer counts as unproven.
  void forget_unproven(Conn& conn);
};

void Server::Core::forget_unproven(Conn& conn) {
  if (!conn.waiting) return;
  unproven.erase(*conn.waiting);
  conn.waiting.reset();
}

void Server::Core::evict(std::shared_ptr<Conn> victim) {
  forget_unproven(*victim);
  // On its strand, where its state is known: a connection that has proven
  // access or is being answered by now is left alone.
  asio::post(victim->stream.get_executor(), [victim] {
    if (!victim->proven && !victim->busy) victim->stream.cancel();
  });
}

std::optional<std::chrono::steady_clock::time_point> Server::Core::evict_unproven(
    size_t keep, std::chrono::steady_clock::time_point now) {
  for (auto it = unproven.begin(); unproven.size() > keep && it != unproven.end();) {
    const auto due = (*it)->accepted + opts.unproven_grace;
    // The rest came later still.
    if (due > now) return due;
    // A request that has come waits only for the server to read it: it may
    // prove access.
    if ((*it)->busy || (*it)->unread()) {
      ++it;
      continue;
    }
    evict(*it++);
  }
  if (unproven.size() <= keep) return std::nullopt;
  return now + std::min<std::chrono::milliseconds>(opts.unproven_grace, 100ms);
}

void Server::Core::evict_oldest_unproven() {
  for (auto& conn : unproven) {
    if (conn->busy) continue;
    evict(conn);
    return;
  }
}

void Server::Core::sweep_unproven() {
  std::lock_guard lock(mu);
  const auto now = opts.clock->now();
  std::optional<std::chrono::steady_clock::time_point> next;
  if (!stopping) next = evict_unproven(opts.max_unproven, now);
  if (!next) {
    sweeping = false;
    return;
  }
  if (!sweep_due)
    sweep_due = std::make_shared<base::net::LazyDeadline>(
        io.get_executor(), [this] { sweep_unproven(); }, *opts.clock);
  sweep_due->set(*next - now);
}

awaitable<void> Server::Core::accept_loop(tcp::acceptor& from, bool tunneled) {
  for (;;) {
    // A loop runs on one thread, so a connection needs no strand of its own.
    auto [ec, socket] = co_await from.async_accept(next_loop(), tuple_awaitable);
    if (ec) {
      if (ec == asio::error::operation_aborted || stopping || !from.is_open()) co_return;
      // Out of descriptors or similar: breathe, then go on.
      asio::steady_timer t(io, 50ms);
      co_await t.async_wait(tuple_awaitable);
      continue;
    }
    // Asio accepts without close-on-exec; no child may hold a client's socket.
    base::set_cloexec(socket.native_handle());
    // Answers and a terminal's echoes go out at once, not after the last
    // write's ack.
    beast::error_code no_delay;
    socket.set_option(tcp::no_delay(true), no_delay);
    auto conn = std::make_shared<Conn>(std::move(socket), tunneled, opts.clock->now());
    conn->limit = std::make_shared<base::net::LazyDeadline>(
        conn->stream.get_executor(),
        [c = std::weak_ptr<Conn>(conn)] {
          beast::error_code ignored;
          if (auto held = c.lock()) held->stream.socket().close(ignored);
        },
        *opts.clock);
    bool sweep = false;
    {
      std::lock_guard lock(mu);
      // Every new connection counts as unproven until its headers prove
      // access. Over the budget the oldest that have had their moment to
      // send a request make room, so that a flood of idle connections cannot
      // keep a newer, legitimate one out, while a burst of clients that send
      // their token at once is read, not cut off; far over it the oldest go
      // at once.
      if (!stopping && unproven.size() >= opts.max_unproven) {
        evict_unproven(std::max<size_t>(opts.max_unproven, 1) - 1, conn->accepted);
        if (unproven.size() >= std::max(opts.max_unproven, opts.max_unproven_burst))
          evict_oldest_unproven();
      }
      if (stopping || conns.size() >= opts.max_connections) {
        beast::error_code ignored;
        conn->stream.socket().close(ignored);
        continue;
      }
      conns.insert(conn);
      conn->waiting = unproven.insert(unproven.end(), conn);
      if (unproven.size() > opts.max_unproven && !sweeping) sweep = sweeping = true;
    }
    asio::co_spawn(conn->stream.get_executor(), session(conn), asio::detached);
    if (sweep) asio::post(io, [this] { sweep_unproven(); });
  }
}

awaitable<bool> Server::Core::serve_feed(Conn& conn, ConnWriter& w, bool head_only,
                                         beast::flat_buffer& buffer) {
  auto& stream = conn.stream;
  const bool chunked = !w.sized();
  // What a sized answer promised; a feed that gives less leaves the
  // connection unusable, so it is closed.
  uint64_t promised =
      chunked ? 0 : std::strtoull(w.header().get("content-length").c_str(), nullptr, 10);
  uint64_t sent = 0;
  std::unique_ptr<Feed> feed = w.take_feed();
  std::string head_bytes = w.stream_head();
  conn.expires_after(opts.write_timeout);
  auto [hec, hn] = co_await asio::async_write(stream, asio::buffer(head_bytes), tuple_awaitable);
  if (hec || head_only) {  // an answer to HEAD carries no chunks
    feed->End();
    co_return !hec;
  }
  auto wake = std::make_shared<Wake>(stream.get_executor());
  {
    std::lock_guard lock(mu);
    conn.wake = [wake] { Wake::poke(wake); };
  }
  feed->Start([wake] { Wake::poke(wake); });
  auto watch = ClientWatch::Start(stream.socket(), wake);
  bool ok = true;
  for (;;) {
    wake->woken = false;
    Feed::Step step = feed->Next();
    if (!step.bytes.empty()) {
      std::string chunk;
      if (chunked) {
        chunk = fmt::format("{:x}\r\n", step.bytes.size());
        chunk += step.bytes;
        chunk += "\r\n";
      } else {
        chunk = std::move(step.bytes);
        sent += chunk.size();
      }
      conn.expires_after(opts.write_timeout);
      auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(chunk), tuple_awaitable);
      if (wec) {
        ok = false;
        break;
      }
    }
    if (step.done || watch->gone() || stopping) break;
    if (wake->woken) continue;
    co_await wake->until(step.due);
  }
  {
    std::lock_guard lock(mu);
    conn.wake = nullptr;
  }
  feed->End();
  co_await watch->End(stream.socket(), buffer);
  if (!ok || watch->gone()) co_return false;
  if (!chunked) co_return sent == promised;
  static const std::string kLast = "0\r\n\r\n";
  conn.expires_after(opts.write_timeout);
  auto [lec, ln] = co_await asio::async_write(stream, asio::buffer(kLast), tuple_awaitable);
  co_return !lec;
}

awaitable<void> Server::Core::session(std::shared_ptr<Conn> conn) {
  auto& stream = conn->stream;
  // Room for a usual request, its body too, in one read.
  beast::flat_buffer buffer;
  buffer.reserve(kReadRoom);
  Request base;
  {
    beast::error_code ec;
    auto remote = stream.socket().remote_endpoint(ec);
    if (!ec) {
      std::string host = host_of(remote.address());
      base.remote_addr = host.find(':') != std::string::npos
                             ? fmt::format("[{}]:{}", host, remote.port())
                             : fmt::format("{}:{}", host, remote.port());
      // What the tunnel brings comes from beyond this machine.
      base.remote_loopback = !conn->tunneled && loopback(remote.address());
    }
    base.tunneled = conn->tunneled;
    auto local = stream.socket().local_endpoint(ec);
    if (!ec) {
      base.local_host = host_of(local.address());
      base.local_port = local.port();
    }
  }
  bool refused = false;
  auto send_refusal = [&](std::string bytes) -> awaitable<void> {
    refused = true;
    conn->expires_after(opts.write_timeout);
    co_await asio::async_write(stream, asio::buffer(bytes), tuple_awaitable);
  };
  auto say = [&](int status, std::string_view body) {
    return send_refusal(simple_answer(status, body));
  };
  const auto open_header_timeout = std::min(opts.header_timeout, opts.open_header_timeout);

  // Once stopping, a connection's first request, or one already on its way,
  // is still answered (and the connection closed after it).
  while (!stopping || conn->fresh || conn->unread()) {
    // Declared first, so that it runs once the request and its parser are
    // gone: what a large body cost (its bytes, the values parsed from it)
    // stays in the allocator's arenas, and is handed back to the system here
    // whatever the answer was. Eight bodies of the most values a body may
    // hold kept 12 MB more resident without it.
    struct LargeBody {
      size_t bytes = 0;
      ~LargeBody() {
        if (bytes >= kGiveBackAfter) base::give_back_free_memory();
      }
    } large;
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(opts.header_limit));
    // The limit is chosen once the headers are known.
    parser.body_limit(boost::none);
    conn->expires_after(conn->proven ? opts.header_timeout : open_header_timeout);
    const auto ec = co_await read_request(stream.socket(), buffer, parser, true);
    if (ec) {
      if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        co_await say(431, "request header fields too large");
      } else if (ec == http::error::bad_version) {
        co_await say(505, "http version not supported");
      } else if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
                 ec != http::error::end_of_stream && ec != http::error::partial_message) {
        co_await say(400, "bad request");
      }
      break;
    }
    Request r = base;
    const auto& req = parser.get();
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    r.headers.reserve(static_cast<size_t>(std::distance(req.begin(), req.end())));
    for (const auto& f : req) r.headers.add(std::string(f.name_string()), std::string(f.value()));
    if (req.version() != 11 && req.version() != 10) {
      co_await say(505, "http version not supported");
      break;
    }
    if (!split_target(r.target, r)) {
      co_await say(400, "bad request");
      break;
    }

    const bool proven = opts.proven && opts.proven(r.headers);
    if (proven && !conn->proven) {
      conn->proven = true;
      std::lock_guard lock(mu);
      forget_unproven(*conn);
    }
    const RouteTraits route =
        opts.route ? opts.route(r, proven)
                   : RouteTraits{.body = opts.body_limit, .blocks = opts.handler->Blocks(r)};
    const size_t limit = proven ? route.body : std::min(route.body, opts.open_body_limit);
    auto too_large = [&] { return send_refusal(json_answer(413, "request too large")); };
    parser.body_limit(limit);
    // A streamed body's declared length is its handler's to judge.
    if (auto len = parser.content_length(); len && *len > limit && !route.streamBody) {
      co_await too_large();
      break;
    }
    bool expect_continue = false;
    if (route.streamBody && !parser.is_done()) {
      std::string expect = r.headers.get("expect");
      for (auto& c : expect) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!expect.empty() && expect != "100-continue") {
        co_await say(417, "expectation failed");
        break;
      }
      expect_continue = !expect.empty();
    }
    if (!parser.is_done() && !route.streamBody) {
      std::string expect = r.headers.get("expect");
      if (!expect.empty()) {
        for (auto& c : expect) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (expect != "100-continue") {
          co_await say(417, "expectation failed");
          break;
        }
        static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        conn->expires_after(opts.write_timeout);
        auto [wec, wn] =
            co_await asio::async_write(stream, asio::buffer(kContinue), tuple_awaitable);
        if (wec) break;
      }
      conn->expires_after(proven ? opts.body_timeout
                                 : std::min(opts.body_timeout, open_header_timeout));
      // A body of a known length is read in as few reads as it takes.
      if (auto len = parser.content_length(); len && *len > 0)
        buffer.reserve(buffer.size() + static_cast<size_t>(std::min<uint64_t>(*len, kBodyRoom)));
      const auto bec = co_await read_request(stream.socket(), buffer, parser, false);
      if (bec) {
        large.bytes = parser.get().body().capacity();
        if (bec == http::error::body_limit) {
          co_await too_large();
        } else if (bec.category() == http::make_error_code(http::error::bad_method).category() &&
                   bec != http::error::partial_message && bec != http::error::end_of_stream) {
          co_await say(400, "bad request");
        }
        break;
      }
    }
    const bool keep_alive = parser.get().keep_alive();
    // Streamed bodies have a budget and workers of their own, held until the
    // handler returns: a slow upload never holds a worker of other routes.
    std::shared_ptr<void> body_slot;
    if (route.streamBody) {
      if (body_streams.fetch_add(1) >= opts.max_body_streams) {
        body_streams--;
        co_await send_refusal(json_answer(
            503, "too many uploads at once, try again shortly",
            fmt::format("retry-after: {}\r\n", std::max<int64_t>(1, opts.busy_retry.count()))));
        break;
      }
      body_slot = std::shared_ptr<void>(nullptr, [this](void*) { body_streams--; });
    }
    // A streamed body stays on the connection until its handler reads it.
    std::optional<http::request_parser<PieceBody>> pieces;
    if (route.streamBody) {
      pieces.emplace(std::move(parser));
      pieces->body_limit(limit);
      pieces->eager(true);
    } else {
      r.body = std::move(parser.get().body());
      large.bytes = r.body.capacity();
    }
    // Streams have a budget of their own, held until the stream ends, also
    // on a connection taken over for one.
    std::shared_ptr<void> counted;
    if (route.stream) {
      if (streams->fetch_add(1) >= opts.max_streams) {
        (*streams)--;
        co_await send_refusal(json_answer(503, "too many streams"));
        break;
      }
      counted = std::shared_ptr<void>(nullptr, [n = streams](void*) { (*n)--; });
    }

    auto signal = std::make_shared<Signal>();
    r.done = signal;
    {
      std::lock_guard lock(mu);
      conn->signal = signal;
    }
    if (stopping) signal->fire();
    std::shared_ptr<SocketBody> streamed;
    if (pieces) {
      streamed = std::make_shared<SocketBody>(
          stream.socket().native_handle(), buffer, *pieces, expect_continue,
          proven ? opts.body_timeout : std::min(opts.body_timeout, open_header_timeout),
          SocketBody::Pace{opts.body_min_rate, opts.body_rate_window}, signal);
      r.body_reader = streamed;
    }
    conn->expires_never();
    auto take = [&]() -> ConnectionPtr {
      auto socket = std::make_unique<base::net::TcpSocket::Impl>(std::move(stream));
      socket->buffer = std::move(buffer);
      base::net::Fields fields(r.headers.all().begin(), r.headers.all().end());
      return ConnectionPtr(new Connection(base::net::TcpSocket(std::move(socket)), r.target,
                                          std::move(fields), tasks, counted));
    };
    const bool head_only = r.method == "HEAD";
    ConnWriter w(head_only, take);
    conn->busy = true;
    conn->fresh = false;
    auto run = [&] {
      try {
        opts.handler->ServeHTTP(w, r);
      } catch (...) {
        if (!w.wrote_header()) text(w, 500, "internal error");
      }
    };
    // What may block goes to a worker and comes back; the rest is answered
    // here, on the connection's strand.
    if (streamed) {
      w.running_on_worker();
      co_await on_worker(body_pool, active, run);
    } else if (route.blocks) {
      w.running_on_worker();
      co_await on_worker(pool, active, run);
    } else {
      run();
      // The part of the answer that the handler found must block.
      if (auto rest = w.take_rest()) {
        auto finish = [&] {
          try {
            rest(w);
          } catch (...) {
            if (!w.wrote_header()) text(w, 500, "internal error");
          }
        };
        co_await on_worker(pool, active, finish);
      }
    }
    body_slot.reset();
    if (w.taken()) {
      // The new owner has the socket; only forget the connection.
      {
        std::lock_guard lock(mu);
        forget_unproven(*conn);
        conns.erase(conn);
      }
      cv.notify_all();
      co_return;
    }
    if (w.fed()) {
      const bool unread = streamed && !streamed->complete();
      if (unread) refused = true;
      if (streamed) r.body_reader.reset();
      const bool ended = co_await serve_feed(*conn, w, head_only, buffer);
      conn->busy = false;
      if (!ended || !keep_alive || stopping || unread) break;
      continue;
    }
    conn->busy = false;

    // A body its handler did not read to the end leaves the connection
    // unusable: it closes after the answer, and what the client still sends
    // is read for a moment so that it sees the answer.
    const bool unread = streamed && !streamed->complete();
    if (unread) refused = true;
    if (streamed) r.body_reader.reset();
    const bool close = !keep_alive || stopping || unread;
    const std::string top = w.finish(close);
    std::vector<std::string_view> parts = w.body_out();
    parts.insert(parts.begin(), top);
    size_t total = 0;
    for (std::string_view p : parts) total += p.size();
    if (size_t sent = send_now(stream.socket(), parts); sent < total) {
      conn->expires_after(opts.write_timeout);
      auto [wec, wn] =
          co_await asio::async_write(stream, parts_after(parts, sent), tuple_awaitable);
      if (wec) break;
    }
    if (close) break;
  }

  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  if (refused && !stopping) {
    // A refused client may still be sending (a body over its limit): read
    // what it sends, up to its end or a bound of time and bytes, so that
    // closing does not reset the connection before the client has read the
    // refusal (a reset drops what the client has not read yet). A client
    // sends a body of megabytes before it reads once it stops waiting for
    // "100 Continue".
    std::vector<char> sink(64 * 1024);  // not in the frame every connection keeps
    conn->expires_after(std::chrono::seconds(2));
    for (size_t drained = 0; drained < (64u << 20);) {
      auto [dec, dn] =
          co_await stream.async_read_some(asio::buffer(sink.data(), sink.size()), tuple_awaitable);
      if (dec) break;
      drained += dn;
    }
  }
  stream.close();
  {
    std::lock_guard lock(mu);
    if (conn->signal) conn->signal->fire();
    forget_unproven(*conn);
    conns.erase(conn);
  }
  cv.notify_all();
}

int IOThreadsFor(int cores) {
  return std::clamp(cores / 2, 1, 4);
}

Server::Server(ServerOptions options) : core_(std::make_shared<Core>(std::move(options))) {}

Server::~Server() {
  if (!core_->threads.empty()) Shutdown(2s);
  // Every handler has been told to end (its `done` fired): wait for each, so
  // that no worker outlives the state it reads.
  core_->pool.stop();
  core_->body_pool.stop();
  core_->pool.join();
  core_->body_pool.join();
}

base::Status Server::Start() {
  auto& c = *core_;
  if (!c.opts.handler) return base::fail("the server has no handler");
  beast::error_code ec;
  c.acceptor.emplace(c.io);
  if (c.opts.listen_fd >= 0) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(c.opts.listen_fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
      return base::fail(base::sys_error(errno, "the listener"));
    c.acceptor->assign(ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), c.opts.listen_fd, ec);
    if (ec) return base::fail("taking the listener: " + ec.message());
  } else {
    auto addr = asio::ip::make_address(c.opts.address, ec);
    if (ec) return base::fail(fmt::format("listen {}: not an IP address", c.opts.address));
    tcp::endpoint ep(addr, static_cast<unsigned short>(c.opts.port));
    c.acceptor->open(ep.protocol(), ec);
    if (!ec) base::set_cloexec(c.acceptor->native_handle());
    if (!ec) c.acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) c.acceptor->bind(ep, ec);
    if (!ec) c.acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      std::string where = addr.is_v6() ? fmt::format("[{}]:{}", c.opts.address, c.opts.port)
                                       : fmt::format("{}:{}", c.opts.address, c.opts.port);
      return base::fail(fmt::format("listen tcp {}: {}", where, ec.message()));
    }
  }
  c.port = c.acceptor->local_endpoint(ec).port();
  if (c.opts.tunnel_fd >= 0) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(c.opts.tunnel_fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
      return base::fail(base::sys_error(errno, "the tunnel listener"));
    c.tunnel.emplace(c.io);
    c.tunnel->assign(ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), c.opts.tunnel_fd, ec);
    if (ec) return base::fail("taking the tunnel listener: " + ec.message());
    asio::co_spawn(c.io, c.accept_loop(*c.tunnel, true), asio::detached);
  }
  asio::co_spawn(c.io, c.accept_loop(*c.acceptor, false), asio::detached);
  int n = std::max(1, c.opts.io_threads);
  for (int i = 1; i < n; ++i) {
    c.more.push_back(std::make_unique<asio::io_context>(1));
    c.keep.push_back(asio::make_work_guard(*c.more.back()));
  }
  c.threads.emplace_back([core = core_.get()] { core->io.run(); });
  for (auto& loop : c.more) c.threads.emplace_back([l = loop.get()] { l->run(); });
  return {};
}

int Server::port() const {
  return core_->port;
}

void Server::StopAccepting() {
  auto& c = *core_;
  if (c.threads.empty()) return;
  std::promise<void> closed;
  asio::post(c.io, [core = core_.get(), &closed] {
    beast::error_code ignored;
    core->acceptor->close(ignored);
    closed.set_value();
  });
  closed.get_future().wait();
}

void Server::Shutdown(std::chrono::milliseconds deadline) {
  auto& c = *core_;
  if (c.threads.empty()) return;
  const auto until = std::chrono::steady_clock::now() + deadline;
  c.stopping = true;
  asio::post(c.io, [core = core_.get()] {
    beast::error_code ignored;
    core->acceptor->close(ignored);
    if (core->tunnel) core->tunnel->close(ignored);
  });
  {
    std::lock_guard lock(c.mu);
    for (const auto& conn : c.conns) {
      if (conn->signal) conn->signal->fire();
      // A feed ends now; a connection between requests is closed now; one
      // in a handler, one accepted and not yet answered and one whose next
      // request is on its way finish their answer first.
      if (conn->wake) conn->wake();
      if (!conn->busy && !conn->fresh && !conn->unread())
        asio::post(conn->stream.get_executor(), [conn] { conn->stream.cancel(); });
    }
  }
  // The tasks of taken-over connections end their own way.
  c.tasks->StopAll();
  {
    std::unique_lock lock(c.mu);
    c.cv.wait_until(lock, until, [&] { return c.conns.empty(); });
  }
  c.tasks->WaitEmpty(until);
  c.io.stop();
  for (auto& loop : c.more) loop->stop();
  for (auto& t : c.threads) t.join();
  c.threads.clear();
  // What is still open at the deadline (a client that connected and never
  // asked) is closed now: a stopped loop would hold its socket until the
  // server goes. No loop runs any more, so nothing else touches them.
  {
    std::lock_guard lock(c.mu);
    for (const auto& conn : c.conns) {
      beast::error_code ignored;
      conn->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
      conn->stream.socket().close(ignored);
    }
  }
  c.keep.clear();
  c.pool.stop();
  c.body_pool.stop();
}

}  // namespace qv::api
