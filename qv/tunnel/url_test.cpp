/*
 * Checks how a tunnel program's printed output is turned into one public address, on whole texts
 * and, through TunnelWatch, on text that arrives in pieces, and how durations and the tunnel's
 * status are written out. The quick-tunnel domain is read from the environment, so the
 * FindTunnelURL and quickTunnel tests set or clear that variable with ScopedEnv before they call
 * the code.
 */
#include "qv/tunnel/url.h"

#include <gtest/gtest.h>

#include "base/testing/testing.h"
#include "qv/tunnel/keeper.h"

namespace qv::tunnel {
namespace {

TEST(FindTunnelURL, PicksTheAddressByKind) {
  base::testing::ScopedEnv domain("QUORVEL_QUICK_TUNNEL_DOMAIN", std::nullopt);
  struct {
    const char* output;
    const char* want;
  } cases[] = {
      {"relay url: https://relay.example.net:8443\n", "https://relay.example.net:8443"},
      {"tailscale url: https://box.tail1234.ts.net\n", "https://box.tail1234.ts.net"},
      {"INF |  https://calm-river-42.trycloudflare.com  |\nrelay url: http://r.example:80\n",
       "http://r.example:80"},
      {"tailscale url: https://a.ts.net\nrelay url: https://b.example\n", "https://b.example"},
      {"INF https://api.trycloudflare.com\nINF |  https://blue-sky.trycloudflare.com  |",
       "https://blue-sky.trycloudflare.com"},
      {"INF Requesting new quick Tunnel on trycloudflare.com...", ""},
      {"INF https://api.trycloudflare.com only", ""},
      {"https://UPPER.trycloudflare.com", ""},
      {"https://x.trycloudflare.com.evil.example", "https://x.trycloudflare.com"},
      {"https://q.trycloudflare.com\n  relay url: https://r.example:8443/path\n",
       "https://r.example:8443"},
      {"relay url: ftp://x\n", ""},
      {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(FindTunnelURL(c.output), c.want) << c.output;
}

TEST(FindTunnelURL, QuickTunnelDomainIsASetting) {
  base::testing::ScopedEnv domain("QUORVEL_QUICK_TUNNEL_DOMAIN", "quick.example");
  EXPECT_EQ(FindTunnelURL("at https://one-two.quick.example now"), "https://one-two.quick.example");
  EXPECT_EQ(FindTunnelURL("at https://one-two.trycloudflare.com now"), "");
  EXPECT_TRUE(quickTunnel("https://a.quick.example"));
  EXPECT_FALSE(quickTunnel("https://a.trycloudflare.com"));
}

TEST(QuickTunnel, OnlyHostsUnderTheDomain) {
  base::testing::ScopedEnv domain("QUORVEL_QUICK_TUNNEL_DOMAIN", std::nullopt);
  // The domain needs a label and a dot in front of it: the bare domain fails, and so does
  // eviltrycloudflare.com, though it ends in the same letters. A port and a trailing slash do not
  // matter.
  struct {
    const char* address;
    bool want;
  } cases[] = {
      {"https://calm-river.trycloudflare.com", true},
      {"https://calm-river.trycloudflare.com:443/", true},
      {"https://trycloudflare.com", false},
      {"https://eviltrycloudflare.com", false},
      {"https://relay.example.net", false},
      {"not an address", false},
      {"", false},
  };
  for (auto& c : cases) EXPECT_EQ(quickTunnel(c.address), c.want) << c.address;
}

TEST(TunnelWatch, CopiesEverythingAndFindsTheAddressOnce) {
  std::string copied;
  std::vector<std::string> found;
  TunnelWatch w([&](std::string_view b) { copied.append(b); },
                [&](const std::string& u) { found.push_back(u); });
  // The write ends in the middle of the host name, so the address can be found only if the
  // unfinished line is kept until the next write.
  w.write("INF starting\nINF |  https://split-add");
  EXPECT_TRUE(found.empty());
  w.write("ress.trycloudflare.com  |\n");
  w.write("INF |  https://second.trycloudflare.com  |\n");
  EXPECT_EQ(found, std::vector<std::string>{"https://split-address.trycloudflare.com"});
  EXPECT_EQ(copied,
            "INF starting\nINF |  https://split-address.trycloudflare.com  |\nINF |  "
            "https://second.trycloudflare.com  |\n");
}

TEST(TunnelWatch, KeepsOnlyTheLast4096BytesOfALongLine) {
  base::testing::ScopedEnv domain("QUORVEL_QUICK_TUNNEL_DOMAIN", std::nullopt);
  std::vector<std::string> found;
  TunnelWatch w(nullptr, [&](const std::string& u) { found.push_back(u); });
  // The address's start falls out of the window: it is not found.
  w.write("https://");
  // The 8 bytes of the scheme are followed by 5000 more, so the last 4096 no longer hold them when
  // the domain arrives.
  w.write(std::string(5000, 'b'));
  w.write(".trycloudflare.com\n");
  EXPECT_TRUE(found.empty());
  // Within the window it is.
  w.write(std::string(4000, 'x') + "relay url: ");
  // 4000 filler bytes, 11 of label and 18 of address make 4029, which still fits in 4096.
  w.write("https://r.example\n");
  EXPECT_EQ(found, std::vector<std::string>{"https://r.example"});
}

TEST(TunnelWatch, DoneFromTheStartOnlyCopies) {
  std::string copied;
  bool called = false;
  TunnelWatch w([&](std::string_view b) { copied.append(b); },
                [&](const std::string&) { called = true; }, true);
  w.write("relay url: https://r.example\n");
  EXPECT_FALSE(called);
  EXPECT_EQ(copied, "relay url: https://r.example\n");
}

TEST(GoDuration, ReadsLikeGo) {
  using std::chrono::milliseconds;
  // Zero units below the largest are kept (60000 ms is 1m0s), and less than a second is written in
  // ms.
  struct {
    int64_t ms;
    const char* want;
  } cases[] = {{0, "0s"},        {1000, "1s"},        {30000, "30s"}, {60000, "1m0s"},
               {303000, "5m3s"}, {3723000, "1h2m3s"}, {250, "250ms"}, {1500, "1.5s"}};
  for (auto& c : cases) EXPECT_EQ(goDuration(milliseconds(c.ms)), c.want) << c.ms;
}

TEST(TunnelStatus, LeavesOutEmptyFields) {
  // An empty string or a 0 means that the field has no value. Comparing the dumped text fixes the
  // order of the keys too.
  EXPECT_EQ(to_json(TunnelStatus{"down", "", 0, 0}).dump(), R"({"state":"down"})");
  EXPECT_EQ(to_json(TunnelStatus{"up", "https://a.trycloudflare.com", 42, 0}).dump(),
            R"({"state":"up","url":"https://a.trycloudflare.com","pid":42})");
  EXPECT_EQ(to_json(TunnelStatus{"down", "", 0, 1700000000000}).dump(),
            R"({"state":"down","downSince":1700000000000})");
}

}  // namespace
}  // namespace qv::tunnel
