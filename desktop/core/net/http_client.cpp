/*
 * Runs HTTP requests on libcurl's multi interface, driven by asio rather than by a thread for each
 * transfer. A request is posted to the engine's strand, where start prepares a curl handle. curl
 * then names the sockets and the timeout to watch, each wake-up returns to it through action, and
 * finish turns an ended transfer into a response or an error for the awaiting task's executor.
 * Once an engine is made, its curl state, watches and transfers are touched only on that strand.
 * The avatar client adds a loop that follows approved redirects one at a time.
 */
#include "desktop/core/net/http_client.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unordered_map>

#include "base/http/curl_loader.h"
#include "desktop/core/net/net_runtime.h"
#include "desktop/core/net/url.h"

namespace asio = boost::asio;

namespace desktop::core {

namespace {

// The connect limit holds for every request; the overall one is a default that a request's own
// timeout replaces.
constexpr auto kConnectLimit = std::chrono::seconds(10);
constexpr auto kOverallLimit = std::chrono::seconds(20);
// 67108864 bytes, counted for bodies gathered in memory; a body handed to a sink has no such cap.
constexpr size_t kMaxBody = 64 << 20;

// The awaiting task's completion, which goes on through that task's own
// executor, never inside the engine's call.
using Done = std::move_only_function<void(base::Result<HttpResponse>)>;

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Header names and values go to the server as given: one with a control
// character would split the request.
bool header_safe(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
    // fail the first test. As it is, UTF-8 text and tabs pass, while CR (0x0D) and LF (0x0A) do
    // not.
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

// on_header stores names in lower case, so only the wanted name is lowered here. The first of
// several equal names wins, and an absent header reads the same as an empty one.
std::string HttpResponse::header(std::string_view name) const {
  std::string want = lower(name);
  for (auto& [k, v] : headers)
    if (k == want) return v;
  return {};
}

// Pending waits and queued starts hold the engine by shared_ptr, while curl has only a raw pointer
// to it for its callbacks. It must therefore be made by make and stay at one address.
struct HttpClient::Engine : std::enable_shared_from_this<HttpClient::Engine> {
  // One watched socket. reading and writing tell whether a wait is pending in that direction, so
  // that arm never starts a second one; want is curl's latest wish and can change while a wait is
  // pending.
  struct Watch {
    explicit Watch(asio::io_context& ctx, int fd) : fd(ctx, fd) {}
    asio::posix::stream_descriptor fd;  // our own duplicate of curl's socket
    int want = 0;
    bool reading = false;
    bool writing = false;
    bool closed = false;
  };

  // curl keeps this object's address for its callbacks, and writes its error text into it, until
  // the handle is cleaned up. The owning unique_ptr may move, the Transfer itself may not.
  struct Transfer {
    explicit Transfer(Done d) : done(std::move(d)) {}
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    HttpResponse response;
    bool body_on_success_only = false;
    // These flags record why on_body returned 0: curl reports every such stop as the same write
    // error, and finish needs them to tell the cases apart.
    bool body_skipped = false;
    bool overflow = false;
    std::function<bool(std::string_view)> sink;
    bool sink_refused = false;
    char error[CURL_ERROR_SIZE] = {};
    Done done;
  };

  const base::curl::Api* c = nullptr;
  CURLM* multi = nullptr;
  asio::strand<asio::io_context::executor_type> strand;
  asio::steady_timer timer;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> transfers;

  explicit Engine(asio::io_context& ctx) : strand(ctx.get_executor()), timer(strand) {}

  static std::shared_ptr<Engine> make(std::string_view what) {
    auto e = std::make_shared<Engine>(net_runtime().context());
    e->c = base::curl::api();
    if (e->c) e->multi = e->c->multi_init();
    // No request could run without the library or its multi handle, so the process ends here with
    // a message on stderr.
    if (!e->multi) {
      std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(),
                   e->c ? "cannot start the transfer engine" : "libcurl is not installed");
      std::abort();
    }
    e->c->multi_setopt(e->multi, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket);
    e->c->multi_setopt(e->multi, CURLMOPT_SOCKETDATA, e.get());
    e->c->multi_setopt(e->multi, CURLMOPT_TIMERFUNCTION, &Engine::on_timer);
    e->c->multi_setopt(e->multi, CURLMOPT_TIMERDATA, e.get());
    return e;
  }

  // curl asks to watch a socket for reading, writing, both, or no more.
  static int on_socket(CURL*, curl_socket_t s, int what, void* self_p, void*) {
    auto* self = static_cast<Engine*>(self_p);
    auto it = self->watches.find(s);
    if (what == CURL_POLL_REMOVE) {
      if (it != self->watches.end()) {
        // A wait that already succeeded may have its handler queued, where closing the descriptor
        // no longer reaches it. The flag keeps that handler from passing curl a socket it has
        // dropped.
        it->second->closed = true;
        boost::system::error_code ec;
        it->second->fd.close(ec);
        self->watches.erase(it);
      }
      return 0;
    }
    if (it == self->watches.end()) {
      // asio closes the descriptor it owns and curl closes its own, so each needs a separate one.
      // Both refer to the same socket and become ready together; the map and action keep using
      // curl's number.
      int dup = ::fcntl(s, F_DUPFD_CLOEXEC, 0);
      if (dup < 0) return -1;
      it = self->watches.emplace(s, std::make_shared<Watch>(net_runtime().context(), dup)).first;
    }
    it->second->want = what;
    self->arm(s, it->second);
    return 0;
  }

  // An asio wait fires once, so each handler arms the next. A direction curl no longer wants is
  // not cancelled: after a change from reading to writing, the old read wait may still fire, finds
  // its bit unset and calls nothing.
  void arm(curl_socket_t s, const std::shared_ptr<Watch>& w) {
    auto self = shared_from_this();
    if ((w->want & CURL_POLL_IN) && !w->reading) {
      w->reading = true;
      w->fd.async_wait(asio::posix::descriptor_base::wait_read,
                       asio::bind_executor(strand, [self, s, w](boost::system::error_code ec) {
                         w->reading = false;
                         if (ec || w->closed) return;
                         if (w->want & CURL_POLL_IN) self->action(s, CURL_CSELECT_IN);
                         // The call to action can lead curl back into on_socket to remove this
                         // very socket, so closed is tested again before another wait begins.
                         if (!w->closed) self->arm(s, w);
                       }));
    }
    if ((w->want & CURL_POLL_OUT) && !w->writing) {
      w->writing = true;
      w->fd.async_wait(asio::posix::descriptor_base::wait_write,
                       asio::bind_executor(strand, [self, s, w](boost::system::error_code ec) {
                         w->writing = false;
                         if (ec || w->closed) return;
                         if (w->want & CURL_POLL_OUT) self->action(s, CURL_CSELECT_OUT);
                         if (!w->closed) self->arm(s, w);
                       }));
    }
  }

  static int on_timer(CURLM*, long timeout_ms, void* self_p) {
    auto* self = static_cast<Engine*>(self_p);
    // curl passes -1 to have its timer removed. Any other value replaces the pending wait, whose
    // handler then gets an error and does nothing.
    if (timeout_ms < 0) {
      self->timer.cancel();
      return 0;
    }
    self->timer.expires_after(std::chrono::milliseconds(timeout_ms));
    // Even a timeout of 0 goes through the timer: this callback runs inside a curl call, and curl
    // must not be entered again from there.
    self->timer.async_wait(asio::bind_executor(
        self->strand, [self = self->shared_from_this()](boost::system::error_code ec) {
          if (!ec) self->action(CURL_SOCKET_TIMEOUT, 0);
        }));
    return 0;
  }

  void action(curl_socket_t s, int events) {
    int running = 0;
    c->multi_socket_action(multi, s, events, &running);
    int left = 0;
    // One socket event can end several transfers, so the queue is read until empty. finish removes
    // the handle, which invalidates msg, so both of its fields are read before the call.
    while (CURLMsg* msg = c->multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
    }
  }

  static curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    // Close-on-exec, so that no child we start inherits a connection.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  static size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    // The status is tested ahead of the sink, so the body of a 404 never reaches a sink meant for
    // a successful download.
    if (t->body_on_success_only) {
      long status = 0;
      base::curl::api()->easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      if (status < 200 || status > 299) {
        t->body_skipped = true;
        return 0;  // ends the transfer
      }
    }
    if (t->sink) {
      if (t->sink(std::string_view(data, len))) return len;
      t->sink_refused = true;
      return 0;
    }
    // A body of exactly kMaxBody bytes still passes; the chunk that would go beyond it is not
    // stored and ends the transfer.
    if (t->response.body.size() + len > kMaxBody) {
      t->overflow = true;
      return 0;
    }
    t->response.body.append(data, len);
    return len;
  }

  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * n);
    // One transfer can bring several header blocks, such as a 100 Continue before the real answer.
    // Each starts with a status line, and clearing there leaves only the last block's headers.
    if (line.starts_with("HTTP/")) {
      t->response.headers.clear();
      return size * n;
    }
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      // Only the first colon divides, so a value may hold more of them. "Content-Type:
      // text/html\r\n" is stored as "content-type" and "text/html"; the blank line that ends the
      // block has no colon and is passed over.
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front())))
        value.remove_prefix(1);
      while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
        value.remove_suffix(1);
      t->response.headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
    }
    return size * n;
  }

  void fail_now(Done done, std::string why) {
    complete(std::move(done), std::unexpected(base::Error(std::move(why))));
  }
  void fail_now(Done done, base::Error why) {
    complete(std::move(done), std::unexpected(std::move(why)));
  }

  static void complete(Done done, base::Result<HttpResponse> result) { done(std::move(result)); }

  // On the strand: one transfer begins.
  void start(HttpRequest req, Done done) {
    // Checked before any curl handle exists, so a refusal has nothing to release. One bad name or
    // value fails the whole request.
    for (auto& [k, v] : req.headers)
      if (!header_safe(k) || !header_safe(v))
        return fail_now(std::move(done),
                        base::Error(base::ErrorKind::Invalid, std::string(kBuilderError),
                                    base::Error("invalid header value")));
    auto t = std::make_unique<Transfer>(std::move(done));
    t->body_on_success_only = req.body_on_success_only;
    t->sink = std::move(req.body_sink);
    t->easy = c->easy_init();
    if (!t->easy)
      return fail_now(std::move(t->done),
                      base::Error(base::ErrorKind::Invalid, std::string(kBuilderError),
                                  base::Error("cannot start a request")));
    CURL* e = t->easy;
    bool has_accept = false, has_type = false;
    for (auto& [k, v] : req.headers) {
      std::string name = lower(k);
      has_accept |= name == "accept";
      has_type |= name == "content-type";
      t->headers = c->slist_append(t->headers, (k + ": " + v).c_str());
    }
    // curl adds these of its own; a request carries only what its caller set.
    if (!has_accept) t->headers = c->slist_append(t->headers, "Accept:");
    if (!has_type) t->headers = c->slist_append(t->headers, "Content-Type:");
    // A name with nothing after its colon tells curl to leave that header out. For Expect this
    // also spares the wait for a 100 Continue before a larger body is sent.
    t->headers = c->slist_append(t->headers, "Expect:");

    auto limit =
        req.timeout.value_or(std::chrono::duration_cast<std::chrono::milliseconds>(kOverallLimit));
    c->easy_setopt(e, CURLOPT_URL, req.url.c_str());
    c->easy_setopt(e, CURLOPT_PRIVATE, t.get());
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    c->easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    c->easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
    c->easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(kConnectLimit).count()));
    // curl reads 0 as no limit at all, so a timeout of 0 or less becomes 1 ms.
    c->easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long>(1, limit.count())));
    // Redirects come back as plain answers; finish reads the target from curl, and sendWith
    // decides whether to go on.
    c->easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    c->easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    c->easy_setopt(e, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    c->easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    c->easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    c->easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // The authorities qv trusts: QUORVEL_CA_FILE names them (tests give
    // their throwaway authority), as for qv's own requests.
    if (const char* ca = std::getenv("QUORVEL_CA_FILE"); ca && *ca)
      c->easy_setopt(e, CURLOPT_CAINFO, ca);
    c->easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Engine::open_socket);
    c->easy_setopt(e, CURLOPT_WRITEFUNCTION, &Engine::on_body);
    c->easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    c->easy_setopt(e, CURLOPT_HEADERFUNCTION, &Engine::on_header);
    c->easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    // Unlike string options, the list is not copied by curl: it has to live as long as the handle
    // and is freed after it.
    c->easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    if (req.no_proxy) c->easy_setopt(e, CURLOPT_PROXY, "");
    if (req.method == "HEAD") {
      // Naming HEAD as a custom method would change only the word sent, and curl would still wait
      // for a body.
      c->easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (req.method != "GET") {
      c->easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
      // COPYPOSTFIELDS: the request's text need not outlive this call.
      c->easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      // The size has to be set first: curl copies that many bytes, where without it the copy would
      // stop at the first zero byte.
      c->easy_setopt(e, CURLOPT_COPYPOSTFIELDS, req.body.data());
    }
    // Adding the handle makes curl ask for a timeout through on_timer; the transfer moves on when
    // that fires, later on this strand. finish therefore cannot look for the transfer before it is
    // in the map below.
    CURLMcode rc = c->multi_add_handle(multi, e);
    if (rc != CURLM_OK) {
      std::string why = c->multi_strerror(rc);
      c->easy_cleanup(e);
      c->slist_free_all(t->headers);
      return fail_now(std::move(t->done), why);
    }
    transfers.emplace(e, std::move(t));
  }

  void finish(CURL* e, CURLcode rc) {
    auto it = transfers.find(e);
    if (it == transfers.end()) return;
    // Taken out of the map first, so the transfer belongs to this call and is freed on whichever
    // return follows.
    std::unique_ptr<Transfer> t = std::move(it->second);
    transfers.erase(it);
    c->multi_remove_handle(multi, e);
    long status = 0;
    c->easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    c->easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
    // The target and the status belong to the handle, so they are copied out before the cleanup
    // below.
    if (location) t->response.redirect_url = location;
    std::string why = t->error[0] ? t->error : c->easy_strerror(rc);
    // Whether a connection stood: curl names a connect that timed out and a
    // request that timed out after sending with one code.
    curl_off_t connect_time = 0;
    long sent = 0;
    c->easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connect_time);
    c->easy_getinfo(e, CURLINFO_REQUEST_SIZE, &sent);
    // A reused connection may show no connect time of its own, so sent bytes count as well. A host
    // name that does not resolve leaves both at 0 and gives Unreachable; a server silent after the
    // request gives TimedOut.
    bool connected = connect_time > 0 || sent > 0;
    c->easy_cleanup(e);
    c->slist_free_all(t->headers);
    // The sink and size cases come before the look at rc, which would report them as a general
    // send failure.
    if (t->sink_refused) return fail_now(std::move(t->done), "the body could not be stored");
    if (t->overflow)
      return fail_now(std::move(t->done),
                      "the answer is larger than " + std::to_string(kMaxBody) + " bytes");
    // A body skipped on purpose also ends in a write error but is no failure: a 404 is answered as
    // status 404 with an empty body.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t->body_skipped)) {
      base::Error cause(why);
      base::ErrorKind kind = base::ErrorKind::Broken;
      if (!connected) {
        cause = base::Error(std::string(kNoConnection), std::move(cause));
        kind = base::ErrorKind::Unreachable;
      } else if (rc == CURLE_OPERATION_TIMEDOUT) {
        cause = base::Error(std::string(kTimedOut), std::move(cause));
        kind = base::ErrorKind::TimedOut;
      }
      return fail_now(std::move(t->done),
                      base::Error(kind, std::string(kSendFailed), std::move(cause)));
    }
    t->response.status = static_cast<int>(status);
    if (t->body_skipped) t->response.body.clear();
    complete(std::move(t->done), std::move(t->response));
  }
};

