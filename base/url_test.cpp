#include "base/url.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Url, PartsThatDecideWhereARequestGoes) {
  struct {
    const char* url;
    bool ok;
    const char *scheme, *host, *port;
  } cases[] = {
      {"https://Example.COM/x?y#z", true, "https", "example.com", ""},
      {"HTTP://127.0.0.1:8080", true, "http", "127.0.0.1", "8080"},
      {"http://[::1]:9/p", true, "http", "::1", "9"},
      {"http://user:pw@host.example:1", true, "http", "host.example", "1"},
      {"http://127.0.0.1@evil.example/", true, "http", "evil.example", ""},
      {"http://host?x=@other", true, "http", "host", ""},
      {"127.0.0.1:80", false, "", "", ""},
      {"http://", false, "", "", ""},
      {"http://[::1", false, "", "", ""},
      {"http://host:port", false, "", "", ""},
      {"://host", false, "", "", ""},
  };
  for (auto& c : cases) {
    auto p = parse_url(c.url);
    ASSERT_EQ(p.has_value(), c.ok) << c.url;
    if (!p) continue;
    EXPECT_EQ(p->scheme, c.scheme) << c.url;
    EXPECT_EQ(p->host, c.host) << c.url;
    EXPECT_EQ(p->port, c.port) << c.url;
  }
  for (const char* yes : {"localhost", "127.0.0.1", "127.255.0.9", "::1"})
    EXPECT_TRUE(is_loopback_host(yes)) << yes;
  for (const char* no : {"", "0.0.0.0", "::", "128.0.0.1", "localhost.example", "::ffff:127.0.0.1"})
    EXPECT_FALSE(is_loopback_host(no)) << no;
}

TEST(Url, Escapes) {
  EXPECT_EQ(path_escape("a b/c?d%e~f.g_h-i"), "a%20b%2Fc%3Fd%25e~f.g_h-i");
  EXPECT_EQ(query_escape("a b&c=d"), "a+b%26c%3Dd");
  EXPECT_EQ(form_encode({{"client_id", "qv-cli"}, {"scope", "openid email"}, {"x", ""}}),
            "client_id=qv-cli&scope=openid+email&x=");
}

}  // namespace
}  // namespace base
