#include "qv/remote/remote.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "base/clock.h"
#include "base/fs.h"
#include "base/json_file.h"
#include "base/record.h"
#include "base/url.h"
#include "base/wire/machines.h"
#include "base/wire/terminal.h"
#include "qv/account/account.h"
#include "qv/account/signin.h"
#include "qv/account/transport.h"
#include "qv/home/home.h"

namespace qv::remote {
namespace {

// A recent failure to open a machine, kept beside its cookie.
struct Failure {
  std::optional<int64_t> at;
  std::string error;
  bool offline = false;
};

// The cookie another machine's share set, and where it holds.
struct Cached {
  std::optional<std::string> base, cookie;
  std::string pin;
  std::optional<int64_t> at;
};

struct Token {
  std::optional<std::string> token;
};

struct Hello {
  std::string AuthToken;
  int columns = 0, rows = 0;
};

}  // namespace
}  // namespace qv::remote

template <>
struct base::records::Decl<qv::remote::Failure> {
  using R = qv::remote::Failure;
  static constexpr auto fields = std::tuple{defaulted("at", &R::at), defaulted("error", &R::error),
                                            omit_empty("offline", &R::offline)};
};

template <>
struct base::records::Decl<qv::remote::Cached> {
  using R = qv::remote::Cached;
  static constexpr auto fields =
      std::tuple{defaulted("base", &R::base), defaulted("cookie", &R::cookie),
                 defaulted("pin", &R::pin), defaulted("at", &R::at)};
};

template <>
struct base::records::Decl<qv::remote::Token> {
  using R = qv::remote::Token;
  static constexpr auto fields =
      base::wire::terminal_token_fields<base::wire::TerminalTokenNamesOf<R>>();
};

template <>
struct base::records::Decl<qv::remote::Hello> {
  using R = qv::remote::Hello;
  static constexpr auto fields =
      base::wire::terminal_hello_fields<base::wire::TerminalHelloNamesOf<R>>();
};

