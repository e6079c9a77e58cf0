#include "qv/watch/seal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

#include "base/encoding.h"
#include "base/testing/testing.h"
#include "tests/fakes/device.h"

namespace qv::watch {
namespace {

// Fixed P-256 keys (PKCS#8 DER, base64), made for these tests alone.
constexpr const char* kDevice =
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgdJE94//gokyEqY36ztMz9XXzQTWapU7EXuLMMS5OtVGhRA"
    "NCAATJmBVVNCe/9YjTPRZgd/Y7pQ1zgRQdpbNsJeCn/OUgglJBcJacZv+AWnoFe2jxX/sXw8dD68XYkjnJ+M8iVxvX";
constexpr const char* kEphemeral =
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgt0qhaSk6oyaQ2Lg7/kXn751QlRZpGgo+MsahSpQ5oBuhRA"
    "NCAASRFAUSVx+y9tqrVUe88XqVvXCUMOmE3X1CEKERz741WFGwmxkZIIe6KPSvvff3uAHzXIEII99riLOelw2ZC4zn";
// What sealWith makes of kBody for kDevice with kEphemeral and the nonce 0, 1, ... 11.
constexpr const char* kSealed =
    "AQSRFAUSVx-"
    "y9tqrVUe88XqVvXCUMOmE3X1CEKERz741WFGwmxkZIIe6KPSvvff3uAHzXIEII99riLOelw2ZC4znAAECAwQF"
    "BgcICQoLyJGj6ateHIKzlmUm_"
    "tO9si4yoWgmzZORBAu44w1ncRJs0aQhlKBY7WNPnYLfNRjxvyCr5FcOZiiTAehBOYLHL8xY";
const std::string kBody = R"({"title":"fix the tests","type":"turn-done","v":1})";

std::string nonce() {
  std::string n;
  for (char i = 0; i < 12; ++i) n += i;
  return n;
}

TEST(Seal, AKnownAnswerOpensWithTheDevicesKey) {
  qvtest::Device device(kDevice);
  auto key = ParsePublicKey(base::base64_encode(device.point()));
  ASSERT_TRUE(key) << key.error().text();
  auto sealed = sealWith(*key, *base::base64_decode(kEphemeral), nonce(), kBody);
  ASSERT_TRUE(sealed) << sealed.error().text();
  EXPECT_EQ(*sealed, kSealed);
  EXPECT_EQ(device.open(*sealed), kBody);
  // The layout: version, ephemeral point, nonce, ciphertext, tag.
  auto raw = *base::base64url_decode(*sealed);
  EXPECT_EQ(raw.size(), 1 + 65 + 12 + kBody.size() + 16);
  EXPECT_EQ(raw[0], 1);
  EXPECT_EQ(raw.substr(66, 12), nonce());
}

TEST(Seal, EverySealIsFreshAndAnyChangedByteFailsToOpen) {
  qvtest::Device device;
  auto key = ParsePublicKey(base::base64url_encode(device.point()));
  ASSERT_TRUE(key);
  auto one = Seal(*key, kBody), two = Seal(*key, kBody);
  ASSERT_TRUE(one && two);
  EXPECT_NE(*one, *two);
  auto a = *base::base64url_decode(*one), b = *base::base64url_decode(*two);
  EXPECT_NE(a.substr(1, 65), b.substr(1, 65)) << "a new ephemeral key each time";
  EXPECT_NE(a.substr(66, 12), b.substr(66, 12)) << "a new nonce each time";
  EXPECT_EQ(device.open(*one), kBody);
  EXPECT_EQ(device.open(*two), kBody);
  EXPECT_EQ(Seal(*key, "")->size(), 126u);

  for (size_t i = 0; i < a.size(); ++i) {
    std::string changed = a;
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    EXPECT_FALSE(device.open(base::base64url_encode(changed))) << "byte " << i;
  }
  qvtest::Device other;
  EXPECT_FALSE(other.open(*one)) << "another device's key";
}

TEST(ParsePublicKey, TheFormsItTakesAndRefuses) {
  qvtest::Device device;
  std::string point = device.point(), spki = device.spki();
  ASSERT_EQ(point.size(), 65u);
  ASSERT_EQ(spki.size(), 91u);
  std::string offCurve = point;
  offCurve[64] = static_cast<char>(offCurve[64] ^ 0x01);
  std::string otherPrefix = spki;
  otherPrefix[10] = static_cast<char>(otherPrefix[10] ^ 0x01);
  std::string notFour = point;
  notFour[0] = 3;
  const std::string kRefused = "public key must be an uncompressed P-256 point";
  struct Case {
    std::string name, text, error;  // error empty: parses to `point`
  };
  for (const Case& c : std::vector<Case>{
           {"standard, padded", base::base64_encode(point), ""},
           {"url-safe, unpadded", base::base64url_encode(point), ""},
           {"blanks and a line feed around", "  " + base::base64_encode(point) + "\n", ""},
           {"SubjectPublicKeyInfo, standard", base::base64_encode(spki), ""},
           {"SubjectPublicKeyInfo, url-safe", base::base64url_encode(spki), ""},
           {"compressed point", base::base64_encode(point.substr(0, 33)), kRefused},
           {"65 bytes not beginning with 4", base::base64_encode(notFour), kRefused},
           {"another prefix", base::base64_encode(otherPrefix), kRefused},
           {"off the curve", base::base64_encode(offCurve), "not a point on the P-256 curve"},
           {"not base64", "not*base64", "not base64"},
       }) {
    auto key = ParsePublicKey(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(key) << c.name << ": " << key.error().text();
      EXPECT_EQ(key->point, point) << c.name;
    } else {
      ASSERT_FALSE(key) << c.name;
      EXPECT_NE(key.error().text().find(c.error), std::string::npos)
          << c.name << ": " << key.error().text();
    }
  }
}

TEST(UsageHigh, TitleBodyAndUsage) {
  struct Case {
    std::string agentName, accountLabel, profile, windowName, label, title;
  };
  for (const Case& c : std::vector<Case>{
           {"Claude", "work", "", "5h", "", "Claude (work) 5h limit at 93%"},
           {"Claude", "work", "", "", "", "Claude (work) limit at 93%"},
           {"Claude", "", "p1", "5h", "", "Claude (p1) 5h limit at 93%"},
           {"Claude", "work", "p1", "5h", "", "Claude (work) 5h limit at 93%"},
           {"Codex", "", "", "week", "Opus", "Codex week Opus limit at 93%"},
           {"codex", "", "", "", "", "codex limit at 93%"},
       }) {
    UsageHighInfo u;
    u.AgentName = c.agentName;
    u.AccountLabel = c.accountLabel;
    u.Profile = c.profile;
    u.WindowName = c.windowName;
    u.Label = c.label;
    u.UsedPercent = 92.6;
    EXPECT_EQ(usageTitle(u), c.title);
  }

  base::testing::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  UsageHighInfo u{.Agent = "claude",
                  .Window = "five_hour",
                  .Minutes = 300,
                  .Level = 90,
                  .UsedPercent = 92.6,
                  .AgentName = "Claude",
                  .WindowName = "5h"};
  nlohmann::json common = {{"v", 1}, {"type", "usage-high"}, {"machine", "box"}};
  auto plain = usageSealed(common, u);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain,
            R"({"body":"","machine":"box","title":"Claude 5h limit at 93%","type":"usage-high",)"
            R"("usage":{"agent":"claude","level":90,"minutes":300,"usedPercent":92.6,)"
            R"("window":"five_hour"},"v":1})");
  u.ResetsAt = 1797385174000;  // Wednesday 16 December 2026, 01:39:34 UTC
  u.Kind = "session";
  u.AccountLabel = "a&b <c>";
  auto more = nlohmann::json::parse(*usageSealed(common, u));
  EXPECT_EQ(more["body"], "Resets Wed 01:39");
  EXPECT_EQ(more["usage"]["resetsAt"], 1797385174000);
  EXPECT_EQ(more["usage"]["kind"], "session");
  EXPECT_EQ(usageSealed(common, u)->find('<'), std::string::npos) << "escaped as \\u003c";
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    u.UsedPercent = bad;
    EXPECT_FALSE(usageSealed(common, u)) << bad;
  }
}

}  // namespace
}  // namespace qv::watch