namespace {

// One exchange on the engine. A plain function: GCC 12 destroys the
// temporaries of a co_await's full expression twice, so coroutines here
// keep their arguments and awaitables in named locals.
boost::asio::awaitable<base::Result<HttpResponse>> exchange(
    std::shared_ptr<HttpClient::Engine> engine, HttpRequest request) {
  auto initiation = [engine](auto handler, HttpRequest req) {
    Done done = [handler = std::move(handler)](base::Result<HttpResponse> result) mutable {
      auto ex = asio::get_associated_executor(handler, net_runtime().executor());
      asio::post(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
    };
    // The request crosses to the strand because a multi handle must not be used by two threads at
    // once. The answer crosses back in done, which posts to the task's executor.
    asio::post(engine->strand, [engine, req = std::move(req), done = std::move(done)]() mutable {
      engine->start(std::move(req), std::move(done));
    });
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(base::Result<HttpResponse>)>(
      std::move(initiation), asio::use_awaitable, std::move(request));
}

// A coroutine of its own whose frame holds the engine, so that the awaitable
// `send` gives outlives the client it came from (often a temporary).
boost::asio::awaitable<base::Result<HttpResponse>> sendWith(
    std::shared_ptr<HttpClient::Engine> engine, bool follow_redirects, HttpRequest request) {
  if (!follow_redirects) {
    auto op = exchange(engine, std::move(request));
    co_return co_await std::move(op);
  }
  // The account picture's client: each redirect is asked of the policy; the
  // time limit covers the whole chain.
  auto limit = request.timeout.value_or(
      std::chrono::duration_cast<std::chrono::milliseconds>(kOverallLimit));
  // Fixed once, before the first exchange: if the first hop takes 5 s of a 20 s limit, the next is
  // given the remaining 15 s.
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<std::string> previous;
  for (;;) {
    previous.push_back(request.url);
    // The request is copied, not moved, since the next hop sends it again with a new address.
    auto op = exchange(engine, request);
    base::Result<HttpResponse> answer = co_await std::move(op);
    // An error, a status outside 300 to 399, or a redirect without a target, such as a 304, is the
    // final answer.
    if (!answer || answer->status < 300 || answer->status > 399 || answer->redirect_url.empty())
      co_return answer;
    RedirectAttempt attempt{answer->status, answer->redirect_url, previous};
    if (avatar_redirect_policy(attempt) == RedirectAction::Stop) co_return answer;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) co_return std::unexpected(base::Error("operation timed out"));
    request.url = answer->redirect_url;
    request.timeout = left;
    // Any redirect of a POST goes on as a GET without its body, and a 303 does so for every
    // method. Other methods keep both, and the headers stay as they were.
    if (answer->status == 303 || request.method == "POST") {
      request.method = "GET";
      request.body.clear();
    }
  }
}

}  // namespace

boost::asio::awaitable<base::Result<HttpResponse>> HttpClient::send(HttpRequest request) const {
  return sendWith(engine_, follow_redirects_, std::move(request));
}

HttpClient http_client() {
  // Made on the first call and shared by all later ones. The pointer is never deleted, so no
  // destructor takes the engine down at exit while the runtime may still use it.
  static auto* engine =
      new std::shared_ptr<HttpClient::Engine>(HttpClient::Engine::make("http client"));
  return HttpClient(*engine, false);
}

// Has an engine of its own, so its transfers and connections stay apart from those of http_client.
HttpClient avatar_client() {
  static auto* engine =
      new std::shared_ptr<HttpClient::Engine>(HttpClient::Engine::make("avatar client"));
  return HttpClient(*engine, true);
}

RedirectAction avatar_redirect_policy(const RedirectAttempt& attempt, const AvatarHosts& hosts) {
  // previous includes the first address: it holds 1 entry at the first redirect and 2 at the
  // second, which may both be followed, and 3 at the third, which stops.
  if (attempt.previous.size() > 2) return RedirectAction::Stop;
  auto next = parse_url(attempt.next);
  // Stopping is no error: sendWith then returns the redirect answer itself, with its 3xx status.
  if (!next || next->scheme != "https" || next->host.empty()) return RedirectAction::Stop;
  if (next->host == hosts.web) return RedirectAction::Follow;
  // The added dot demands a true subdomain: with content "img.example", "a.img.example" is
  // followed, while "ximg.example" and the bare "img.example" are not.
  if (next->host.ends_with("." + hosts.content)) return RedirectAction::Follow;
  return RedirectAction::Stop;
}

}  // namespace desktop::core
