/*
 * Exercises the whole upgrade path against a fake release channel: finding the newest version,
 * reading the changelog, filtering releases, verifying a signed download and putting the file in
 * place. Tests that go over HTTP build a Site, which points QV_BASE_URL at the fake, and then
 * script the fake before calling the fetch function. Failures are checked by their exact error
 * text, so rewording a message in the code breaks these tests. VerifyRelease, Between, Stage and
 * Place are called directly, without a server.
 */
#include "qv/upgrade/site.h"

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/upgrade/release.h"
#include "tests/fakes/release_channel.h"

namespace qv::upgrade {
namespace {

using namespace std::chrono_literals;
using qvtest::Answer;

// Member order matters: the fake must exist before its address goes into the environment, and the
// variable is restored before the fake is destroyed. Each Site starts with a fresh fake, so
// request counts and scripted answers do not carry over.
struct Site {
  qvtest::FakeReleaseChannel site;
  base::testing::ScopedEnv base{"QV_BASE_URL", site.address() + "/"};
  base::Context ctx = base::Context::WithTimeout(10s);
};

// The stable channel lives under "latest" on the site, while rc keeps its own name. One request to
// each file shows that the Windows name is asked for first and that its absence is not an error.
TEST(FetchLatest, TriesTheWindowsFileThenTheCommonOne) {
  Site s;
  s.site.newest("stable", "v0.4.1");
  auto r = FetchLatest(s.ctx, "windows", "stable");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "v0.4.1");
  EXPECT_EQ(s.site.http().requests("GET", "/latest/windows-version.txt").size(), 1u);
  EXPECT_EQ(s.site.http().requests("GET", "/latest/version.txt").size(), 1u);

  // Nothing is published for rc, so the common file answers 404. Linux must not have asked for the
  // Windows file at all.
  auto onlyCommon = FetchLatest(s.ctx, "linux", "rc");
  ASSERT_FALSE(onlyCommon);
  EXPECT_EQ(onlyCommon.error().text(), "rc/version.txt answered 404 Not Found");
  EXPECT_EQ(s.site.http().requests("GET", "/rc/windows-version.txt").size(), 0u);
}

TEST(FetchLatest, ReadsOnlyTheFirst64Bytes) {
  Site s;
  // The body is 200 bytes: the version and 195 spaces. The first 64 hold the version and 59
  // spaces, which trim away.
  s.site.http().always("GET", "/latest/version.txt", Answer{200, "0.4.1" + std::string(195, ' ')});
  EXPECT_EQ(FetchLatest(s.ctx, "linux", "stable").value_or("?"), "0.4.1");
  s.site.http().clear_scripts();
  // Sixty spaces leave room for four of the version's six characters, so "0.4." survives the cut.
  // A shortened version must be refused rather than taken as a real one.
  s.site.http().always("GET", "/latest/version.txt", Answer{200, std::string(60, ' ') + "0.4.12"});
  auto cut = FetchLatest(s.ctx, "linux", "stable");
  ASSERT_FALSE(cut) << "0.4 is left after the cut";
  // The transfer itself succeeded, so the message carries 200 OK although the text was no version.
  EXPECT_EQ(cut.error().text(), "latest/version.txt answered 200 OK");
}

TEST(FetchChangelog, DecodesOrSaysWhatTheSiteAnswered) {
  Site s;
  // Only rc gets a changelog. The version passed in picks the channel, so 0.5.0-rc.0 finds it and
  // 0.4.0 ends in a 404. The date "x" shows that an unreadable date does not fail the decoding.
  s.site.changelog("rc", {{{"version", "0.5.0-rc.1"}, {"date", "x"}, {"changes", {"a"}}}});
  auto rc = FetchChangelog(s.ctx, "0.5.0-rc.0");
  ASSERT_TRUE(rc) << rc.error().text();
  ASSERT_EQ(rc->size(), 1u);
  EXPECT_EQ((*rc)[0].changes, std::vector<std::string>{"a"});
  auto stable = FetchChangelog(s.ctx, "0.4.0");
  ASSERT_FALSE(stable);
  EXPECT_EQ(stable.error().text(), "changelog answered 404 Not Found");
}

TEST(Between, KeepsTheNewOnesWithSomethingToSay) {
  std::vector<Release> all = {{"0.4.3", "", {"c"}},
                              {"0.4.2", "", {"b"}},
                              {"0.4.1", "", {}, "a title"},
                              {"0.4.0", "", {"old"}}};
  // The lower bound is exclusive and the upper inclusive: 0.4.3 is too new, 0.4.0 is the version
  // already there. 0.4.1 stays because a title alone is enough.
  auto picked = Between(all, "0.4.0", "0.4.2");
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_EQ(picked[0].version, "0.4.2");
  EXPECT_EQ(picked[1].version, "0.4.1");
  all[2].title.clear();
  EXPECT_EQ(Between(all, "0.4.0", "0.4.2").size(), 1u);
  // "dev" does not parse, and nothing counts as newer than such a version.
  EXPECT_TRUE(Between(all, "dev", "0.4.2").empty());
}

TEST(Release, OnlyASignedListWithTheRightDigestPasses) {
  base::testing::TempDir dir;
  std::string build = dir / "build";
  ASSERT_TRUE(base::write_file(build, "#!/bin/sh\necho 0.4.1\n", 0755));
  struct Case {
    const char* name;
    qvtest::FakeReleaseChannel::Release release;
    const char* error;  // "" when it passes
  } cases[] = {
      {"good", {"0.4.1", build}, ""},
      {"tampered build", {"0.4.1", build, true}, "the download's SHA-256 is not the release's"},
      {"forged", {"0.4.1", build, false, true}, "the release's signature does not verify"},
  };
  for (const Case& c : cases) {
    Site s;
    // The fake signs with its own test key, so the key that FetchRelease checks against has to be
    // replaced first.
    SetReleaseKey(qvtest::kTestReleaseKey);
    s.site.publish(c.release);
    bool verifying = false;
    std::vector<std::string> said;
    // The release is published as 0.4.1 and asked for as v0.4.1, so the prefix must not matter.
    // The second callback has to run in the failing cases too, which places both failures after
    // the download.
    auto r = FetchRelease(
        s.ctx, "v0.4.1", [&](const std::string& l) { said.push_back(l); },
        [&] { verifying = true; });
    EXPECT_TRUE(verifying) << c.name;
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().text();
      EXPECT_EQ(*r, "#!/bin/sh\necho 0.4.1\n");
      EXPECT_EQ(said.back(), "signature ok, sha256 ok");
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text(), c.error) << c.name;
    }
  }
  Site s;
  auto missing = FetchRelease(s.ctx, "0.9.9", [](const std::string&) {}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            s.site.address() + "/releases/0.9.9/SHA256SUMS answered 404 Not Found");
}

