#include "qv/agent/tunnel_url.h"

#include <gtest/gtest.h>

namespace {

TEST(FindTunnelURL, FirstHitInOrder) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"", ""},
      {"nothing here\n", ""},
      {"INF |  https://quick-brown-fox.trycloudflare.com  |\n", "https://quick-brown-fox.trycloudflare.com"},
      // The service's own API address is not a tunnel.
      {"POST https://api.trycloudflare.com/tunnel\nhttps://a-b-c.trycloudflare.com\n", "https://a-b-c.trycloudflare.com"},
      {"https://api.trycloudflare.com only\n", ""},
      // Upper case and other domains are not quick-tunnel addresses.
      {"https://Upper.trycloudflare.com https://x.example.com\n", ""},
      // A relay address wins over a quick tunnel, a Tailscale one too.
      {"https://q.trycloudflare.com\n  relay url: https://r.example:8443/path\n", "https://r.example:8443"},
      {"https://q.trycloudflare.com\n  tailscale url: https://box.tail1.ts.net\n", "https://box.tail1.ts.net"},
      {"tailscale url: https://t.ts.net relay url: http://relay.example", "http://relay.example"},
      {"relay url: ftp://x\n", ""},
  };
  for (auto& c : cases) EXPECT_EQ(qv::agent::FindTunnelURL(c.text), c.want) << c.text;
}

}  // namespace
