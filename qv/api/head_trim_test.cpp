#include "qv/api/head_trim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::api {
namespace {

std::string trimmed(const std::string& in, size_t piece) {
  HeadTrim t;
  std::string out;
  for (size_t at = 0; at < in.size(); at += piece)
    t.feed(std::string_view(in).substr(at, piece), out);
  return out;
}

// What is kept of a head, whichever pieces it comes in: the share's own
// cookies in every Cookie field, everything else as it came, and the body
// and what follows the head whole.
TEST(HeadTrim, KeepsOnlyTheSharesOwnCookies) {
  const std::string others(40, 'x');
  struct Case {
    std::string name, in, out;
  } cases[] = {
      {"no cookies", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", "GET / HTTP/1.1\r\nHost: a\r\n\r\n"},
      {"only ours", "GET / HTTP/1.1\r\nCookie: quorvel_auth=1.2.3\r\n\r\n",
       "GET / HTTP/1.1\r\nCookie: quorvel_auth=1.2.3\r\n\r\n"},
      {"ours among others",
       "GET / HTTP/1.1\r\ncookie: a=1; quorvel_auth=v; b=" + others + ";c\r\nHost: h\r\n\r\n",
       "GET / HTTP/1.1\r\ncookie: quorvel_auth=v\r\nHost: h\r\n\r\n"},
      {"none of ours", "GET / HTTP/1.1\r\nCOOKIE: a=1;b=2\r\n\r\n",
       "GET / HTTP/1.1\r\nCOOKIE:\r\n\r\n"},
      {"two of ours in two fields",
       "GET / HTTP/1.1\r\nCookie: quorvel_auth=a;x=y;quorvel_auth=b\r\nCookie: z=1; "
       "quorvel_x=c\r\n\r\n",
       "GET / HTTP/1.1\r\nCookie: quorvel_auth=a; quorvel_auth=b\r\nCookie: quorvel_x=c\r\n\r\n"},
      {"names that only look like ours",
       "GET / HTTP/1.1\r\nCookie: quorvel=1; quorvel_=2; Quorvel_auth=3; xquorvel_auth=4\r\n\r\n",
       "GET / HTTP/1.1\r\nCookie:\r\n\r\n"},
      {"a field named like it", "GET / HTTP/1.1\r\nCookie2: a=1\r\nX-Cookie: b=2\r\n\r\n",
       "GET / HTTP/1.1\r\nCookie2: a=1\r\nX-Cookie: b=2\r\n\r\n"},
      {"the body and the next request whole",
       "POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\nCookie: a=1GET / HTTP/1.1\r\nCookie: "
       "a=1\r\n\r\n",
       "POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\nCookie: a=1GET / HTTP/1.1\r\nCookie: "
       "a=1\r\n\r\n"},
  };
  for (const auto& c : cases)
    for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, c.in.size()}) {
      SCOPED_TRACE(c.name + ", in pieces of " + std::to_string(piece));
      EXPECT_EQ(trimmed(c.in, piece), c.out);
    }
}

// A head of cookies from other pages, far past any head's limit, is kept
// as small as what is the share's own, and nothing of it is held meanwhile.
TEST(HeadTrim, AFloodOfOtherCookiesKeepsNothing) {
  std::string flood = "GET / HTTP/1.1\r\nCookie: ";
  for (int i = 0; i < 2000; ++i)
    flood += "c" + std::to_string(i) + "=" + std::string(300, 'v') + "; ";
  flood += "quorvel_auth=mine; " + std::string(100000, 'n') + "=x\r\n\r\n";
  HeadTrim t;
  std::string out;
  size_t most = 0;
  for (size_t at = 0; at < flood.size(); at += 4096) {
    t.feed(std::string_view(flood).substr(at, 4096), out);
    most = std::max(most, out.size());
  }
  EXPECT_TRUE(t.ended());
  EXPECT_EQ(out, "GET / HTTP/1.1\r\nCookie: quorvel_auth=mine\r\n\r\n");
  EXPECT_LT(most, 100u);
}

}  // namespace
}  // namespace qv::api
