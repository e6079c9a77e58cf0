// The phone card's rules: the QR symbol (checked by the structure every
// reader relies on: size by version, finder patterns, timing, the level in
// the format bits), the join link's encoding and the card by tunnel state.
#include "desktop/workspace/phone_card.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testing/testing.h"

namespace desktop::workspace {
namespace {

// The 15 format bits beside the top-left finder, unmasked: the top two
// bits give the error-correction level (L is 01).
int format_level(const QrSymbol& s) {
  int bits = 0;
  // Row 8, columns 0-5, 7, 8, then column 8, rows 7, 5-0 (bit 14 first).
  const int cells[15][2] = {{8, 0}, {8, 1}, {8, 2}, {8, 3}, {8, 4}, {8, 5}, {8, 7}, {8, 8},
                            {7, 8}, {5, 8}, {4, 8}, {3, 8}, {2, 8}, {1, 8}, {0, 8}};
  for (const auto& c : cells) bits = (bits << 1) | (s.dark(c[0], c[1]) ? 1 : 0);
  bits ^= 0b101010000010010;
  return bits >> 13;
}

bool finder_at(const QrSymbol& s, int row, int col) {
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 7; ++c) {
      bool ring = r == 0 || r == 6 || c == 0 || c == 6;
      bool core = r >= 2 && r <= 4 && c >= 2 && c <= 4;
      if (s.dark(row + r, col + c) != (ring || core)) return false;
    }
  return true;
}

TEST(QrImage, TheSmallestVersionAtLevelLHoldsTheText) {
  struct Case {
    size_t bytes;
    int width;
  };
  // Level L in byte mode: version 1 holds 17 bytes, 2 holds 32, 10 holds 271.
  for (Case c : {Case{1, 21}, Case{17, 21}, Case{18, 25}, Case{32, 25}, Case{33, 29}, Case{271, 57},
                 Case{272, 61}}) {
    QrSymbol s = make_qr_image(std::string(c.bytes, 'a'));
    EXPECT_EQ(s.width, c.width) << c.bytes << " bytes";
    ASSERT_EQ(s.modules.size(), size_t(s.width) * size_t(s.width));
    EXPECT_TRUE(finder_at(s, 0, 0));
    EXPECT_TRUE(finder_at(s, 0, s.width - 7));
    EXPECT_TRUE(finder_at(s, s.width - 7, 0));
    EXPECT_FALSE(finder_at(s, s.width - 7, s.width - 7));
    // The timing row alternates between the finders; the dark module sits
    // above the bottom-left finder's separator.
    for (int c = 8; c < s.width - 8; ++c) EXPECT_EQ(s.dark(6, c), c % 2 == 0) << c;
    EXPECT_TRUE(s.dark(s.width - 8, 8));
    EXPECT_EQ(format_level(s), 0b01) << "level L";
  }
  // The same text gives the same symbol; another text another one.
  EXPECT_EQ(make_qr_image("https://quorvel.example/j#x"),
            make_qr_image("https://quorvel.example/j#x"));
  EXPECT_NE(make_qr_image("https://quorvel.example/j#x"),
            make_qr_image("https://quorvel.example/j#y"));
}

TEST(QrImage, ATextNoVersionHoldsGivesAnEmptySymbol) {
  EXPECT_EQ(make_qr_image(std::string(2953, 'a')).width, 177);
  QrSymbol none = make_qr_image(std::string(2954, 'a'));
  EXPECT_EQ(none.width, 0);
  EXPECT_TRUE(none.modules.empty());
}

TEST(PhoneCard, JoinLinks) {
  struct Case {
    const char* url;
    const char* token;
    const char* control;
    const char* link;
  };
  for (Case c : {
           // The share itself, which the phone opens as it is.
           Case{"https://a.example", "abc", "", "https://a.example/?k=abc"},
           Case{"https://a.example///", "abc", "", "https://a.example/?k=abc"},
           Case{"https://a.example", "a b+c/d", "", "https://a.example/?k=a+b%2Bc%2Fd"},
           Case{"https://a.example", "Az09-._~", "", "https://a.example/?k=Az09-._~"},
           Case{"https://a.example", "\xC3\xA9=&#", "", "https://a.example/?k=%C3%A9%3D%26%23"},
           // A control plane of one's own serves the join page.
           Case{"https://a.example", "abc", "https://cp.example/",
                "https://cp.example/j#https://a.example/?k=abc"},
       })
    EXPECT_EQ(join_link(c.url, c.token, c.control), c.link) << c.url << " " << c.token;
}

TEST(PhoneCard, TheCodeLeadsToTheShareUnlessAControlPlaneOfOnesOwnServesAJoinPage) {
  const base::Result<records::Tunnel> up = records::Tunnel{"up", "https://t.example"};
  for (const char* control : {"", "https://quorvel.example", "https://quorvel.example/"}) {
    base::testing::ScopedEnv env("QUORVEL_CONTROL", control);
    EXPECT_EQ(tunnel_card(up, "tok").link.value_or(""), "https://t.example/?k=tok") << control;
  }
  base::testing::ScopedEnv own("QUORVEL_CONTROL", "https://cp.example");
  EXPECT_EQ(tunnel_card(up, "tok").link.value_or(""),
            "https://cp.example/j#https://t.example/?k=tok");
}

TEST(PhoneCard, TheCardByTunnelState) {
  struct Case {
    const char* state;
    const char* url;
    bool link;
    const char* message;
  };
  const std::string down = "The tunnel is down; qv is reconnecting. Try again in a moment.";
  base::testing::ScopedEnv control("QUORVEL_CONTROL", std::nullopt);
  for (Case c : {
           Case{"up", "https://t.example/", true, ""},
           Case{"up", "", false, down.c_str()},
           Case{"Up", "https://t.example", false, down.c_str()},
           Case{"connecting", "https://t.example", false, down.c_str()},
           Case{"off", "", false,
                "This machine is not shared: qv runs without a tunnel (--no-tunnel), which a "
                "restart keeps. Run `qv exit`, then `qv`, to share it."},
           Case{"unreachable", "https://t.example", false,
                "https://t.example does not answer from outside. qv starts a new tunnel by itself; "
                "if this stays, run `qv restart` on this machine."},
           Case{"unreachable", "", false,
                "Its address does not answer from outside. qv starts a new tunnel by itself; if "
                "this stays, run `qv restart` on this machine."},
       }) {
    TunnelCard card = tunnel_card(records::Tunnel{c.state, c.url}, "tok en");
    EXPECT_EQ(card.link.has_value(), c.link) << c.state << " " << c.url;
    EXPECT_EQ(card.message, c.message) << c.state << " " << c.url;
    EXPECT_EQ(card.qr.width > 0, c.link) << c.state;
    if (card.link) {
      EXPECT_EQ(*card.link, "https://t.example/?k=tok+en");
      EXPECT_EQ(card.qr, make_qr_image(*card.link));
    }
  }
  TunnelCard failed = tunnel_card(std::unexpected(base::Error("HTTP 500")), "t");
  EXPECT_EQ(failed.message, "Could not ask qv: HTTP 500");
  EXPECT_FALSE(failed.link);
}

TEST(PhoneCard, AnotherMachinesLinkCarriesNoKey) {
  EXPECT_EQ(account_machine_link("https://cp.example//", "box"), "https://cp.example/m/box");
  EXPECT_EQ(account_machine_link("http://127.0.0.1:9", "den"), "http://127.0.0.1:9/m/den");
}

}  // namespace
}  // namespace desktop::workspace
