#include "qv/cli/share/join.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>

#include "base/run.h"
#include "base/testing/qr_reading.h"
#include "base/testing/testing.h"
#include "qv/wordmark/wordmark.h"

namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using namespace qv::cli;
using namespace std::chrono_literals;

const std::string D = "\033[2m", R = "\033[0m", Y = "\033[33m", C = "\033[36m", B = "\033[1m";

std::vector<std::vector<bool>> modules(const std::vector<std::string>& block,
                                       bool coloured = true) {
  return base::testing::qr_modules(block, coloured);
}
std::string decode(const std::vector<std::vector<bool>>& grid, const TempDir& dir) {
  return base::testing::qr_decode(grid, dir);
}

qv::state::Agent share(std::string url = "", std::string link = "") {
  qv::state::Agent a;
  a.pid = 4242;
  a.port = 7681;
  a.token = "0123456789abcdef0123456789abcdef";
  a.url = std::move(url);
  a.link = std::move(link);
  a.session = "work";
  return a;
}

TEST(QR, TheBlockDecodesToTheJoinAddress) {
  TempDir dir;
  const std::string link =
      "https://calm-river-1234.trycloudflare.com/?k=0123456789abcdef0123456789abcdef";
  // The built-in control plane is a reserved name that serves nothing: with
  // it, the phone is sent to the share itself.
  struct Case {
    std::optional<std::string> control, direct;
    std::string want;
  } cases[] = {
      {std::nullopt, std::nullopt, link},
      {"", "", link},
      {"https://quorvel.example", std::nullopt, link},
      {"https://cp.test", std::nullopt, "https://cp.test/j#" + link},
      {"https://cp.test/", "", "https://cp.test/j#" + link},
      {"https://cp.test", "1", link},
      {std::nullopt, "1", link},
  };
  for (auto& c : cases) {
    ScopedEnv control("QUORVEL_CONTROL", c.control);
    ScopedEnv direct("QUORVEL_QR_DIRECT", c.direct);
    const std::string what = c.control.value_or("(unset)") + " " + c.direct.value_or("(unset)");
    EXPECT_EQ(joinAddress(link), c.want) << what;
    EXPECT_EQ(decode(modules(qrBlock(link, kColours)), dir), c.want) << what;
  }
  // Without colour the same modules, drawn by the blocks alone.
  EXPECT_EQ(modules(qrBlock(link, kNoColours), false), modules(qrBlock(link, kColours)));
}

TEST(QR, VersionOneDrawsThirteenRowsOfTwentyFive) {
  std::string code = qr("hello", kColours);
  ASSERT_TRUE(code.ends_with("\n"));
  std::vector<std::string> rows;
  for (size_t from = 0; from < code.size();) {
    auto nl = code.find('\n', from);
    rows.push_back("  " + code.substr(from, nl - from));
    from = nl + 1;
  }
  ASSERT_EQ(rows.size(), 13u);
  auto grid = modules(rows);
  ASSERT_EQ(grid.size(), 26u);
  for (auto& row : grid) EXPECT_EQ(row.size(), 25u);
  // The two light modules around the code, and the last row's empty lower halves.
  for (int i = 0; i < 25; ++i) {
    for (int k : {0, 1, 23, 24, 25}) EXPECT_FALSE(grid[k][i]) << k << "," << i;
    for (int k : {0, 1, 23, 24}) EXPECT_FALSE(grid[i][k]) << i << "," << k;
  }
  // The finder pattern's corner is dark.
  EXPECT_TRUE(grid[2][2]);
}

TEST(QR, TooLongToEncodeGivesOneBlankLine) {
  ScopedEnv direct("QUORVEL_QR_DIRECT", "1");
  std::string huge = "https://x.example/?k=" + std::string(4000, 'a');
  EXPECT_EQ(qr(huge), "");
  EXPECT_EQ(qr(""), "");
  EXPECT_EQ(qrBlock(huge), std::vector<std::string>{"  "});
}

