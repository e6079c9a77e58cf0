/*
 * Runs the upgrade rules on made-up machines and versions, without files or network. The table for
 * Eligible starts each row from installed(), a machine that passes, and lets a small function
 * change the facts that matter. The other tests fix the bundle names, the hold on prereleases with
 * its exact wording, and which JSON keys appear for empty values.
 */
#include "qv/upgrade/eligible.h"

#include <gtest/gtest.h>

namespace qv::upgrade {
namespace {

// Tunnel stays false and Pin empty, so no rule applies until a row changes something.
Machine installed() {
  return {.Version = "0.4.0",
          .Installed = true,
          .Exe = "/home/u/.local/bin/qv",
          .KeptDir = "/home/u/.quorvel/bin",
          .SignedIn = true};
}

TEST(Eligible, TheFirstRuleThatAppliesDecides) {
  struct Case {
    const char* name;
    void (*change)(Machine&);
    const char* why;
  } cases[] = {
      {"installed", [](Machine&) {}, ""},
      {"not installed", [](Machine& m) { m.Installed = false; }, "dev"},
      {"dev", [](Machine& m) { m.Version = "dev"; }, "dev"},
      {"no version", [](Machine& m) { m.Version = ""; }, "dev"},
      {"app", [](Machine& m) { m.Exe = "/Applications/Quorvel.app/Contents/MacOS/qv"; },
       "app-bundle"},
      {"brew", [](Machine& m) { m.Exe = "/opt/homebrew/Cellar/qv/0.4.0/bin/qv"; }, "homebrew"},
      {"fallback and signed out",
       [](Machine& m) {
         // The folder of Exe now equals KeptDir and the machine is also signed out behind a
         // tunnel, so two rules match; the expected "fallback" fixes their order.
         m.Exe = "/home/u/.quorvel/bin/qv-0.3.9";
         m.Tunnel = true;
         m.SignedIn = false;
       },
       "fallback"},
      {"signed out with a tunnel",
       [](Machine& m) {
         m.Tunnel = true;
         m.SignedIn = false;
       },
       "signed-out"},
      {"signed out without a tunnel", [](Machine& m) { m.SignedIn = false; }, ""},
      {"pinned to itself", [](Machine& m) { m.Pin = "v0.4.0"; }, "pinned"},
      {"pinned to another", [](Machine& m) { m.Pin = "0.4.1"; }, ""},
  };
  for (const Case& c : cases) {
    Machine m = installed();
    c.change(m);
    Check k = Eligible(m);
    EXPECT_EQ(k.why, c.why) << c.name;
    // can is true exactly when why and detail are empty, so no refusal goes without its advice.
    EXPECT_EQ(k.can, std::string(c.why).empty()) << c.name;
    EXPECT_EQ(k.detail.empty(), std::string(c.why).empty()) << c.name;
  }
  Machine pinned = installed();
  pinned.Pin = "0.4.0";
  EXPECT_EQ(Eligible(pinned).detail, "qv is pinned to 0.4.0 on this machine (QV_VERSION).");
}

TEST(InAppBundle, NamesTheBundle) {
  EXPECT_EQ(InAppBundle("/Applications/Quorvel.app/Contents/MacOS/qv"),
            std::make_pair(std::string("Quorvel.app"), true));
  // Backslashes become slashes before the search, so a Windows path finds its bundle too.
  EXPECT_EQ(InAppBundle("C:\\X\\Q.app\\Contents\\qv.exe").first, "Q.app");
  EXPECT_FALSE(InAppBundle("/usr/bin/qv").second);
}

TEST(Held, APrereleaseIsNeverReplacedByAnOlderRelease) {
  auto [check, held] = Held("0.5.0-rc.2", "0.4.9", "stable");
  EXPECT_TRUE(held);
  EXPECT_EQ(check.why, "prerelease");
  EXPECT_EQ(check.detail,
            "qv is running the prerelease 0.5.0-rc.2, and the stable channel's newest, 0.4.9, is "
            "not newer than it; qv does not go back. On the machine: qv upgrade --channel rc, or "
            "wait for the release.");
  // The leading "v" is dropped from the text, and the hint to switch to rc is left out because the
  // channel is rc already.
  EXPECT_EQ(Held("v0.5.0-rc.2", "0.4.9", "rc").first.detail,
            "qv is running the prerelease 0.5.0-rc.2, and the rc channel's newest, 0.4.9, is not "
            "newer than it; qv does not go back.");
  // A final release counts as newer than its own candidates.
  EXPECT_FALSE(Held("0.5.0-rc.2", "0.5.0", "rc").second);
  EXPECT_FALSE(Held("0.5.0-rc.2", "v0.5.0-rc.2", "rc").second);
  // The newest is older here too, but a running version that is no prerelease is not held.
  EXPECT_FALSE(Held("0.4.0", "0.3.0", "stable").second);
}

TEST(Info, LeavesOutWhatIsEmpty) {
  Info i;
  i.channel = "stable";
  // available is written even when false, whereas running appears only when true and empty strings
  // are dropped.
  EXPECT_EQ(ToJSON(i).dump(), R"({"can":true,"available":false,"channel":"stable"})");
  i.check = {false, "dev", "d"};
  i.latest = "v1.2.3";
  i.pinned = "1.2.3";
  i.running = true;
  EXPECT_EQ(
      ToJSON(i).dump(),
      R"({"can":false,"why":"dev","detail":"d","latest":"v1.2.3","available":false,"pinned":"1.2.3","running":true,"channel":"stable"})");
}

}  // namespace
}  // namespace qv::upgrade
