// The HTTP vocabulary of the share and its services, free of any network
// library, so that every service can include it cheaply: a parsed request,
// the writer an answer goes through, the `Routes` contract, the owner flag
// and the JSON and text answer functions.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "qv/api/body.h"

namespace qv::api {

// The failure (of kind TooLarge) of a streamed body read past its route's limit.
inline constexpr std::string_view kBodyTooLarge = "http: request body too large";

// The body of a request whose route reads it as it comes (uploads): nothing
// of it is read before the handler asks, so the router's checks and the
// handler's own come first, and it is never held whole. Reads block; such
// routes run on the server's workers.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Up to `n` bytes; 0 at the body's end; an error when it cannot be read
  // (past the route's limit: kBodyTooLarge; the client gone or too slow;
  // the server shutting down).
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
  // The length the request declared; -1 when it declared none.
  virtual int64_t Declared() const = 0;
};

// A body held in memory, read in pieces (tests, internal calls).
class StringBody : public BodyReader {
 public:
  explicit StringBody(std::string bytes, int64_t declared = -1, size_t limit = SIZE_MAX)
      : bytes_(std::move(bytes)), declared_(declared), limit_(limit) {}
  base::Result<size_t> Read(char* buf, size_t n) override;
  int64_t Declared() const override { return declared_; }

 private:
  std::string bytes_;
  size_t at_ = 0;
  int64_t declared_;
  size_t limit_;
};

// The raw connection of a request that was taken over (websocket upgrades);
// defined in qv/api/connection.h, which carries the network library.
class Connection;
struct ConnectionDeleter {
  void operator()(Connection* c) const;
};
using ConnectionPtr = std::unique_ptr<Connection, ConnectionDeleter>;

