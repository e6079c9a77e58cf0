#include "termd/request.h"

#include <gtest/gtest.h>

#include "termd/options.h"

namespace termd {
namespace {

TEST(UrlArgs, DecodesEveryArgInOrder) {
  struct Case {
    const char* target;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"/ws", {}},
      {"/ws?", {}},
      {"/ws?arg=new-session&arg=-A&arg=-s&arg=work", {"new-session", "-A", "-s", "work"}},
      {"/ws?arg=a%20b&other=x&arg=c%26d%3De", {"a b", "c&d=e"}},
      {"/ws?arg=-_.!~*'()", {"-_.!~*'()"}},
      {"/ws?arg=&arg=x", {"", "x"}},
      {"/ws?arg", {""}},
      {"/ws?arg=%C3%A9t%C3%A9", {"\xC3\xA9t\xC3\xA9"}},
      {"/ws?arg=a+b", {"a b"}},
      {"/ws?args=no&xarg=no", {}},
  };
  for (const auto& c : cases) {
    auto got = url_args(c.target);
    ASSERT_TRUE(got) << c.target;
    EXPECT_EQ(*got, c.args) << c.target;
  }
}

TEST(UrlArgs, RefusesBrokenEscapes) {
  for (const char* target : {"/ws?arg=%", "/ws?arg=%4", "/ws?arg=%zz", "/ws?arg=ok&arg=%G0"})
    EXPECT_FALSE(url_args(target)) << target;
}

TEST(Origin, OnlyThisServersOwnAddressPasses) {
  auto own = own_origins("127.0.0.1", 7682);
  EXPECT_TRUE(origin_allowed("http://127.0.0.1:7682", own));
  EXPECT_TRUE(origin_allowed("HTTP://LOCALHOST:7682", own));
  EXPECT_TRUE(origin_allowed("http://127.0.0.1:7682/", own));
  EXPECT_FALSE(origin_allowed("http://127.0.0.1:7681", own));
  EXPECT_FALSE(origin_allowed("https://evil.example", own));
  EXPECT_FALSE(origin_allowed("http://127.0.0.1:7682.evil.example", own));
  EXPECT_FALSE(origin_allowed("null", own));
  EXPECT_FALSE(origin_allowed("", own));
  EXPECT_TRUE(origin_allowed("http://[::1]:9000", own_origins("::1", 9000)));
}

TEST(Subprotocol, FindsTtyAmongOffers) {
  EXPECT_TRUE(offers_subprotocol("tty", "tty"));
  EXPECT_TRUE(offers_subprotocol("chat, tty", "tty"));
  EXPECT_FALSE(offers_subprotocol("ttyx", "tty"));
  EXPECT_FALSE(offers_subprotocol("", "tty"));
}

TEST(Hello, TokenIsRequiredAndSizeFallsBack) {
  auto h = parse_hello(R"({"AuthToken":"abc","columns":120,"rows":40})");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->token, "abc");
  EXPECT_EQ(h->size.columns, 120);
  EXPECT_EQ(h->size.rows, 40);

  h = parse_hello(R"({"AuthToken":"","columns":0,"rows":"x"})");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->token, "");
  EXPECT_EQ(h->size.columns, 80);
  EXPECT_EQ(h->size.rows, 24);

  EXPECT_FALSE(parse_hello(R"({"columns":80,"rows":24})"));
  EXPECT_FALSE(parse_hello(R"({"AuthToken":5})"));
  EXPECT_FALSE(parse_hello("not json"));
  EXPECT_FALSE(parse_hello("[1,2]"));
}

TEST(Size, AcceptsWholeNumbersInRange) {
  auto s = parse_size(R"({"columns":50,"rows":20})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->columns, 50);
  EXPECT_EQ(s->rows, 20);
  for (const char* bad :
       {R"({"columns":50})", R"({"columns":0,"rows":20})", R"({"columns":50,"rows":-1})",
        R"({"columns":50.5,"rows":20})", R"({"columns":70000,"rows":20})", "{", ""})
    EXPECT_FALSE(parse_size(bad)) << bad;
}

TEST(Options, TheShareCommandLine) {
  auto o = parse_options({"-i", "127.0.0.1", "-p", "7682", "-W", "-O", "-P", "10", "-a", "tmux"});
  ASSERT_TRUE(o) << o.error().text();
  EXPECT_EQ(o->interface, "127.0.0.1");
  EXPECT_EQ(o->port, 7682);
  EXPECT_TRUE(o->writable);
  EXPECT_TRUE(o->check_origin);
  EXPECT_EQ(o->ping_interval, 10);
  EXPECT_TRUE(o->url_arg);
  EXPECT_EQ(o->command, std::vector<std::string>{"tmux"});
  EXPECT_EQ(o->listen_fd, -1);

  // With the listener the share bound and handed on.
  o = parse_options({"-i", "127.0.0.1", "-p", "7682", "--listen-fd", "3", "-W", "tmux"});
  ASSERT_TRUE(o) << o.error().text();
  EXPECT_EQ(o->listen_fd, 3);
  EXPECT_EQ(o->command, std::vector<std::string>{"tmux"});
}

TEST(Options, DefaultsAndTheCommandsOwnArguments) {
  auto o = parse_options({"bash", "--norc", "-i"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->interface, "127.0.0.1");
  EXPECT_EQ(o->port, 7681);
  EXPECT_FALSE(o->writable);
  EXPECT_FALSE(o->check_origin);
  EXPECT_FALSE(o->url_arg);
  EXPECT_EQ(o->command, (std::vector<std::string>{"bash", "--norc", "-i"}));

  o = parse_options({"-W", "--", "-weird-name", "x"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->command, (std::vector<std::string>{"-weird-name", "x"}));
}

TEST(Options, RefusesBadValues) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"-W"},
      {"-p"},
      {"-p", "x", "sh"},
      {"-p", "65536", "sh"},
      {"-p", "-1", "sh"},
      {"-P", "1.5", "sh"},
      {"--listen-fd", "sh"},
      {"--listen-fd", "-3", "sh"},
      {"--unknown", "sh"},
      {"-i", "", "sh"},
      {"-i", "0.0.0.0", "sh"},
      {"-i", "::", "sh"},
      {"-i", "192.168.1.2", "sh"},
      {"-i", "eth0", "sh"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += "[" + a + "]";
    EXPECT_FALSE(parse_options(args)) << joined;
  }
}

TEST(Options, LoopbackAddresses) {
  EXPECT_EQ(loopback_address("127.0.0.1").value(), "127.0.0.1");
  EXPECT_EQ(loopback_address("127.1.2.3").value(), "127.1.2.3");
  EXPECT_EQ(loopback_address("localhost").value(), "127.0.0.1");
  EXPECT_EQ(loopback_address("lo").value(), "127.0.0.1");
  EXPECT_EQ(loopback_address("::1").value(), "::1");
  EXPECT_EQ(loopback_address("[::1]").value(), "::1");
}

}  // namespace
}  // namespace termd