TEST(Release, TheListMustNameTheBuild) {
  // The digest fits the bytes "x" and the signature fits the list, so the missing name is the only
  // reason left to refuse.
  std::string sums = base::sha256_hex("x") + "  other\n";
  EXPECT_EQ(VerifyRelease(sums, qvtest::FakeReleaseChannel::sign(sums), qvtest::kTestReleaseKey,
                          "qv-linux-x", "x")
                .error()
                .text(),
            "the release lists no qv-linux-x");
  // sha256sum marks binary mode with "*" in front of the name; the marker must not count as part
  // of it.
  std::string starred = base::sha256_hex("x") + " *qv-linux-x\n";
  EXPECT_TRUE(VerifyRelease(starred, qvtest::FakeReleaseChannel::sign(starred),
                            qvtest::kTestReleaseKey, "qv-linux-x", "x"));
  EXPECT_FALSE(VerifyRelease(starred, "not base64!", qvtest::kTestReleaseKey, "qv-linux-x", "x"));
}

TEST(Stage, APlacedFileIsWholeAndRunnable) {
  base::testing::TempDir dir;
  // The staged file sits in the target's own folder under a temporary name. After Place that name
  // is gone and the target has the full content with its execute bit set.
  auto staged = Stage(dir.path(), "bytes");
  ASSERT_TRUE(staged) << staged.error().text();
  EXPECT_TRUE(base::basename(*staged).starts_with(".qv-new-"));
  ASSERT_TRUE(Place(*staged, dir / "qv"));
  EXPECT_EQ(base::read_file(dir / "qv").value_or(""), "bytes");
  EXPECT_FALSE(base::exists(*staged));
  EXPECT_EQ(::access((dir / "qv").c_str(), X_OK), 0);
}

}  // namespace
}  // namespace qv::upgrade