// Header fields in arrival order; names compare without regard to case.
class Headers {
 public:
  // The first value of the name, empty when absent.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  // Replaces every value of the name with one.
  void set(std::string_view name, std::string value);
  void add(std::string name, std::string value);
  void remove(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& all() const { return fields_; }
  // Room for `n` fields, so that adding them moves none.
  void reserve(size_t n) { fields_.reserve(n); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// A parsed query in its original order; a value means the first value.
class Query {
 public:
  static Query Parse(std::string_view raw);
  std::string get(std::string_view key) const;
  bool has(std::string_view key) const;
  void remove(std::string_view key);
  bool empty() const { return pairs_.empty(); }
  // Encoded again with the keys in ascending order (values keep their order).
  std::string Encode() const;
  const std::vector<std::pair<std::string, std::string>>& all() const { return pairs_; }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// Fires once; safe from any thread. A request's signal fires when the server
// ends the request (shutdown) or its answer can no longer be written.
class Signal {
 public:
  void fire();
  bool fired() const { return fired_.load(); }
  // Waits up to the limit; true when the signal fired.
  bool wait_for(std::chrono::milliseconds limit) const;

 private:
  std::atomic<bool> fired_{false};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
};

// The end of the credential that let requests through (a browser's login, at
// its sign-out). What outlives its handler (a stream, a socket) watches it and
// ends with it. Safe from any thread; made with make_shared.
class CredentialEnd : public std::enable_shared_from_this<CredentialEnd> {
 public:
  // `ended` runs once, on the thread that ends the credential, or at once
  // when it has ended already; not any more once the hold is gone.
  std::shared_ptr<void> Watch(std::function<void()> ended);
  // Runs every watcher, once; later watchers run at once.
  void End();
  bool ended() const;

 private:
  mutable std::mutex mu_;
  bool ended_ = false;
  uint64_t next_ = 0;
  std::map<uint64_t, std::function<void()>> watchers_;
};

struct Request {
  std::string method;
  std::string target;        // as on the request line
  std::string path;          // percent-decoded
  std::string escaped_path;  // as sent, without the query
  std::string raw_query;
  Query query;
  Headers headers;
  std::string body;
  std::string remote_addr;  // "host:port" of the peer ("[v6]:port" for IPv6)
  // The peer is this machine; never for what came in on the tunnel listener.
  bool remote_loopback = false;
  // Came in on the tunnel listener: the tunnel's child connects from this
  // machine, but the sender is beyond it.
  bool tunneled = false;
  std::string local_host;  // our own address the request came in on
  int local_port = 0;
  // Set by the router: the address that keys lock-outs (`clientIP`).
  std::string client_ip;
  // Set by the router: the browser reached the share over https (the tunnel).
  bool https = false;
  // Fires when the server ends the request.
  std::shared_ptr<const Signal> done;
  // Set by the access check: the end of the login that let the request
  // through; none for the owner's token, a key or open access.
  std::shared_ptr<CredentialEnd> login;
  // Set instead of `body` on a route that reads its body as it comes.
  std::shared_ptr<BodyReader> body_reader;

 private:
  bool owner_ = false;
  friend Request WithToken(const Request& request);
  friend Request WithToken(Request&& request);
  friend bool ByToken(const Request& request);
};

// A copy of the request that carries the owner flag; the original is unchanged.
Request WithToken(const Request& request);
// The same, taking the request over (no copy of its body).
Request WithToken(Request&& request);
// The owner flag: the sender proved to be the machine's owner (false when never marked).
bool ByToken(const Request& request);
// The owner's request from this machine: marked as the owner's, and come
// through no tunnel (neither the tunnel listener nor Cloudflare's edge,
// which adds cf-connecting-ip).
bool Local(const Request& request);

// The rest of an answer that comes over time (a live stream). Once the
// handler has returned, the connection's own task writes it as a chunked
// body, asking the feed for more when it wakes the task or its time is due:
// no thread waits for it.
class Feed {
 public:
  struct Step {
    std::string bytes;  // to write now; may be empty
    bool done = false;  // the answer ends after them
    // When to be asked again at the latest, even without a wake.
    std::chrono::steady_clock::time_point due = std::chrono::steady_clock::time_point::max();
  };
  virtual ~Feed() = default;
  // First, once: `wake` asks for Next soon. It may be called from any thread,
  // any number of times, also after the end.
  virtual void Start(std::function<void()> wake) = 0;
  // What to write now; asked after Start, after a wake and when due.
  virtual Step Next() = 0;
  // Last, once: the answer has ended (it was done, the client went away, a
  // write failed or the server is shutting down).
  virtual void End() = 0;
};

// Where an answer goes. Status, headers and body are kept until the handler
// returns and then go out whole, with their length; a live stream goes on
// as a feed (Stream), an upgrade takes the connection over (TakeOver).
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Answer headers; changes after WriteHeader have no effect.
  virtual Headers& header() = 0;
  // The status (only the first call counts; Write without it means 200).
  virtual void WriteHeader(int status) = 0;
  // Appends to the body; false once the client is gone.
  virtual bool Write(std::string_view bytes) = 0;
  // Appends a piece that stays valid while its hold is kept: held, not
  // copied, by a writer that keeps its answer whole (the server's, the
  // buffered one); copied by any other.
  virtual bool WriteShared(Body::Piece piece) { return Write(piece.bytes); }
  virtual bool wrote_header() const = 0;
  // Whether this writer can answer with a feed.
  virtual bool CanStream() const { return false; }
  // Answers with the status and headers set so far, then the feed's bytes as
  // a chunked body, or as they are when a content-length header was set
  // (the feed then gives exactly that many bytes); false (the feed not
  // taken) when this writer cannot.
  virtual bool Stream(std::unique_ptr<Feed> feed) { return false; }
  // Takes the connection over, for a websocket upgrade: the server writes
  // nothing more on it and forgets it. None once the answer has begun, or
  // when the writer has no connection.
  virtual ConnectionPtr TakeOver() { return nullptr; }
};

// The contract of a sub-service: true when it took the request and answered
// it in full, false when the request is not its own (the router goes on).
class Routes {
 public:
  virtual ~Routes() = default;
  virtual bool ServeHTTP(ResponseWriter& w, Request& r) = 0;
  // Whether answering the request may block (a multiplexer command, a file
  // scan, a fetch): such a request is answered on the server's pool of
  // workers, the rest on its event loop. A service that does not say may.
  virtual bool Blocks(const Request& r) const { return true; }
};

// A sub-service made from one function.
class RoutesFunc : public Routes {
 public:
  explicit RoutesFunc(std::function<bool(ResponseWriter&, Request&)> f) : f_(std::move(f)) {}
  bool ServeHTTP(ResponseWriter& w, Request& r) override { return f_(w, r); }

 private:
  std::function<bool(ResponseWriter&, Request&)> f_;
};

// A writer that keeps the whole answer in memory (tests, internal calls).
class BufferedWriter : public ResponseWriter {
 public:
  Headers& header() override { return headers_; }
  void WriteHeader(int status) override;
  bool Write(std::string_view bytes) override;
  bool WriteShared(Body::Piece piece) override;
  bool wrote_header() const override { return status_ != 0; }
  int status() const { return status_ == 0 ? 200 : status_; }
  // The whole body, its pieces joined when it is first asked for.
  const std::string& body() const { return body_.str(); }
  // The body as it was written, in pieces.
  const Body& pieces() const { return body_; }
  const Headers& headers() const { return headers_; }

 private:
  Headers headers_;
  int status_ = 0;
  Body body_;
};

// The one JSON writer of answers: compact, invalid UTF-8 replaced, no
// trailing newline, and with `html` <, > and & (and U+2028, U+2029) escaped,
// as the share's answers have them unless said otherwise. The keys of a
// `json` value come out in ascending byte order (and escaped), an
// `ordered_json` value's in their own.
std::string EncodeJSON(const nlohmann::json& value);
std::string EncodeJSON(const nlohmann::ordered_json& value, bool html);

// The one reader of JSON request bodies: the value, or a discarded one when
// the body is not JSON, is nested deeper than any route needs
// (kMaxBodyDepth) or holds more values than any route takes
// (kMaxBodyElements: members and elements, counted by their separators and
// the arrays and objects opened), both refused before a value is built, so
// that neither a deep nor a wide body costs more than its bytes.
inline constexpr int kMaxBodyDepth = 128;
inline constexpr size_t kMaxBodyElements = 100'000;
nlohmann::json ParseBody(std::string_view body);

// The share's JSON answer: the header pairs (names and values alternate; an
// odd last name is ignored), `content-type` "application/json;charset=utf-8",
// the status, the compact JSON and one line feed.
void writeJSON(ResponseWriter& w, int status, const nlohmann::json& value,
               std::initializer_list<std::string_view> header_pairs = {});
// The same for a value whose keys keep their order.
void writeOrderedJSON(ResponseWriter& w, int status, const nlohmann::ordered_json& value,
                      std::initializer_list<std::string_view> header_pairs = {}, bool html = true);
// The same for JSON already encoded as EncodeJSON gives it.
void writeEncodedJSON(ResponseWriter& w, int status, std::string_view json,
                      std::initializer_list<std::string_view> header_pairs = {});
// The same for such JSON in pieces, handed on held.
void writeEncodedJSON(ResponseWriter& w, int status, Body json,
                      std::initializer_list<std::string_view> header_pairs = {});
// The failure form: {"error": message}.
void writeError(ResponseWriter& w, int status, std::string_view message,
                std::initializer_list<std::string_view> header_pairs = {});
// The plain acknowledgement: 200 and {"ok": true}.
void writeOk(ResponseWriter& w, std::initializer_list<std::string_view> header_pairs = {});
// A plain answer: "text/plain;charset=utf-8", the status, the message as it is.
void text(ResponseWriter& w, int status, std::string_view message);

// A content type guessed from an answer's first bytes.
std::string DetectContentType(std::string_view head);

// Percent-decoding of a path ("+" stays "+"); nullopt on a malformed escape.
std::optional<std::string> PathUnescape(std::string_view s);
// Query decoding ("+" is a space); nullopt on a malformed escape.
std::optional<std::string> QueryUnescape(std::string_view s);
// Query encoding: letters, digits and "-_.~" kept, space as "+", the rest %XX.
std::string QueryEscape(std::string_view s);
// Bytes other than letters, digits and -_.!~*'() become %XX (upper case).
std::string encodeURIComponent(std::string_view s);

}  // namespace qv::api
