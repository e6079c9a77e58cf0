#include "qv/tunnel/url.h"

#include <re2/re2.h>

#include <cstdlib>

namespace qv::tunnel {

namespace {

constexpr size_t kPending = 4096;

const RE2& relay_line() {
  static const RE2 re(R"(relay url: (https?://[A-Za-z0-9.-]+(?::[0-9]+)?))");
  return re;
}
const RE2& tailscale_line() {
  static const RE2 re(R"(tailscale url: (https?://[A-Za-z0-9.-]+(?::[0-9]+)?))");
  return re;
}

}  // namespace

std::string quickTunnelDomain() {
  const char* d = std::getenv("QUORVEL_QUICK_TUNNEL_DOMAIN");
  return d && *d ? d : "trycloudflare.com";
}

std::string FindTunnelURL(std::string_view bytes) {
  re2::StringPiece text(bytes.data(), bytes.size());
  std::string found;
  if (RE2::PartialMatch(text, relay_line(), &found)) return found;
  if (RE2::PartialMatch(text, tailscale_line(), &found)) return found;
  std::string domain = quickTunnelDomain();
  RE2 quick("(https://[a-z0-9-]+\\." + RE2::QuoteMeta(domain) + ")");
  std::string api = "https://api." + domain;
  re2::StringPiece rest = text;
  while (RE2::FindAndConsume(&rest, quick, &found)) {
    if (found != api) return found;
  }
  return {};
}

bool parseURL(const std::string& address, URL* out) {
  auto sep = address.find("://");
  if (sep == std::string::npos) return false;
  URL u;
  u.scheme = address.substr(0, sep);
  if (u.scheme != "http" && u.scheme != "https") return false;
  std::string rest = address.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.find('@') != std::string::npos) return false;
  std::string host = rest;
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string::npos) return false;
    host = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    if (!rest.empty())
      rest = rest.substr(1);
    else
      rest.clear();
  } else if (auto colon = rest.rfind(':'); colon != std::string::npos) {
    host = rest.substr(0, colon);
    rest = rest.substr(colon + 1);
  } else {
    rest.clear();
  }
  if (host.empty()) return false;
  if (!rest.empty()) {
    char* end = nullptr;
    long p = std::strtol(rest.c_str(), &end, 10);
    if (*end != '\0' || p <= 0 || p > 65535) return false;
    u.port = static_cast<int>(p);
  }
  u.host = host;
  *out = u;
  return true;
}

bool quickTunnel(const std::string& address) {
  URL u;
  if (!parseURL(address, &u)) return false;
  std::string suffix = "." + quickTunnelDomain();
  return u.host.size() > suffix.size() && u.host.ends_with(suffix);
}

TunnelWatch::TunnelWatch(Writer out, std::function<void(const std::string&)> found, bool done)
    : out_(std::move(out)), found_(std::move(found)), done_(done) {}

void TunnelWatch::write(std::string_view bytes) {
  if (out_) out_(bytes);
  if (done_) return;
  line_.append(bytes);
  if (std::string url = FindTunnelURL(line_); !url.empty()) {
    done_ = true;
    line_.clear();
    line_.shrink_to_fit();
    if (found_) found_(url);
    return;
  }
  if (auto nl = line_.rfind('\n'); nl != std::string::npos) line_.erase(0, nl + 1);
  if (line_.size() > kPending) line_.erase(0, line_.size() - kPending);
}

}  // namespace qv::tunnel
