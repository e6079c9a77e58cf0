// Finding a tunnel child's public address in what it prints.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qv::tunnel {

// The domain under which the Cloudflare quick-tunnel service hands out
// addresses: QUORVEL_QUICK_TUNNEL_DOMAIN when set, else "trycloudflare.com".
std::string quickTunnelDomain();

// The first relay address, else the first Tailscale address, else the first
// quick-tunnel address that is not the service's own API address; else empty.
std::string FindTunnelURL(std::string_view bytes);

// Whether the address is a quick-tunnel address: it parses and its host
// (without port) ends with a dot and the quick-tunnel domain.
bool quickTunnel(const std::string& address);

// The scheme, host and port of an http(s) address; empty when it does not parse.
struct URL {
  std::string scheme, host;
  int port = 0;  // 0: the scheme's own
};
bool parseURL(const std::string& address, URL* out);

using Writer = std::function<void(std::string_view)>;

// The writer through which a child's log is copied to the share's error
// output; it calls `found` once with the first address the output holds,
// even one split over two writes.
class TunnelWatch {
 public:
  TunnelWatch(Writer out, std::function<void(const std::string&)> found, bool done = false);
  void write(std::string_view bytes);

 private:
  Writer out_;
  std::function<void(const std::string&)> found_;
  std::string line_;  // not yet searched past; at most 4096 bytes
  bool done_;
};

}  // namespace qv::tunnel
