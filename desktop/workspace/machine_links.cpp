/*
 * Turns a saved target into a share client: from the agent record for this machine, through a
 * control plane open for another. A remote call looks in the cache, queues on its machine's gate,
 * looks again, honours a running hold, and only then opens the address and trades it for a cookie
 * and pin. Cache, gates, holds and the open count sit in the shared MachineLinks under one mutex,
 * which is let go before each wait.
 */
#include "desktop/workspace/machine_links.h"

#include <fmt/format.h>

#include "base/open_hold.h"
#include "desktop/core/account/control.h"
#include "desktop/core/local/home.h"
#include "desktop/core/net/http_client.h"

namespace desktop::workspace {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool plain_text(std::string_view s) {
  for (char ch : s) {
    // Where char is signed, bytes from 0x80 up would be negative, so the cast comes before the
    // range check; they fail it, as do 0x7f and control characters other than tab.
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> cookie_pair(const std::vector<std::string>& set_cookie) {
  for (const auto& v : set_cookie) {
    if (!plain_text(v)) continue;
    // "sid=abc; Path=/" gives "sid=abc"; a value whose first part has no '=' is passed over for
    // the next one.
    std::string_view part = v;
    if (auto cut = part.find(';'); cut != std::string_view::npos) part = part.substr(0, cut);
    part = trim(part);
    if (part.find('=') != std::string_view::npos) return std::string(part);
  }
  return std::nullopt;
}

std::string login_pin(std::string_view location) {
  size_t at = location.find("#qv-pin=");
  if (at == std::string_view::npos) return {};
  // The marker is 8 characters long, so "#qv-pin=ab12&x=1" yields "ab12"; without '&' the rest is
  // taken. Upper-case hex, an empty pin or more than 64 characters give an empty result.
  std::string_view pin = location.substr(at + 8);
  pin = pin.substr(0, pin.find('&'));
  if (pin.empty() || pin.size() > 64) return {};
  for (char c : pin)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
  return std::string(pin);
}

core::Url share_base_of(core::Url location) {
  // (A one-character literal here trips GCC 12's bogus -Wrestrict.)
  location.path = std::string(1, '/');
  location.query.reset();
  location.fragment.reset();
  return location;
}

boost::asio::awaitable<base::Result<core::ShareClient>> open_machine_address(
    MachineLinksHandle links, SavedTarget target, bool force) {
  if (is_local(target)) {
    auto rec = core::read_agent_record();
    if (!rec) co_return std::unexpected(base::Error("qv is not running on this machine"));
    co_return core::loopback_client(*rec);
  }
  std::string slug = std::get<RemoteTarget>(target).slug;
  auto cached = [&]() -> std::optional<core::ShareClient> {
    std::lock_guard lock(links->mu);
    if (auto it = links->by_slug.find(slug); it != links->by_slug.end()) return it->second;
    return std::nullopt;
  };
  if (!force)
    if (auto hit = cached()) co_return *hit;
  std::shared_ptr<core::AsyncMutex> gate;
  {
    // The gate is made once per slug and copied out, since waiting on it must happen with the
    // mutex released.
    std::lock_guard lock(links->mu);
    auto& g = links->opening[slug];
    if (!g) g = std::make_shared<core::AsyncMutex>();
    gate = g;
  }
  auto locking = gate->lock();
  co_await std::move(locking);
  // Unlocks on every co_return below, failures included; without it later callers for this machine
  // would keep waiting.
  struct Release {
    std::shared_ptr<core::AsyncMutex> gate;
    ~Release() { gate->unlock(); }
  } release{gate};
  // The open this task waited for may have brought the link, or failed.
  if (!force)
    if (auto hit = cached()) co_return *hit;
  {
    // Checked behind the gate, so a task that waited for a failing open gets that error while the
    // hold runs; forced calls do too.
    std::lock_guard lock(links->mu);
    if (auto it = links->held.find(slug);
        it != links->held.end() && std::chrono::steady_clock::now() < it->second.until)
      co_return std::unexpected(it->second.error);
    ++links->opens;
  }
  auto failed = [&](base::Error e) {
    std::lock_guard lock(links->mu);
    // A first failure creates the entry and passes 1 to open_hold; the count outlives an expired
    // hold, so the next failure passes 2, until a success erases it.
    MachineLinks::Held& h = links->held[slug];
    ++h.failures;
    h.until = std::chrono::steady_clock::now() + base::open_hold(h.failures);
    h.error = e;
    return std::unexpected(std::move(e));
  };
  auto opening = core::open_machine(slug);
  auto location = co_await std::move(opening);
  if (!location) co_return failed(location.error());
  // The one-time key: the share answers it with its login cookie.
  core::HttpRequest req;
  req.url = location->text();
  req.headers = {{"accept", "application/json"}};
  req.no_proxy = false;
  auto client = core::http_client();
  auto sending = client.send(std::move(req));
  auto answer = co_await std::move(sending);
  if (!answer) co_return failed(answer.error());
  std::vector<std::string> cookies;
  std::string pin;
  for (const auto& [name, value] : answer->headers) {
    if (name == "set-cookie") cookies.push_back(value);
    if (name == "location") pin = login_pin(value);
  }
  // A usable cookie decides success; the status only goes into the error text.
  auto pair = cookie_pair(cookies);
  if (!pair)
    co_return failed(
        base::Error(fmt::format("the machine refused the key (HTTP {})", answer->status)));
  core::ShareClient out;
  out.auth = {core::ShareAuth::Kind::Cookie, std::move(*pair), std::move(pin)};
  out.base = share_base_of(*location);
  {
    std::lock_guard lock(links->mu);
    links->by_slug[slug] = out;
    links->held.erase(slug);
  }
  co_return out;
}

terminal::Connector machine_connector(MachineLinksHandle links, SavedTarget target) {
  return [links, target](bool refresh) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
    auto op = open_machine_address(links, target, refresh);
    co_return co_await std::move(op);
  };
}

}  // namespace desktop::workspace
