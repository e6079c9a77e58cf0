/*
 * Turns request text into values and values into answers: header and query lists, JSON bodies in
 * and out, escapes and a content type guessed from bytes. A JSON answer takes one path: the value
 * is encoded to text, jsonHead sets the headers and then the status, and the text follows through
 * the ResponseWriter with one line feed. Headers and Query are plain lists searched from the
 * front, so the first match wins and repeated names survive. Signal and CredentialEnd are shared
 * between threads, and each guards its state with its own mutex.
 */
#include "qv/api/http.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "base/encoding.h"
#include "base/json_html.h"
#include "base/record.h"
#include "base/wire/error.h"
#include "qv/api/connection.h"

namespace qv::api {

namespace {

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Names are looked up many times a request, and mostly in one case.
    if (a[i] == b[i]) continue;
    // Only ASCII letters are folded, by hand, so the result does not depend on the locale; bytes
    // above 0x7F must match exactly.
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Decodes in one pass over the input, so decoded bytes are never read again: "%2B" gives hi 2 and
// lo 11, byte 43, a "+" that stays a "+" even where a plain one means a space. One malformed
// escape fails the whole text.
std::optional<std::string> unescape(std::string_view s, bool plus_is_space) {
  // Most paths and values have nothing to decode: copied whole.
  if (s.find('%') == std::string_view::npos &&
      (!plus_is_space || s.find('+') == std::string_view::npos))
    return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%41" passes (0 + 2 < 3), while "%4" stops here
      // before s[i + 2] is read past the end.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = base::hex_value(s[i + 1]), lo = base::hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

// --- Headers ---------------------------------------------------------------

std::string Headers::get(std::string_view name) const {
  for (const auto& [k, v] : fields_)
    if (iequal(k, name)) return v;
  return {};
}

// Tells an absent field from one present with an empty value; get returns an empty string for
// both.
bool Headers::has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const auto& f) { return iequal(f.first, name); });
}

// The new field goes to the end of the list, not to the place of the one it replaces.
void Headers::set(std::string_view name, std::string value) {
  remove(name);
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return iequal(f.first, name); });
}

// --- Query -----------------------------------------------------------------

Query Query::Parse(std::string_view raw) {
  Query q;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view part = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
    // A ";" or a malformed escape spoils only its own pair.
    if (part.empty() || part.find(';') != std::string_view::npos) continue;
    // Splits at the first "=", so "a=b=c" is key "a" with value "b=c". Without any "=", as in "a",
    // the whole part is the key and the value is empty.
    size_t eq = part.find('=');
    auto key = QueryUnescape(part.substr(0, eq));
    auto value =
        QueryUnescape(eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1));
    if (!key || !value) continue;
    q.pairs_.emplace_back(std::move(*key), std::move(*value));
  }
  return q;
}

std::string Query::get(std::string_view key) const {
  for (const auto& [k, v] : pairs_)
    if (k == key) return v;
  return {};
}

bool Query::has(std::string_view key) const {
  return std::any_of(pairs_.begin(), pairs_.end(), [&](const auto& p) { return p.first == key; });
}

void Query::remove(std::string_view key) {
  std::erase_if(pairs_, [&](const auto& p) { return p.first == key; });
}

std::string Query::Encode() const {
  // The map orders the keys and each vector keeps its values in arrival order: "b=2&a=1&b=1" comes
  // out as "a=1&b=2&b=1".
  std::map<std::string, std::vector<std::string>> sorted;
  for (const auto& [k, v] : pairs_) sorted[k].push_back(v);
  std::string out;
  for (const auto& [k, values] : sorted) {
    for (const auto& v : values) {
      if (!out.empty()) out += '&';
      out += QueryEscape(k);
      out += '=';
      out += QueryEscape(v);
    }
  }
  return out;
}

// --- Signal ----------------------------------------------------------------

void Signal::fire() {
  {
    // The flag is atomic, yet it is set under the mutex: otherwise it could change between a
    // waiter's check and its sleep in wait_for, and the notification would be missed.
    std::lock_guard lock(mu_);
    fired_.store(true);
  }
  cv_.notify_all();
}

bool Signal::wait_for(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  // The predicate is checked before sleeping and after each wake, so a signal fired earlier
  // returns true at once and a spurious wake does not end the wait.
  return cv_.wait_for(lock, limit, [&] { return fired_.load(); });
}

// --- Request bodies --------------------------------------------------------

