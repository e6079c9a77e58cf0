#include "qv/agent/page_policy.h"

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/encoding.h"

namespace qv::agent {

using api::Headers;

namespace {

std::string digest(std::string_view text) {
  return "'sha256-" + base::base64_encode(base::sha256(text)) + "'";
}

// The sources of one directive of a policy.
std::string directive(const std::string& policy, const std::string& name) {
  size_t at = policy.find(name + " ");
  if (at == std::string::npos) return "<missing>";
  size_t end = policy.find(';', at);
  return policy.substr(at + name.size() + 1,
                       end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
}

TEST(PagePolicy, InlineScriptsAreAllowedByTheirDigestAndNothingElse) {
  struct Case {
    std::string what, html, scripts;
  };
  const Case cases[] = {
      {"no script", "<p>hi</p>", "'self'"},
      {"one inline script", "<script>window.A = 1;</script>", "'self' " + digest("window.A = 1;")},
      {"a script from a file", "<script type=\"module\" crossorigin src=\"/assets/a.js\"></script>",
       "'self'"},
      {"a bare src attribute", "<script src></script>", "'self'"},
      {"both, and upper case",
       "<SCRIPT>a()</SCRIPT><script src=/x.js></script><script type=\"module\">\nb()\n</script>",
       "'self' " + digest("a()") + " " + digest("\nb()\n")},
      {"attributes that only look like src", "<script data-src=\"x\" srcdoc=\"y\">c()</script>",
       "'self' " + digest("c()")},
      {"not a script element", "<scripts>d()</scripts>", "'self'"},
      {"an unclosed script", "<script>e()", "'self'"},
  };
  for (const auto& c : cases) {
    std::string policy = PagePolicy(c.html, "", "");
    EXPECT_EQ(directive(policy, "script-src"), c.scripts) << c.what << ": " << policy;
  }
}

TEST(PagePolicy, WebsocketAddressesAndPicturesOnlyWhenPlain) {
  struct Case {
    std::string host, picture, connect, images;
  };
  const Case cases[] = {
      {"", "", "'self'", "'self'"},
      {"127.0.0.1:8080", "", "'self' ws://127.0.0.1:8080 wss://127.0.0.1:8080", "'self'"},
      {"Calm-River.trycloudflare.com", "",
       "'self' ws://calm-river.trycloudflare.com wss://calm-river.trycloudflare.com", "'self'"},
      {"[::1]:9", "", "'self' ws://[::1]:9 wss://[::1]:9", "'self'"},
      {"a; script-src *", "", "'self'", "'self'"},
      {"a b", "", "'self'", "'self'"},
      {"", "https://Pics.example.com/p.png?sz=1", "'self'", "'self' https://pics.example.com"},
      {"", "https://pics.example.com:8443", "'self'", "'self' https://pics.example.com:8443"},
      {"", "http://pics.example.com/p.png", "'self'", "'self'"},
      {"", "https://user@pics.example.com/p.png", "'self'", "'self'"},
      {"", "https://x.example; script-src *", "'self'", "'self'"},
  };
  for (const auto& c : cases) {
    std::string policy = PagePolicy("", c.host, c.picture);
    EXPECT_EQ(directive(policy, "connect-src"), c.connect) << c.host << ": " << policy;
    EXPECT_EQ(directive(policy, "img-src"), c.images) << c.picture << ": " << policy;
  }
  std::string policy = PagePolicy("", "", "");
  EXPECT_EQ(directive(policy, "default-src"), "'self'");
  EXPECT_EQ(directive(policy, "object-src"), "'none'");
  EXPECT_EQ(directive(policy, "frame-ancestors"), "'self'");
  EXPECT_EQ(directive(policy, "form-action"), "'self'");
}

TEST(BrowserHeaders, NoSniffingAndFramedOnlyByOurOwnPages) {
  Headers h;
  h.set("x-frame-options", "ALLOW-FROM https://x.example");
  SetBrowserHeaders(h);
  EXPECT_EQ(h.get("x-content-type-options"), "nosniff");
  EXPECT_EQ(h.get("x-frame-options"), "SAMEORIGIN");
  EXPECT_EQ(HashSource("a"), digest("a"));
}

TEST(BrowserHeaders, TheFrameRuleStaysOnWhatABrowserMayShowAsAPage) {
  const struct {
    std::string type;
    bool kept;
  } cases[] = {
      {"text/html; charset=utf-8", true},
      {"image/svg+xml", true},
      {"text/plain; charset=utf-8", true},
      {"application/octet-stream", true},
      {"image/png", true},
      {"", true},
      {"application/json", false},
      {"application/json;charset=utf-8", false},
      {"Application/JSON ; charset=utf-8", false},
      {"text/javascript; charset=utf-8", false},
      {"application/javascript", false},
      {"text/css; charset=utf-8", false},
      {"application/manifest+json", false},
      {"application/json-seq", true},
  };
  for (const auto& c : cases) {
    Headers h;
    SetBrowserHeaders(h);
    if (!c.type.empty()) h.set("content-type", c.type);
    FrameRuleOnPagesOnly(h);
    EXPECT_EQ(h.has("x-frame-options"), c.kept) << c.type;
    EXPECT_EQ(h.get("x-content-type-options"), "nosniff") << c.type;
  }
}

}  // namespace
}  // namespace qv::agent
