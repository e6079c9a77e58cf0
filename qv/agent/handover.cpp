#include "qv/agent/handover.h"

#include <charconv>

#include "base/crypto.h"
#include "base/fd_pass.h"
#include "base/wire/handover.h"

namespace qv::agent {

namespace {

// The headers a tunnel or a proxy in front of the share sets.
constexpr const char* kForwarded[] = {"cf-connecting-ip", "cf-ray", "x-forwarded-for",
                                      "cf-access-jwt-assertion"};

// "host:port" or "[v6]:port" with a loopback host.
bool loopbackPeer(const std::string& addr) {
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos || colon + 1 >= addr.size()) return false;
  std::string host = addr.substr(0, colon);
  std::string_view port(addr.data() + colon + 1, addr.size() - colon - 1);
  int p = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
  if (ec != std::errc() || end != port.data() + port.size()) return false;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host == "::1") return true;
  // 127.0.0.0/8, written as four decimal parts.
  int parts[4];
  const char* s = host.data();
  const char* e = s + host.size();
  for (int i = 0; i < 4; ++i) {
    auto [next, err] = std::from_chars(s, e, parts[i]);
    if (err != std::errc() || next == s || parts[i] < 0 || parts[i] > 255) return false;
    s = next;
    if (i < 3) {
      if (s == e || *s != '.') return false;
      ++s;
    }
  }
  return s == e && parts[0] == 127;
}

int askerPid(const api::Request& r) {
  std::string v = r.query.get("pid");
  int pid = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), pid);
  if (ec != std::errc() || end != v.data() + v.size()) return 0;
  return pid;
}

}  // namespace

int handoverAllowed(const api::Request& r, const std::string& token) {
  if (r.method != base::wire::routes::handover.method) return 405;
  // Whatever the relay or the tailnet brings arrives from 127.0.0.1 too.
  if (r.tunneled || !loopbackPeer(r.remote_addr)) return 403;
  for (const char* h : kForwarded)
    if (!r.headers.get(h).empty()) return 403;
  std::string given = r.headers.get("x-quorvel-token");
  if (token.empty() || !base::constant_time_equal(given, token)) return 403;
  return 0;
}

void HandoverDoor::set(HandoverProvider provider, std::function<void(std::function<void()>)> start,
                       ListenerGiver giveListener) {
  std::lock_guard lock(mu_);
  provider_ = std::move(provider);
  start_ = std::move(start);
  giveListener_ = std::move(giveListener);
}

void HandoverDoor::serve(api::ResponseWriter& w, api::Request& r) {
  if (int status = handoverAllowed(r, token_)) {
    api::writeError(w, status, "not allowed");
    return;
  }
  HandoverProvider provider;
  std::function<void(std::function<void()>)> letGo;
  ListenerGiver give;
  {
    std::lock_guard lock(mu_);
    provider = provider_;
    letGo = start_;
    give = giveListener_;
  }
  if (!provider || handingOver_.exchange(true)) {
    api::writeError(w, 409, "not handing over");
    return;
  }
  auto [info, handOver] = provider();
  if (info.tunnelPid > 0) {
    uint64_t job = share_ ? share_(askerPid(r), info.tunnelPid) : 0;
    info.tunnelJob = job;
    if (job == 0) info.tunnelPid = 0;
  }
  api::writeOrderedJSON(w, 200, to_json(info), {"cache-control", "no-store"}, false);
  if (!handOver || !letGo) return;
  const std::string inbox = r.query.get("listener");
  if (give && base::IsInboxName(inbox))
    handOver = [give, inbox, rest = std::move(handOver)] {
      give(inbox);
      rest();
    };
  letGo(std::move(handOver));
}

}  // namespace qv::agent