nlohmann::json ParseBody(std::string_view body) {
  // Arrays and objects open outside strings, and the values they hold,
  // counted before any is built: a tree of millions of empty arrays costs
  // tens of bytes each once parsed, far more than its text.
  int depth = 0;
  // Each opening bracket and each comma outside a string adds one: "[1,2]" counts 2, and so does
  // "[[]]". The string tracking below keeps brackets and commas inside text from counting, and an
  // escaped quote from ending a string early.
  size_t elements = 0;
  bool in_string = false, escaped = false;
  for (char c : body) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Depth 128 is still accepted and the 129th open level is refused. The scan checks no
      // syntax, not even that brackets match; that is left to the parser.
      if (++depth > kMaxBodyDepth || ++elements > kMaxBodyElements)
        return nlohmann::json(nlohmann::json::value_t::discarded);
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == ',') {
      if (++elements > kMaxBodyElements) return nlohmann::json(nlohmann::json::value_t::discarded);
    }
  }
  // With exceptions turned off, a syntax error gives a discarded value, the same result as the
  // refusals above, so callers have one case to check.
  return nlohmann::json::parse(body, nullptr, false);
}

// --- CredentialEnd ---------------------------------------------------------

std::shared_ptr<void> CredentialEnd::Watch(std::function<void()> ended) {
  // Whether the end has come is read, and the watcher added, under one lock. An End on another
  // thread therefore either finds the watcher in the map or has set the flag seen here; none falls
  // in between.
  uint64_t id = 0;
  bool over;
  {
    std::lock_guard lock(mu_);
    over = ended_;
    if (!over) {
      id = next_++;
      watchers_.emplace(id, std::move(ended));
    }
  }
  if (over) {
    // Called with the lock released, so the callback may use this object again. The callback is
    // still whole here, because it is moved into the map only when the credential has not ended.
    if (ended) ended();
    return std::make_shared<char>(0);
  }
  // The hold keeps only a weak reference, so it neither prolongs the life of this object nor fails
  // when it outlives it. Dropping it erases the watcher by id, which does nothing if End has
  // already taken the map.
  std::weak_ptr<CredentialEnd> weak = weak_from_this();
  return std::shared_ptr<void>(new char(0), [weak, id](char* p) {
    delete p;
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mu_);
      self->watchers_.erase(id);
    }
  });
}

// Takes the watchers out under the lock and runs them after releasing it, since a watcher that
// calls ended() or drops its hold would otherwise block on the same mutex. A second call finds an
// empty map. Ids only grow, so watchers run in the order they were added.
void CredentialEnd::End() {
  std::map<uint64_t, std::function<void()>> run;
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    run.swap(watchers_);
  }
  for (auto& [id, f] : run)
    if (f) f();
}

bool CredentialEnd::ended() const {
  std::lock_guard lock(mu_);
  return ended_;
}

// Defined here because deleting needs the complete Connection type, which http.h only declares.
void ConnectionDeleter::operator()(Connection* c) const {
  delete c;
}

// --- Owner flag ------------------------------------------------------------

Request WithToken(const Request& request) {
  // Everything is copied, the body included, but login, done and body_reader are shared pointers:
  // reading the body through the copy also advances the original's reader.
  Request copy = request;
  copy.owner_ = true;
  return copy;
}

Request WithToken(Request&& request) {
  Request taken = std::move(request);
  taken.owner_ = true;
  return taken;
}

bool ByToken(const Request& request) {
  return request.owner_;
}

bool Local(const Request& request) {
  // The mere presence of the header counts, even with an empty value.
  return ByToken(request) && !request.tunneled && !request.headers.has("cf-connecting-ip");
}

// --- Writers and answers ---------------------------------------------------

void BufferedWriter::WriteHeader(int status) {
  // Zero stands for "no status yet". A Write fixes it at 200, even with no bytes, so a
  // WriteHeader(404) after it changes nothing.
  if (status_ == 0) status_ = status;
}

bool BufferedWriter::Write(std::string_view bytes) {
  if (status_ == 0) status_ = 200;
  body_.append(bytes);
  return true;
}

bool BufferedWriter::WriteShared(Body::Piece piece) {
  if (status_ == 0) status_ = 200;
  body_.append(std::move(piece));
  return true;
}

namespace {

template <class Json>
std::string encode(const Json& value, bool html) {
  // The replace handler matters: by default dump throws on invalid UTF-8.
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  // In JSON text <, > and & can stand only inside strings, so the finished text can be escaped
  // without touching its syntax.
  return html ? base::json_html_escape(text) : text;
}

// The head of a JSON answer: the header pairs, the type, the status.
void jsonHead(ResponseWriter& w, int status, std::initializer_list<std::string_view> header_pairs) {
  auto it = header_pairs.begin();
  while (it != header_pairs.end()) {
    auto name = *it++;
    if (it == header_pairs.end()) break;
    w.header().set(name, std::string(*it++));
  }
  // Set after the caller's pairs, so a content-type among them is overridden, and before
  // WriteHeader, after which headers no longer count.
  w.header().set("content-type", "application/json;charset=utf-8");
  w.WriteHeader(status);
}

void answer(ResponseWriter& w, int status, std::string_view json,
            std::initializer_list<std::string_view> header_pairs) {
  jsonHead(w, status, header_pairs);
  w.Write(json);
  w.Write("\n");
}

}  // namespace

