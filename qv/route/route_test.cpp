#include "qv/route/route.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/route/tailscale.h"

namespace qv::route {
namespace {

TEST(Route, ParseLoadSave) {
  EXPECT_EQ(*Parse("relay"), "relay");
  EXPECT_EQ(Parse("Tailscale").error().text(),
            "no route \"Tailscale\": tailscale, cloudflare, relay or cloud");
  base::testing::TempDir dir;
  std::string home = dir / "h";
  ASSERT_TRUE(Load(home) && !*Load(home));
  EXPECT_FALSE(Save(home, "nowhere"));
  EXPECT_FALSE(base::exists(home + "/route.json"));
  ASSERT_TRUE(Save(home, "tailscale"));
  EXPECT_EQ(*base::read_file(home + "/route.json"), "{\"mode\":\"tailscale\"}\n");
  EXPECT_EQ((*Load(home))->mode, "tailscale");
}

TEST(Route, EffectiveAndChosen) {
  const std::string complete = R"({"server":"relay.example","token":"t"})";
  const std::string partial = R"({"server":"relay.example","token":""})";
  struct Case {
    const char* name;
    std::optional<std::string> route, relay;
    std::string mode, note;
    bool chosen;
  };
  const Case cases[] = {
      {"nothing", {}, {}, "cloudflare", "", false},
      {"a relay alone", {}, complete, "relay", "", true},
      {"an incomplete relay alone", {}, partial, "cloudflare", "", false},
      {"tailscale, unchecked", R"({"mode":"tailscale"})", {}, "tailscale", "", true},
      {"cloudflare over a relay", R"({"mode":"cloudflare"})", complete, "cloudflare", "", true},
      {"cloud", R"({"mode":"cloud"})", {}, "cloudflare", kCloudNote, true},
      {"relay without a record", R"({"mode":"relay"})", partial, "cloudflare",
       "no relay set (qv relay set <host>)", true},
      {"relay", R"({"mode":"relay"})", complete, "relay", "", true},
      {"capitals", R"({"mode":"Relay"})", complete, "cloudflare",
       "@/route.json: no route \"Relay\": tailscale, cloudflare, relay or cloud", true},
      {"not JSON", "{", {}, "cloudflare", "@/route.json: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::testing::TempDir dir;
    std::string home = dir.path();
    if (c.route) {
      ASSERT_TRUE(base::write_file(home + "/route.json", *c.route, 0600));
    }
    if (c.relay) {
      ASSERT_TRUE(base::write_file(home + "/relay.json", *c.relay, 0600));
    }
    auto r = Effective(home);
    EXPECT_EQ(r.mode, c.mode);
    std::string note = c.note;
    if (note.starts_with("@")) note = home + note.substr(1);
    if (std::string(c.name) == "not JSON")
      EXPECT_TRUE(r.note.starts_with(note)) << r.note;
    else
      EXPECT_EQ(r.note, note);
    // A valid route.json or a complete relay is a choice; capitals with a
    // complete relay count through the relay.
    EXPECT_EQ(Chosen(home), c.chosen);
  }
}

TEST(Tailnet, StatusOutput) {
  struct Case {
    const char* name;
    std::string out;
    bool accepted, joined;
    std::string ip, dns;
    bool https;
  };
  const Case cases[] = {
      {"not JSON", "tailscale: not running", false, false, "", "", false},
      {"no state", R"({"Self":{}})", false, false, "", "", false},
      {"state without self", R"({"BackendState":"NeedsLogin"})", true, false, "", "", false},
      {"running with https",
       R"({"BackendState":"Running","CertDomains":["BOX.tail1.ts.net."],
           "Self":{"DNSName":"box.tail1.ts.net.","TailscaleIPs":["fd7a::1","100.101.2.3"]}})",
       true, true, "100.101.2.3", "box.tail1.ts.net", true},
      {"running, no certificates",
       R"({"BackendState":"Running","Self":{"DNSName":"box.ts.net.","TailscaleIPs":["100.64.0.9"]}})",
       true, true, "100.64.0.9", "box.ts.net", false},
      {"stopped with addresses",
       R"({"BackendState":"Stopped","Self":{"DNSName":"box.","TailscaleIPs":["100.64.0.9"]}})",
       true, false, "100.64.0.9", "box", false},
      {"no tailnet address",
       R"({"BackendState":"Running","Self":{"TailscaleIPs":["10.0.0.1","100.128.0.1"]}})", true,
       false, "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = parseStatus(c.out);
    ASSERT_EQ(t.has_value(), c.accepted);
    if (!t) continue;
    EXPECT_EQ(t->joined, c.joined);
    EXPECT_EQ(t->ip, c.ip);
    EXPECT_EQ(t->dnsName, c.dns);
    EXPECT_EQ(t->https, c.https);
  }
  EXPECT_EQ(*tailnetAddress("::ffff:100.100.1.1"), "100.100.1.1");
  EXPECT_FALSE(tailnetAddress("100.63.255.255"));
  EXPECT_EQ(to_json(Tailnet{.joined = true, .ip = "100.64.0.1"}).dump(),
            R"({"joined":true,"ip":"100.64.0.1","https":false})");
}

}  // namespace
}  // namespace qv::route