TEST(DeviceCode, AddressCodeAndTheCompleteAddressAsQR) {
  TempDir dir;
  const std::string plain = "https://id.quorvel.example/device",
                    complete = plain + "?user_code=WXYZ-1234";
  std::string s = deviceCodeScreen(plain, complete, "WXYZ-1234", kColours);
  std::string head = "\n  " + D + "open this and approve the code:" + R + "\n  " + C + plain + R +
                     "\n\n  " + D + "code" + R + "  " + B + "WXYZ-1234" + R + "\n\n";
  ASSERT_TRUE(s.starts_with(head)) << s;
  const std::string tail = D + "  waiting…" + R + "\r";
  ASSERT_TRUE(s.ends_with(tail));
  std::vector<std::string> rows;
  std::string middle = s.substr(head.size(), s.size() - head.size() - tail.size());
  for (size_t from = 0; from < middle.size();) {
    auto nl = middle.find('\n', from);
    rows.push_back(middle.substr(from, nl - from));
    from = nl + 1;
  }
  EXPECT_EQ(decode(modules(rows), dir), complete);
  // Without a complete address, the plain one is drawn.
  std::string s2 = deviceCodeScreen(plain, "", "WXYZ-1234", kColours);
  std::string middle2 = s2.substr(head.size(), s2.size() - head.size() - tail.size());
  rows.clear();
  for (size_t from = 0; from < middle2.size();) {
    auto nl = middle2.find('\n', from);
    rows.push_back(middle2.substr(from, nl - from));
    from = nl + 1;
  }
  EXPECT_EQ(decode(modules(rows), dir), plain);
  // For a pipe or a file: the same screen without the waiting line.
  std::string piped = deviceCodeScreen(plain, complete, "WXYZ-1234", kColours, false);
  EXPECT_EQ(piped, s.substr(0, s.size() - tail.size()));
}

TEST(ShareLink, EscapesTheTokenAsAQueryComponent) {
  auto a = share("https://t.example");
  EXPECT_EQ(shareLink(a), "https://t.example/?k=0123456789abcdef0123456789abcdef");
  a.token = "a b+c/d&e=f~g.h_i-j";
  EXPECT_EQ(shareLink(a), "https://t.example/?k=a+b%2Bc%2Fd%26e%3Df~g.h_i-j");
  EXPECT_EQ(shareLink(share()), "");
}

const std::string kGuide = "  " + D + "qv" + R + "         this screen again      " + D + "qv ls" +
                           R + "      sessions, enter attaches\n" + "  " + D + "qv attach" + R +
                           "  this terminal joins    " + D + "qv url" + R +
                           "     the link and its QR\n" + "  " + D + "qv exit" + R +
                           "    stop sharing\n";

TEST(JoinScreen, LocalOnly) {
  TempDir home;
  ScopedEnv h("QUORVEL_HOME", home.path());
  std::string want = "\n  " + B + "quorvel" + R + " " + D + "·" + R + " session " + C + "work" + R +
                     "\n\n" + "  " + Y + "no tunnel" + R + " " + D +
                     "— reachable on this machine only" + R + "\n" + "  " + D + "local" + R +
                     "  http://127.0.0.1:7681\n" +
                     // The login form asks for it: without a link, this is the only way to it.
                     "  " + D + "token" + R + "  0123456789abcdef0123456789abcdef\n\n" + kGuide;
  EXPECT_EQ(renderJoin(share(), "", {}, kColours), want);
  // A warning without a tunnel address changes nothing: still local only.
  EXPECT_EQ(renderJoin(share(), "tunnel down -- reconnecting", {}, kColours), want);

  // Under the word mark the header names no tunnel either.
  std::string marked = renderJoin(share(), "", {"  MARK1", "", "  MARK3"}, kColours);
  EXPECT_TRUE(marked.starts_with("\n  MARK1\n\n  MARK3\n  " + D + "session" + R + " " + C + "work" +
                                 R + "\n\n  " + Y + "no tunnel" + R))
      << marked;
  EXPECT_EQ(marked.find("tunnel ·"), std::string::npos) << marked;
}