std::string EncodeJSON(const nlohmann::json& value) {
  return encode(value, true);
}

std::string EncodeJSON(const nlohmann::ordered_json& value, bool html) {
  return encode(value, html);
}

void writeJSON(ResponseWriter& w, int status, const nlohmann::json& value,
               std::initializer_list<std::string_view> header_pairs) {
  answer(w, status, EncodeJSON(value), header_pairs);
}

void writeOrderedJSON(ResponseWriter& w, int status, const nlohmann::ordered_json& value,
                      std::initializer_list<std::string_view> header_pairs, bool html) {
  answer(w, status, EncodeJSON(value, html), header_pairs);
}

void writeEncodedJSON(ResponseWriter& w, int status, std::string_view json,
                      std::initializer_list<std::string_view> header_pairs) {
  answer(w, status, json, header_pairs);
}

void writeEncodedJSON(ResponseWriter& w, int status, Body json,
                      std::initializer_list<std::string_view> header_pairs) {
  // Calls jsonHead directly instead of answer, which takes one contiguous view and would need the
  // pieces joined first.
  jsonHead(w, status, header_pairs);
  for (Body::Piece& piece : json.take()) w.WriteShared(std::move(piece));
  w.Write("\n");
}

void writeError(ResponseWriter& w, int status, std::string_view message,
                std::initializer_list<std::string_view> header_pairs) {
  writeJSON(w, status,
            base::records::write<nlohmann::json>(base::wire::ErrorAnswer{std::string(message)}),
            header_pairs);
}

void writeOk(ResponseWriter& w, std::initializer_list<std::string_view> header_pairs) {
  writeJSON(w, 200, base::records::write<nlohmann::json>(base::wire::OkAnswer{}), header_pairs);
}

void text(ResponseWriter& w, int status, std::string_view message) {
  w.header().set("content-type", "text/plain;charset=utf-8");
  w.WriteHeader(status);
  w.Write(message);
}

// --- Content types ---------------------------------------------------------

std::string DetectContentType(std::string_view head) {
  head = head.substr(0, 512);
  auto starts = [&](std::string_view sig) { return head.starts_with(sig); };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("%PDF-")) return "application/pdf";
  if (starts("wOF2")) return "font/woff2";
  // The length is given because the signature starts with a zero byte: taken as a C string it
  // would be empty, and every input starts with an empty prefix.
  if (starts(std::string_view("\0asm", 4))) return "application/wasm";
  std::string_view t = head;
  while (!t.empty() &&
         (t.front() == ' ' || t.front() == '\t' || t.front() == '\r' || t.front() == '\n'))
    t.remove_prefix(1);
  // Folds only the input, so the signatures passed in must be lower case.
  auto lower_starts = [&](std::string_view sig) {
    if (t.size() < sig.size()) return false;
    for (size_t i = 0; i < sig.size(); ++i) {
      char c = t[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != sig[i]) return false;
    }
    return true;
  };
  if (lower_starts("<!doctype html") || lower_starts("<html") || lower_starts("<head") ||
      lower_starts("<body") || lower_starts("<script"))
    return "text/html; charset=utf-8";
  // Scans from the start of the head, with unsigned bytes: those from 0x80 up, as in UTF-8 text,
  // pass as text, where a signed char would make them negative and so below 0x20. Empty input
  // falls through to text/plain.
  for (unsigned char c : head)
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b) || c == 0x7f)
      return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

// --- Escapes ---------------------------------------------------------------

std::optional<std::string> PathUnescape(std::string_view s) {
  return unescape(s, false);
}
std::optional<std::string> QueryUnescape(std::string_view s) {
  return unescape(s, true);
}

std::string QueryEscape(std::string_view s) {
  std::string out;
  // Unsigned, so that c >> 4 stays within 0 to 15 as an index into kHex. Byte 0xC3 gives 12 and 3,
  // written "%C3"; a multi-byte character becomes one escape per byte.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Unlike QueryEscape, a space becomes "%20" here and "!*'()" stay as they are.
std::string encodeURIComponent(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

base::Result<size_t> StringBody::Read(char* buf, size_t n) {
  // The end is tested before the limit, so a body of exactly limit_ bytes ends normally and only a
  // longer one fails. With 10 bytes, a limit of 4 and n = 3, the reads give 3, then 1, then
  // TooLarge. A call with n = 0 also returns 0, which looks like the end.
  if (at_ >= bytes_.size()) return 0;
  if (at_ >= limit_) return base::fail(base::ErrorKind::TooLarge, std::string(kBodyTooLarge));
  size_t k = std::min({n, bytes_.size() - at_, limit_ - at_});
  std::memcpy(buf, bytes_.data() + at_, k);
  at_ += k;
  return k;
}

}  // namespace qv::api