namespace qv::remote {

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds kRequestLimit = 240s;
constexpr size_t kAnswerLimit = 8 << 20;

bool validSlug(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trimmed(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

std::string folder() {
  return base::join(home::Dir(), "remote");
}

// The first cookie with a value that the answer sets, as "name=value".
std::string firstCookie(const base::http::Response& r) {
  for (const auto& [name, value] : r.headers) {
    if (name != "set-cookie") continue;
    std::string pair = trimmed(value.substr(0, value.find(';')));
    size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == pair.size()) continue;
    return pair;
  }
  return {};
}

// The login's pin in the fragment of the address the key's answer sends to.
std::string pinOf(const base::http::Response& r) {
  for (const auto& [name, value] : r.headers) {
    if (name != "location") continue;
    size_t at = value.find("#qv-pin=");
    if (at == std::string::npos) return {};
    std::string pin = value.substr(at + 8);
    pin.resize(std::min(pin.find('&'), pin.size()));
    bool hex = pin.size() <= 64 && std::all_of(pin.begin(), pin.end(), [](char ch) {
                 return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
               });
    return hex ? pin : std::string();
  }
  return {};
}

// Whether the failure says the machine's share cannot be reached where it
// was: its tunnel answered 530, or nothing listened at the address.
bool isGone(const base::Error& e) {
  return e.is(base::ErrorKind::Unreachable);
}

bool isCancel(const base::Error& e, const base::Context& ctx) {
  return ctx.done() || e.is(base::ErrorKind::Cancelled) || e.is(base::ErrorKind::TimedOut);
}

// Files that hold the cookie are written whole through a sibling, 0600, so
// that two qv processes never leave a torn or wider file.
void writePrivate(const std::string& path, const nlohmann::ordered_json& j) {
  if (!base::make_dirs(folder(), 0700)) return;
  (void)base::write_json_atomic(path, j, 0600);
}

// The hold a recent failure puts on opening the machine: its error, or none.
std::optional<base::Error> recentFailure(const std::string& slug) {
  auto text = base::read_file(failFile(slug));
  if (!text) return std::nullopt;
  auto f = base::records::read<Failure>(json::parse(*text, nullptr, false)).value_or(Failure{});
  if (!f.at) return std::nullopt;
  int64_t age = base::now_ms() - *f.at;
  const int64_t hold = std::chrono::duration_cast<std::chrono::milliseconds>(kFailureHold).count();
  if (age < 0 || age >= hold) return std::nullopt;
  bool offline = f.offline;
  const std::string& error = f.error;
  auto secs = [](int64_t ms) { return std::llround(static_cast<double>(ms) / 1000.0); };
  return base::Error(
      offline ? base::ErrorKind::Offline : base::ErrorKind::None,
      fmt::format("{} (asked {}s ago; qv asks again in {}s)",
                  offline ? std::string(kOffline) : error, secs(age), secs(hold - age)));
}

void noteFailure(const std::string& slug, const base::Error& e) {
  writePrivate(failFile(slug),
               base::records::write(Failure{base::now_ms(), e.text(), IsOffline(e)}));
}

}  // namespace

std::string cacheFile(const std::string& slug) {
  return base::join(folder(), slug + ".json");
}

std::string failFile(const std::string& slug) {
  return base::join(folder(), slug + ".fail");
}

bool IsOffline(const base::Error& e) {
  return e.is(base::ErrorKind::Offline);
}

base::Result<account::Machine> Resolve(std::string_view query,
                                       const std::vector<account::Machine>& machines) {
  std::string q = trimmed(query);
  for (const auto& m : machines)
    if (m.slug == q) return m;
  std::string lq = lower(q);
  for (const auto& m : machines)
    if (lower(m.name) == lq || (!m.hostname.empty() && lower(m.hostname) == lq)) return m;
  return base::fail(kNoSuchMachine);
}

std::optional<std::pair<std::string, std::string>> SplitID(std::string_view id) {
  size_t slash = id.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  std::string_view pane = id.substr(slash + 1);
  if (pane.empty() || pane[0] != '%') return std::nullopt;
  return std::pair{std::string(id.substr(0, slash)), std::string(pane)};
}

Client::Client(account::Machine machine, std::string from)
    : machine_(std::move(machine)), from_(std::move(from)) {}

std::string Client::base() const {
  std::lock_guard lock(mu_);
  return base_;
}

std::string Client::cookie() const {
  std::lock_guard lock(mu_);
  return cookie_;
}

void Client::set(std::string base, std::string cookie, std::string pin) {
  std::lock_guard lock(mu_);
  base_ = std::move(base);
  cookie_ = std::move(cookie);
  pin_ = std::move(pin);
}

std::vector<std::pair<std::string, std::string>> Client::login(std::string& base) const {
  std::lock_guard lock(mu_);
  base = base_;
  std::vector<std::pair<std::string, std::string>> h = {{"cookie", cookie_}};
  if (!pin_.empty()) h.emplace_back("x-quorvel-pin", pin_);
  return h;
}

base::Result<std::shared_ptr<Client>> Open(const base::Context& ctx, const std::string& from,
                                           const account::Machine& machine) {
  if (!validSlug(machine.slug)) return base::fail(kNoSuchMachine);
  auto c = std::make_shared<Client>(machine, from);
  if (auto ok = c->Open(ctx); !ok) return base::fail(ok.error());
  return c;
}

base::Status Client::Open(const base::Context& ctx) {
  if (!validSlug(machine_.slug)) return base::fail(kNoSuchMachine);
  if (auto text = base::read_file(cacheFile(machine_.slug))) {
    auto c = base::records::read<Cached>(json::parse(*text, nullptr, false)).value_or(Cached{});
    if (c.cookie && c.base && c.at) {
      int64_t age = base::now_ms() - *c.at;
      if (!c.cookie->empty() && !c.base->empty() &&
          age < std::chrono::duration_cast<std::chrono::milliseconds>(kCookieLife).count()) {
        // A cache from before pins has none: the share's 401 opens again.
        set(*c.base, *c.cookie, c.pin);
        return {};
      }
    }
  }
  return open(ctx);
}

base::Status Client::open(const base::Context& ctx) {
  if (auto held = recentFailure(machine_.slug)) return base::fail(*held);
  auto ok = ask(ctx);
  if (!ok) {
    if (!ok.error().is(base::ErrorKind::SignedOut) && !isCancel(ok.error(), ctx))
      noteFailure(machine_.slug, ok.error());
    return ok;
  }
  std::error_code ec;
  std::filesystem::remove(failFile(machine_.slug), ec);
  return {};
}

base::Status Client::reopen(const base::Context& ctx) {
  std::error_code ec;
  std::filesystem::remove(cacheFile(machine_.slug), ec);
  return open(ctx);
}

base::Status Client::ask(const base::Context& ctx) {
  std::string token = account::accessToken(base::Context::WithTimeout(15s));
  if (token.empty()) return base::fail(base::ErrorKind::SignedOut, kNotSignedIn);
  base::http::Request req;
  req.method = "POST";
  req.url = account::Control() + "/api/machines/" + machine_.slug + "/open";
  req.headers = {{"authorization", "Bearer " + token}, {"content-type", "application/json"}};
  req.body = "{}";
  req.timeout = kRequestLimit;
  req.max_body = 64 << 10;
  auto answer = account::Send(std::move(req), ctx);
  if (!answer) return base::fail(answer.error().wrap("could not reach the control plane"));
  std::string location;
  switch (answer->status) {
    case 200: {
      auto opened =
          base::records::read<base::wire::MachineOpened>(json::parse(answer->body, nullptr, false));
      if (!opened || !opened->location)
        return base::fail(
            base::Error("the answer holds no address").wrap("bad answer from the control plane"));
      location = *opened->location;
      auto parts = base::parse_url(location);
      if (!parts || parts->scheme != "https")
        return base::fail("the control plane gave an address that is not https");
      break;
    }
    case 401:
      return base::fail(base::ErrorKind::SignedOut, kNotSignedIn);
    case 404:
      return base::fail(base::ErrorKind::Offline, kOffline);
    case 429:
      return base::fail(
          "the control plane is turning away this account's opens for now (HTTP 429)");
    case 502:
      return base::fail(machine_.name + " did not answer the control plane");
    default:
      return base::fail(fmt::format("control plane: HTTP {}", answer->status));
  }
  base::http::Request get;
  get.url = location;
  get.headers = {{"accept", "application/json"}};
  get.timeout = kRequestLimit;
  get.max_body = 1 << 20;
  auto got = account::Send(std::move(get), ctx);
  if (!got) return base::fail(got.error().wrap("could not reach " + machine_.name));
  std::string cookie = firstCookie(*got);
  if (cookie.empty())
    return base::fail(fmt::format("{} refused the key (HTTP {})", machine_.name, got->status));
  auto parts = base::parse_url(location);
  std::string host =
      parts->host.find(':') != std::string::npos ? "[" + parts->host + "]" : parts->host;
  std::string base = "https://" + host + (parts->port.empty() ? "" : ":" + parts->port);
  std::string pin = pinOf(*got);
  set(base, cookie, pin);
  writePrivate(cacheFile(machine_.slug),
               base::records::write(Cached{base, cookie, pin, base::now_ms()}));
  return {};
}

Reply Client::call(const base::Context& ctx, const std::string& method, const std::string& path,
                   const nlohmann::json* body, nlohmann::json* into) {
  std::string base;
  auto headers = login(base);
  if (base.empty()) return {0, base::fail("not opened")};
  base::http::Request req;
  req.method = method;
  req.url = base + path;
  req.headers = std::move(headers);
  req.headers.insert(req.headers.end(),
                     {{"accept", "application/json"}, {"x-qv-from", from_}, {"origin", base}});
  if (body) {
    req.body = body->dump();
    req.headers.push_back({"content-type", "application/json"});
  }
  req.timeout = kRequestLimit;
  req.max_body = kAnswerLimit;
  auto answer = account::Send(std::move(req), ctx);
  if (!answer) return {0, base::fail(answer.error())};
  if (answer->status == 530)
    return {530, base::fail(base::ErrorKind::Unreachable, "530: the machine's tunnel is down")};
  if (into) {
    json j = json::parse(answer->body, nullptr, false);
    if (!j.is_discarded()) *into = std::move(j);
  }
  return {answer->status, {}};
}

Reply Client::Do(const base::Context& ctx, const std::string& method, const std::string& path,
                 const nlohmann::json* body, nlohmann::json* into) {
  Reply first = call(ctx, method, path, body, into);
  bool retry =
      first.status == 401 || first.status == 403 || (!first.error && isGone(first.error.error()));
  if (!retry) return first;
  if (auto ok = reopen(ctx); !ok) return {first.status, base::fail(ok.error())};
  return call(ctx, method, path, body, into);
}

Client::Socket Client::terminal(const base::Context& ctx, const std::string& session,
                                const std::string& clientID, const std::string& device, int columns,
                                int rows, base::Error& error) {
  json token;
  Reply r = call(ctx, "GET", "/token", nullptr, &token);
  if (!r.error) {
    error = r.error.error();
    return {nullptr, r.status};
  }
  auto given = base::records::read<Token>(token).value_or(Token{});
  if (r.status != 200 || !given.token) {
    error = base::Error(fmt::format("{}: HTTP {}", machine_.name, r.status));
    return {nullptr, r.status};
  }
  std::string base;
  auto headers = login(base);
  auto parts = base::parse_url(base);
  std::vector<std::pair<std::string, std::string>> query;
  if (!clientID.empty()) query.push_back({"client", clientID});
  if (!device.empty()) query.push_back({"device", device});
  query.push_back({"session", session});
  base::net::WebSocket::DialOptions how;
  how.host = parts->host;
  how.port = parts->port.empty() ? 443 : std::atoi(parts->port.c_str());
  how.target = "/ws?" + base::form_encode(query);
  how.headers = std::move(headers);
  how.headers.insert(how.headers.end(), {{"Origin", base}, {"X-Qv-From", from_}});
  how.subprotocol = "tty";
  how.timeout = ctx.limit(30s);
  how.read_limit = 0;
  how.no_delay = true;
  how.tls = true;
  if (const char* ca = std::getenv(account::kCAFileSetting); ca && *ca) how.ca_file = ca;
  int status = 0;
  base::Error why;
  auto ws = TerminalSocket::Dial(std::move(how), status, why);
  if (!ws) {
    error = !why.message().empty() ? why
            : status == 530        ? base::Error(base::ErrorKind::Unreachable, "HTTP 530")
                                   : base::Error(fmt::format("HTTP {}", status));
    return {nullptr, status};
  }
  nlohmann::ordered_json first = base::records::write(Hello{*given.token, columns, rows});
  if (!ws->Send(first.dump(), true)) {
    // Closed before the first message: the other machine's close says why.
    if (ws->closed() && ws->close_code() != 0) {
      std::string why = ws->close_reason();
      if (why.empty()) why = fmt::format("closed ({})", ws->close_code());
      error = base::Error(fmt::format("{} closed the terminal: {}", machine_.name, why));
    } else {
      error = base::Error("the first message did not go out");
    }
    return {nullptr, 0};
  }
  return {std::move(ws), 101};
}

base::Result<std::unique_ptr<TerminalSocket>> Client::Terminal(const base::Context& ctx,
                                                               const std::string& session,
                                                               const std::string& clientID,
                                                               const std::string& device,
                                                               int columns, int rows) {
  base::Error error;
  Socket s = terminal(ctx, session, clientID, device, columns, rows, error);
  if (s.ws) return std::move(s.ws);
  if (s.status != 401 && s.status != 403 && !isGone(error)) return base::fail(error);
  if (auto ok = reopen(ctx); !ok) return base::fail(ok.error());
  s = terminal(ctx, session, clientID, device, columns, rows, error);
  if (s.ws) return std::move(s.ws);
  return base::fail(error);
}

base::Status Resize(TerminalSocket& ws, int columns, int rows) {
  nlohmann::ordered_json size = {{"columns", columns}, {"rows", rows}};
  if (!ws.Send("1" + size.dump(), false, 5s)) return base::fail("the size did not go out");
  return {};
}

}  // namespace qv::remote