TEST(JoinScreen, TunnelWarningShowsNoCode) {
  TempDir home;
  ScopedEnv h("QUORVEL_HOME", home.path());
  auto a = share("https://calm.trycloudflare.com", "https://quorvel.example/m/desk");
  std::string want = "\n  " + B + "quorvel" + R + " " + D + "·" + R + " session " + C + "work" + R +
                     "\n\n" + "  " + Y + "tunnel down -- reconnecting" + R + "\n" + "  " + D +
                     "link" + R + "   https://quorvel.example/m/desk " + D +
                     "(follows the new address once it is up)" + R + "\n" + "  " + D + "local" + R +
                     "  http://127.0.0.1:7681\n" + "  " + D + "token" + R +
                     "  0123456789abcdef0123456789abcdef\n\n" + kGuide;
  EXPECT_EQ(renderJoin(a, "tunnel down -- reconnecting", {}, kColours), want);
  a.link.clear();
  EXPECT_EQ(renderJoin(a, "tunnel down -- reconnecting", {}, kColours).find("  " + D + "link"),
            std::string::npos);
}

TEST(JoinScreen, TunnelWithTheCode) {
  TempDir home;
  ScopedEnv h("QUORVEL_HOME", home.path());
  ScopedEnv direct("QUORVEL_QR_DIRECT", std::nullopt);
  ScopedEnv control("QUORVEL_CONTROL", std::nullopt);
  auto a = share("https://calm.trycloudflare.com", "https://quorvel.example/m/desk");
  // The share's own link: no join page is served at the built-in address.
  std::string address = shareLink(a);
  std::string code;
  for (auto& l : qrBlock(shareLink(a), kColours)) code += l + "\n";
  std::vector<std::string> mark = {"  MARK1", "", "  MARK3"};
  std::string want = "\n  MARK1\n\n  MARK3\n  " + D + "tunnel · session" + R + " " + C + "work" +
                     R + "\n\n" + "  " + D + "token" + R + "  0123456789abcdef0123456789abcdef\n" +
                     "  " + D + "link" + R + "   https://quorvel.example/m/desk " + D +
                     "(stays the same)" + R + "\n\n" + "  " + D + "scan, or open this once:" + R +
                     "\n" + "  " + C + address + R + "\n\n" + code + "\n" + kGuide;
  EXPECT_EQ(renderJoin(a, "", mark, kColours), want);

  // The route line sits between the token and the link.
  std::ofstream(home / "route.json") << "{\"mode\": \"relay\"}\n";
  std::ofstream(home / "relay.json") << R"({"server": "relay.example", "token": "t"})";
  auto withVia = renderJoin(a, "", {}, kColours);
  auto token = withVia.find("  " + D + "token");
  auto via = withVia.find("  " + D + "via" + R + "    your relay\n");
  auto link = withVia.find("  " + D + "link");
  ASSERT_NE(via, std::string::npos) << withVia;
  EXPECT_LT(token, via);
  EXPECT_LT(via, link);
  EXPECT_TRUE(withVia.ends_with("stop sharing\n"));
  EXPECT_FALSE(withVia.ends_with("\n\n"));
}

TEST(JoinScreen, WithoutColourTheSameWordsAndNoEscape) {
  TempDir home;
  ScopedEnv h("QUORVEL_HOME", home.path());
  auto strip = [](std::string s) {
    for (size_t p; (p = s.find('\033')) != std::string::npos;) s.erase(p, s.find('m', p) - p + 1);
    return s;
  };
  for (const qv::state::Agent& a :
       {share(), share("https://calm.trycloudflare.com", "https://quorvel.example/m/desk")}) {
    for (const char* warning : {"", "tunnel down -- reconnecting"}) {
      std::string plain = renderJoin(a, warning, {}, kNoColours);
      EXPECT_EQ(plain.find('\033'), std::string::npos) << plain;
      EXPECT_EQ(plain, strip(renderJoin(a, warning, {}, kColours)));
    }
  }
}

