#include "qv/cli/share/upgrade_job.h"

#include <gtest/gtest.h>

#include "base/testing/testing.h"
#include "qv/cli/share/preflight.h"

namespace qv::cli {
namespace {

using namespace std::chrono_literals;

// A job whose every step is scripted: by default the road goes well.
struct Script {
  base::testing::TempDir dir;
  base::testing::ScopedEnv base{"QV_BASE_URL", "https://get.example"};
  std::string newest = "0.4.1";
  std::string running = "0.4.0";
  std::string pin;
  bool eligible = true;
  std::string kept = "/home/u/.quorvel/bin/qv-0.4.0";
  std::vector<std::string> lines;
  std::string installError;
  std::string says = "0.4.1";
  base::Status selfCheck;  // what the staged binary's self-check says
  bool moveOK = true;
  bool newAnswers = true;
  bool oldAnswers = true;
  bool restoreOK = true;
  bool tunnel = false;

  std::vector<std::string> did;
  std::vector<std::string> states;
  std::vector<upgrade::Status> writes;

  UpgradeJob job() {
    JobSteps s;
    s.machine = [this] {
      upgrade::Machine m{
          .Version = "0.4.0", .Installed = eligible, .Exe = "/opt/qv/qv", .Pin = pin};
      return m;
    };
    s.latest = [this](const std::string& ch) -> base::Result<std::string> {
      did.push_back("latest " + ch);
      if (newest.empty()) return base::fail("down");
      return newest;
    };
    s.keep = [this] {
      did.push_back("keep");
      return kept;
    };
    s.install = [this](const std::string& v, const auto& line,
                       const auto& verifying) -> base::Result<std::string> {
      did.push_back("install " + v);
      for (const auto& l : lines) line(l);
      if (!installError.empty()) return base::fail(installError);
      verifying();
      return std::string("/opt/qv/.qv-new-1");
    };
    s.installedVersion = [this](const std::string&) { return says; };
    s.preflight = [this](const std::string&) -> base::Status { return selfCheck; };
    s.place = [this](const std::string&) -> base::Status {
      did.push_back("place");
      return {};
    };
    s.discard = [this](const std::string&) { did.push_back("discard"); };
    s.restore = [this](const std::string&) -> base::Status {
      did.push_back("restore");
      if (!restoreOK) return base::fail("disk full");
      return {};
    };
    s.move = [this]() -> base::Status {
      did.push_back("move");
      if (!moveOK) return base::fail("no");
      return {};
    };
    s.tunnelReachable = [this] { return tunnel; };
    s.healthy = [this](const std::string& v, bool, std::chrono::milliseconds) {
      did.push_back("healthy " + v);
      return v == "0.4.1" ? newAnswers : oldAnswers;
    };
    s.hooksUpdated = [](int64_t) { return std::vector<std::string>{"claude"}; };
    UpgradeJob j;
    j.version = running;
    j.status.id = "id";
    j.status.state = "checking";
    j.steps = s;
    j.write = [this](const upgrade::Status& st) {
      writes.push_back(st);
      if (states.empty() || states.back() != st.state) states.push_back(st.state);
    };
    j.say = [](const std::string&) {};
    return j;
  }
};

TEST(UpgradeJob, TheRoadWritesEveryState) {
  Script s;
  UpgradeJob j = s.job();
  j.run();
  EXPECT_EQ(s.states, (std::vector<std::string>{"checking", "downloading", "verifying", "switching",
                                                "done"}));
  EXPECT_EQ(j.status.version, "0.4.1");
  EXPECT_EQ(j.status.to, "0.4.1");
  EXPECT_EQ(j.status.channel, "stable");
  EXPECT_EQ(j.status.hooksUpdated, std::vector<std::string>{"claude"});
  EXPECT_GT(j.status.finishedAt, 0);
  EXPECT_EQ(s.did, (std::vector<std::string>{"latest stable", "keep", "install 0.4.1", "place",
                                             "move", "healthy 0.4.1"}));
}

TEST(UpgradeJob, EveryFailureSaysWhyAndLeavesTheOldReleaseInPlace) {
  struct Case {
    const char* name;
    void (*prepare)(Script&);
    std::string reason;
    std::string version;
    bool rolledBack;
    std::string why;
  } cases[] = {
      {"not eligible", [](Script& s) { s.eligible = false; },
       "This is a development build of qv, not an installed one.", "0.4.0", false, "dev"},
      {"pinned to itself", [](Script& s) { s.pin = "0.4.0"; },
       "qv is pinned to 0.4.0 on this machine (QV_VERSION).", "0.4.0", false, "pinned"},
      {"channel down", [](Script& s) { s.newest = ""; },
       "Could not ask get.example for the newest release.", "0.4.0", false, ""},
      {"nothing kept", [](Script& s) { s.kept = ""; },
       "Could not keep a copy of 0.4.0 to go back to, so nothing was changed.", "0.4.0", false, ""},
      {"download fails with a line",
       [](Script& s) {
         s.lines = {"  fetching"};
         s.installError = "the release's signature does not verify";
       },
       "The download did not finish: the release's signature does not verify.", "0.4.0", false, ""},
      {"wrong version", [](Script& s) { s.says = ""; },
       "The installed qv says it is an older version, not 0.4.1; 0.4.0 was put back.", "0.4.0",
       false, ""},
      {"self-check", [](Script& s) { s.selfCheck = base::fail("tmux does not run"); },
       "0.4.1 does not run on this machine (tmux does not run); 0.4.0 was put back.", "0.4.0",
       false, ""},
      {"move fails", [](Script& s) { s.moveOK = false; },
       "0.4.1 did not come up; 0.4.0 is running again.", "0.4.0", true, ""},
      {"no answer through the tunnel",
       [](Script& s) {
         s.newAnswers = false;
         s.tunnel = true;
       },
       "0.4.1 did not answer in time through the tunnel; 0.4.0 is running again.", "0.4.0", true,
       ""},
      {"neither answers",
       [](Script& s) {
         s.newAnswers = false;
         s.oldAnswers = false;
       },
       "0.4.1 did not answer in time, and 0.4.0 did not come back either. On the machine: qv "
       "restart.",
       "", false, ""},
      {"restore fails",
       [](Script& s) {
         s.newAnswers = false;
         s.restoreOK = false;
       },
       "0.4.1 did not answer in time; 0.4.0 could not be put back (disk full). On the machine: "
       "qv rollback.",
       "", false, ""},
  };
  for (const Case& c : cases) {
    Script s;
    c.prepare(s);
    UpgradeJob j = s.job();
    j.run();
    EXPECT_EQ(j.status.state, "failed") << c.name;
    EXPECT_EQ(j.status.reason, c.reason) << c.name;
    EXPECT_EQ(j.status.version, c.version) << c.name;
    EXPECT_EQ(j.status.rolledBack, c.rolledBack) << c.name;
    EXPECT_EQ(j.status.why, c.why) << c.name;
    EXPECT_EQ(s.writes.back().state, "failed") << c.name << ": the end is written";
  }
}

TEST(UpgradeJob, NothingNewerEndsDoneWithoutADownload) {
  for (const char* newest : {"0.4.0", "v0.4.0", "0.3.9"}) {
    Script s;
    s.newest = newest;
    UpgradeJob j = s.job();
    j.run();
    EXPECT_EQ(j.status.state, "done") << newest;
    EXPECT_TRUE(j.status.alreadyLatest) << newest;
    EXPECT_EQ(j.status.version, "0.4.0");
    EXPECT_EQ(s.did, std::vector<std::string>{"latest stable"}) << newest;
  }
  Script pinned;
  pinned.pin = "0.4.2";
  UpgradeJob j = pinned.job();
  j.run();
  EXPECT_EQ(j.status.to, "0.4.2") << "a pin names the version to install";
}

TEST(UpgradeJob, APrereleaseIsNotReplacedByAnOlderRelease) {
  Script s;
  s.running = "0.5.0-rc.2";
  s.newest = "0.4.9";
  UpgradeJob j = s.job();
  j.run();
  EXPECT_EQ(j.status.state, "failed");
  EXPECT_EQ(j.status.why, "prerelease");
  EXPECT_EQ(j.status.reason,
            "qv is running the prerelease 0.5.0-rc.2, and the stable channel's newest, 0.4.9, is "
            "not newer than it; qv does not go back. On the machine: qv upgrade --channel rc, or "
            "wait for the release.");
  EXPECT_EQ(s.did, std::vector<std::string>{"latest stable"}) << "nothing kept or fetched";
}

TEST(UpgradeJob, AnOldBuildWithoutASelfCheckPasses) {
  Script s;
  s.selfCheck = base::fail(base::ErrorKind::Unsupported, kNoSelfCheck);
  UpgradeJob j = s.job();
  j.run();
  EXPECT_EQ(j.status.state, "done");
}

TEST(UpgradeJob, TheLogKeepsTheLastTwelveLines) {
  Script s;
  UpgradeJob j = s.job();
  for (int i = 1; i <= 13; ++i) j.log("  line " + std::to_string(i) + "  ");
  j.log("   ");
  ASSERT_EQ(j.status.log.size(), 12u);
  EXPECT_EQ(j.status.log.front(), "line 2");
  EXPECT_EQ(j.status.log.back(), "line 13");
}

}  // namespace
}  // namespace qv::cli
