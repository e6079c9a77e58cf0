// Finding a tunnel's public address in what its child printed.
#pragma once

#include <string>
#include <string_view>

namespace qv::agent {

// The domain under which the Cloudflare quick-tunnel service hands out addresses.
inline constexpr const char* kQuickTunnelDomain = "trycloudflare.com";

// The first of: the relay's address ("relay url: ..."), the Tailscale
// address ("tailscale url: ..."), a quick-tunnel address that is not the
// service's own API address; "" when there is none.
std::string FindTunnelURL(std::string_view text);

}  // namespace qv::agent