TEST(JoinScreen, RouteLine) {
  TempDir home;
  ScopedEnv h("QUORVEL_HOME", home.path());
  struct Case {
    const char* file;
    std::string want;
    bool relay = false;
  } cases[] = {
      {nullptr, ""},
      {nullptr, "  " + D + "via" + R + "    your relay", true},
      {"{\"mode\": \"relay\"}", "  " + D + "via" + R + "    your relay", true},
      {"{\"mode\": \"relay\"}", ""},
      {"{\"mode\": \"tailscale\"}", "  " + D + "via" + R + "    Tailscale " + D +
                                        "— only devices on this tailnet can open it" + R},
      {"{\"mode\": \"cloudflare\"}", ""},
      {"not json", ""},
      {"{\"mode\": 3}", ""},
  };
  for (auto& c : cases) {
    std::remove((home / "route.json").c_str());
    std::remove((home / "relay.json").c_str());
    if (c.file) std::ofstream(home / "route.json") << c.file;
    if (c.relay)
      std::ofstream(home / "relay.json") << R"({"server": "relay.example", "token": "t"})";
    EXPECT_EQ(viaLine(kColours), c.want) << (c.file ? c.file : "no file");
  }
}

TEST(JoinScreen, GuideColumns) {
  auto g = guide(kColours);
  ASSERT_EQ(g.size(), 3u);
  auto plain = [](std::string s) {
    for (size_t p; (p = s.find('\033')) != std::string::npos;) s.erase(p, s.find('m', p) - p + 1);
    return s;
  };
  EXPECT_EQ(plain(g[0]).find("this screen again"), 13u);
  EXPECT_EQ(plain(g[0]).find("qv ls"), 36u);
  EXPECT_EQ(plain(g[0]).find("sessions"), 47u);
  EXPECT_EQ(plain(g[1]).find("qv url"), 36u);
  EXPECT_EQ(plain(g[2]), "  qv exit    stop sharing");
}

TEST(TunnelHeader, WarningThenAddressThenNothing) {
  auto a = share("https://calm.trycloudflare.com");
  EXPECT_EQ(tunnelHeader(a, "tunnel down -- reconnecting", kColours),
            "\n  " + Y + "tunnel down -- reconnecting" + R + "\n");
  EXPECT_EQ(tunnelHeader(a, "", kColours),
            "\n  " + D + "tunnel" + R + " https://calm.trycloudflare.com\n");
  EXPECT_EQ(tunnelHeader(a, "", kNoColours), "\n  tunnel https://calm.trycloudflare.com\n");
  EXPECT_EQ(tunnelHeader(share(), "", kColours), "");
  EXPECT_EQ(tunnelHeader(share(), "x", kColours), "\n  " + Y + "x" + R + "\n");
}

// Standard output on a pseudo terminal of a given width, for the call only.
std::vector<std::string> logoAt(int cols) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  EXPECT_EQ(::grantpt(master), 0);
  EXPECT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  EXPECT_GE(slave, 0);
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = static_cast<unsigned short>(cols);
  EXPECT_EQ(::ioctl(slave, TIOCSWINSZ, &ws), 0);
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(slave, STDOUT_FILENO);
  auto lines = logo();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(slave);
  ::close(master);
  return lines;
}

TEST(Logo, OnlyOnATerminalOfSixtyColumns) {
  ScopedEnv noColor("NO_COLOR", std::nullopt);
  EXPECT_TRUE(logoAt(59).empty());
  EXPECT_EQ(logoAt(60), qv::wordmark::Lines());
  EXPECT_EQ(logoAt(200), qv::wordmark::Lines());
  {
    ScopedEnv off("NO_COLOR", "1");
    EXPECT_EQ(logoAt(60), qv::wordmark::Lines(false));
  }
  // Not a terminal: standard output on a pipe.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(fds[1], STDOUT_FILENO);
  auto lines = logo();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
