// Upgrading an installed qv in place with our real programs: a share on a
// private tmux server, the job the share starts, the release channel's
// builds, the kept copies and the way back.
#include <gtest/gtest.h>
#include <signal.h>

#include <set>
#include <sstream>

#include "base/testing/eventually.h"
#include "tests/kept_copy.h"
#include "tests/upgrade_fixture.h"

namespace {

using namespace std::chrono_literals;
using base::testing::eventually;
using qv::testing::kNext;
using qv::testing::Ran;
using qv::testing::UpgradeMachine;

// Puts an installed qv through upgrades and rollbacks against a scripted release site, then checks
// both what the share answers over HTTP and which files are on disk. Each test owns its
// UpgradeMachine and scripts the site or the kept copies before the step under test. An upgrade is
// either asked of the share, which answers at once and is then polled, or run as a verb that is
// judged by its exit status and text. getJSON gives null for an unanswered or non-200 call and a
// discarded value for malformed JSON, so a caller that may meet either checks is_object() first.
nlohmann::json getJSON(int port, const std::string& token, const std::string& path) {
  auto r = UpgradeMachine::call(port, token, "GET", path);
  if (!r || r->status != 200) return {};
  return nlohmann::json::parse(r->body, nullptr, false);
}

// Asks for an upgrade and waits for its end: the last record.
nlohmann::json upgradeAndWait(UpgradeMachine& m, int port, const std::string& token) {
  auto asked = UpgradeMachine::call(port, token, "POST", "/api/upgrade");
  EXPECT_TRUE(asked);
  if (!asked) return {};
  // 202 only says that the job was accepted; how it ended has to be read from the record
  // afterwards.
  EXPECT_EQ(asked->status, 202) << asked->body;
  nlohmann::json record;
  EXPECT_TRUE(eventually(
      [&] {
        // The port and token are read anew on every try, so the poll follows whichever share is
        // recorded at that moment. No recorded share just means another try.
        auto a = m.agent();
        if (!a) return false;
        record = getJSON((*a)["port"], (*a)["token"], "/api/upgrade");
        // value() throws on anything but an object, so a missing or malformed reply becomes an
        // empty state, which keeps the poll going.
        std::string st = record.is_object() ? record.value("state", "") : "";
        // Either end stops the wait, so a failed upgrade comes back at once instead of after 200
        // s. The caller checks which end it was.
        return st == "done" || st == "failed";
      },
      200s))
      << record.dump() << m.upgradeLog();
  // After a timeout this is the last record read; the failure is already noted, but the calling
  // test goes on.
  return record;
}

// Every state line of the job's log ("HH:MM:SS   <state>..."), in order.
std::vector<std::string> statesIn(const std::string& log) {
  static const std::set<std::string> kStates = {"checking",  "downloading", "verifying",
                                                "switching", "done",        "failed"};
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    // In "12:34:56   checking" the colons are at 2 and 5, the three spaces at 8 to 10 and the word
    // starts at 11. The size test comes first so that index 11 exists, and a space there means a
    // deeper indent, which is not a state line.
    if (line.size() < 12 || line[2] != ':' || line[5] != ':' || line.compare(8, 3, "   ") != 0 ||
        line[11] == ' ')
      continue;
    // "failed: reason" gives "failed". Without a space or colon the count stays huge and substr
    // takes the rest of the line.
    std::string word = line.substr(11, line.find_first_of(" :", 11) - 11);
    // Other words are dropped but repeats are kept, so a state logged twice shows up in the
    // comparison.
    if (kStates.count(word)) out.push_back(word);
  }
  return out;
}

// The port and token read at the start are used to the end, so every later call also proves that
// the share kept its address through both moves.
TEST(Upgrade, TheShareMovesOntoTheNewReleaseAndRollbackBringsTheOldOneBack) {
  UpgradeMachine m;
  nlohmann::json before = m.startShare();
  ASSERT_TRUE(before.is_object()) << m.log();
  const int port = before["port"];
  const std::string token = before["token"];

  // The version reply knows the newest release once its first fetch is in.
  nlohmann::json info;
  EXPECT_TRUE(eventually([&] {
    info = getJSON(port, token, "/api/version").value("upgrade", nlohmann::json());
    // A reply without "upgrade" yields null here, which is not an object, so the poll tries again.
    return info.is_object() && info.value("latest", "") == kNext;
  })) << info.dump();
  EXPECT_EQ(info.value("can", false), true) << info.dump();
  EXPECT_EQ(info.value("available", false), true);
  EXPECT_EQ(info.value("channel", ""), "stable");
  EXPECT_EQ(getJSON(port, token, "/api/upgrade").value("state", ""), "idle");

  // The release notes, fetched once and kept when the site fails.
  nlohmann::json notes = getJSON(port, token, "/api/whatsnew");
  // "version" is the release now running, while the list begins with the newest one.
  EXPECT_EQ(notes.value("version", ""), m.current);
  ASSERT_EQ(notes["releases"].size(), 2u) << notes.dump();
  EXPECT_EQ(notes["releases"][0]["version"], kNext);
  // From here a new fetch of the changelog would get a 503, so the two releases on the next call
  // have to come from the kept notes. The request count then shows that no second fetch was even
  // tried.
  m.site.http().always("GET", "/changelog/*", qvtest::Answer{503, "down"});
  EXPECT_EQ(getJSON(port, token, "/api/whatsnew")["releases"].size(), 2u);
  EXPECT_EQ(m.site.http().requests("GET", "/changelog/qv.json").size(), 1u)
      << "fresh for ten minutes";
  // Puts the site's own answers back before the upgrade uses it.
  m.site.http().clear_scripts();

  nlohmann::json end = upgradeAndWait(m, port, token);
  EXPECT_EQ(end.value("state", ""), "done") << end.dump() << m.upgradeLog();
  EXPECT_EQ(end.value("version", ""), kNext);
  // "from" is the release that was left, "version" the one in place at the end, and "current" the
  // one the answering share runs.
  EXPECT_EQ(end.value("from", ""), m.current);
  EXPECT_EQ(end.value("current", ""), kNext) << "the new share answers";
  EXPECT_FALSE(end.contains("starts"));
  // Compares the whole list, so a skipped, repeated or misplaced state fails as well.
  EXPECT_EQ(statesIn(m.upgradeLog()),
            (std::vector<std::string>{"checking", "downloading", "verifying", "switching", "done"}))
      << m.upgradeLog();

  // The record speaks for the share; this asks the installed file itself, which could differ from
  // the running process.
  EXPECT_EQ(m.installedVersion(), kNext);
  // This kept copy of the old release is what the rollback further down puts back.
  EXPECT_TRUE(base::exists(m.home / ("bin/qv-" + m.current)));
  auto after = m.agent();
  ASSERT_TRUE(after);
  // An unchanged port and token let a client that was connected before the upgrade go on without
  // new details.
  EXPECT_EQ((*after)["port"], port);
  EXPECT_EQ((*after)["token"], token);
  EXPECT_EQ(getJSON(port, token, "/api/version").value("version", ""), kNext);
  // Nothing half-made is left beside the installed file.
  for (auto& e : std::filesystem::directory_iterator(m.install.path()))
    EXPECT_EQ(e.path().filename(), "qv");

  Ran back = m.run({"rollback"});
  EXPECT_EQ(back.status, 0) << back.out << back.err;
  EXPECT_NE(
      back.out.find("  rolled back " + m.installed + " to " + m.current + " (was " + kNext + ")"),
      std::string::npos)
      << back.out << back.err;
  EXPECT_EQ(m.installedVersion(), m.current);
  EXPECT_TRUE(base::exists(m.home / (std::string("bin/qv-") + kNext))) << "0.4.1 is kept";
  EXPECT_TRUE(base::exists(m.home / ("bin/qv-" + m.current)));
  // The share gets up to 30 s to answer as the old release; the verb's return is not taken as
  // proof that it is already up.
  EXPECT_TRUE(eventually(
      [&] { return getJSON(port, token, "/api/version").value("version", "") == m.current; }, 30s))
      << m.log();
  // Exactly one process may remain: neither the share of the release left behind nor a second one
  // started by the rollback.
  EXPECT_EQ(m.sharePids().size(), 1u);
}

// A build that names itself 0.4.1 and does what the row wants of the verbs
// the job runs.
std::string fakeBuild(UpgradeMachine& m, const std::string& body) {
  std::string path = m.scratch / "fake-build";
  // The body is spliced in as further case arms, and a verb without an arm falls through to exit
  // 0. A row therefore lists only what should fail: with "__handover|__restart) exit 3;;" the
  // version and self-check verbs still succeed. The path is fixed, so a second call on the same
  // machine replaces the first script.
  EXPECT_TRUE(base::write_file(path,
                               "#!/bin/sh\ncase \"$1\" in\n  version) echo " + std::string(kNext) +
                                   ";;\n" + body + "\nesac\nexit 0\n",
                               0755));
  return path;
}

// The first two spoil what the site publishes, channelDown the question for the newest release,
// selfCheck and noHandover the build's own behaviour, and killed ends the job from outside.
enum class Damage { digest, signature, channelDown, selfCheck, noHandover, killed };

struct FailRow {
  const char* name;
  Damage damage;
  std::string reason;  // "<host>" stands for the site's address
  // Compared with the record's own flag and not with the wording: the self-check row says that
  // 0.4.0 was put back and still expects false.
  bool rolledBack;
};

// The reasons are compared in full and spell out 0.4.0 and 0.4.1, so they have to change together
// with the versions the fixture uses.
const FailRow kFails[] = {
    {"BadDigest", Damage::digest,
     "The download did not finish: the download's SHA-256 is not the release's.", false},
    {"BadSignature", Damage::signature,
     "The download did not finish: the release's signature does not verify.", false},
    {"ChannelDown", Damage::channelDown, "Could not ask <host> for the newest release.", false},
    {"FailsItsSelfCheck", Damage::selfCheck,
     "0.4.1 does not run on this machine (no terminal server here); 0.4.0 was put back.", false},
    {"NewShareNeverComesUp", Damage::noHandover, "0.4.1 did not come up; 0.4.0 is running again.",
     true},
    {"KilledMidDownload", Damage::killed, "The upgrade stopped before it finished.", true},
};

// GoogleTest finds this by argument-dependent lookup; without it a failing row would be printed as
// raw bytes.
void PrintTo(const FailRow& r, std::ostream* os) {
  *os << r.name;
}

class UpgradeFails : public ::testing::TestWithParam<FailRow> {};

TEST_P(UpgradeFails, TheOldReleaseStaysInstalledAndAnswering) {
  const FailRow& row = GetParam();
  UpgradeMachine m;
  // The damage is in place before the share starts, so neither the share nor its job sees the site
  // undamaged first.
  switch (row.damage) {
    case Damage::digest:
      // The third field spoils the digest and the fourth the signature. The signature row leaves
      // the digest right, so that only the signature can be at fault.
      m.site.publish({kNext, base::testing::program("qv-next-test"), true});
      break;
    case Damage::signature:
      m.site.publish({kNext, base::testing::program("qv-next-test"), false, true});
      break;
    case Damage::channelDown:
      // Only the question for the newest release fails; the other paths are left as they were.
      m.site.http().always("GET", "/latest/*", qvtest::Answer{503, "down"});
      break;
    case Damage::selfCheck:
      // What the script writes to stderr comes back in parentheses in the expected reason.
      m.site.publish(
          {kNext, fakeBuild(m, "  __preflight) echo 'no terminal server here' >&2; exit 1;;")});
      break;
    case Damage::noHandover:
      // The self-check passes through the script's final exit 0, so this build gets as far as the
      // switch and fails only when it has to bring up the share.
      m.site.publish({kNext, fakeBuild(m, "  __handover|__restart) exit 3;;")});
      break;
    case Damage::killed:
      // Ten minutes is far longer than the 60 s wait below, so the job is still downloading when
      // it is killed.
      m.site.http().slow("GET", "/releases/*", 10min);
      break;
  }
  nlohmann::json before = m.startShare();
  ASSERT_TRUE(before.is_object()) << m.log();
  const int port = before["port"];
  const std::string token = before["token"];

  nlohmann::json end;
  // upgradeAndWait returns only at the end, and this row has to act in the middle of the download.
  if (row.damage == Damage::killed) {
    auto asked = UpgradeMachine::call(port, token, "POST", "/api/upgrade");
    ASSERT_TRUE(asked && asked->status == 202);
    int pid = 0;
    ASSERT_TRUE(eventually(
        [&] {
          auto r = m.upgradeRecord();
          if (!r || r->value("state", "") != "downloading") return false;
          pid = r->value("pid", 0);
          // kill() with 0 would signal the test's own process group, and 1 is init, so only a
          // greater pid is accepted.
          return pid > 1;
        },
        60s))
        << m.upgradeLog();
    // Shows that the job was still running, so the failure read next comes from the kill and not
    // from an earlier end.
    ASSERT_TRUE(qv::proc::Alive(pid));
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so the job has no chance to write its own end. The share has to
    // find out that it is gone and report the failure.
    ASSERT_TRUE(eventually([&] {
      end = getJSON(port, token, "/api/upgrade");
      return end.value("state", "") == "failed";
    })) << end.dump();
  } else {
    end = upgradeAndWait(m, port, token);
  }
  // Works on a copy, because the row is const and the site's address is known only once its server
  // is up.
  std::string reason = row.reason;
  if (auto at = reason.find("<host>"); at != std::string::npos)
    reason.replace(at, 6, m.site.address());
  EXPECT_EQ(end.value("state", ""), "failed") << end.dump() << m.upgradeLog();
  EXPECT_EQ(end.value("reason", ""), reason) << m.upgradeLog();
  EXPECT_EQ(end.value("rolledBack", false), row.rolledBack) << end.dump();
  // After a failure "version" names the release that stayed, where a successful upgrade names the
  // new one.
  EXPECT_EQ(end.value("version", ""), m.current);
  EXPECT_EQ(m.installedVersion(), m.current);
  // Polled because some rows take the share down and bring the old release up again.
  EXPECT_TRUE(eventually([&] {
    return getJSON(port, token, "/api/version").value("version", "") == m.current;
  })) << m.log();
  for (auto& e : std::filesystem::directory_iterator(m.install.path()))
    EXPECT_EQ(e.path().filename(), "qv") << "nothing staged is left";
}

// The names become test name suffixes such as BadDigest, so they have to be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, UpgradeFails, ::testing::ValuesIn(kFails),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UpgradeVerb, ChannelsTheNewestAndWhatIsNew) {
  UpgradeMachine m;
  Ran bad = m.run({"upgrade", "--channel", "beta"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "  --channel takes rc or stable, not \"beta\"\n");
  // A refused channel must not be stored, or later upgrades would follow it.
  EXPECT_FALSE(base::exists(m.home / "upgrade-channel"));

  // The site names the release with a leading "v", which must not make it look different from the
  // installed one.
  m.site.newest("rc", "v" + m.current);
  Ran same = m.run({"upgrade", "--channel", "rc"});
  EXPECT_EQ(same.status, 0) << same.err;
  // The channel is stored even though there was nothing to install.
  EXPECT_EQ(base::read_file(m.home / "upgrade-channel").value_or(""), "rc\n");
  EXPECT_NE(same.out.find("  channel: rc\n"), std::string::npos) << same.out;
  EXPECT_NE(same.out.find("  qv " + m.current + " is the newest on the rc channel\n"),
            std::string::npos)
      << same.out;
  EXPECT_EQ(m.installedVersion(), m.current);

  // Ten releases between: eight are drawn, then the line for the rest.
  nlohmann::json releases = nlohmann::json::array();
  releases.push_back({{"version", kNext}, {"date", "2026-12-01T10:00:00Z"}, {"changes", {"x"}}});
  // With 0.4.1 in front and rc.9 down to rc.1 behind it there are ten. The eight drawn are 0.4.1
  // and rc.9 to rc.3, so rc.3 has to appear, rc.2 must not, and two are left for the last line.
  for (int i = 9; i >= 1; --i)
    releases.push_back({{"version", std::string(kNext) + "-rc." + std::to_string(i)},
                        {"date", "2026-11-01T10:00:00Z"},
                        {"changes", {"rc " + std::to_string(i)}}});
  m.site.changelog("stable", releases);
  // Naming stable replaces the stored rc; the plain upgrade further down relies on it.
  Ran up = m.run({"upgrade", "--channel", "stable"});
  EXPECT_EQ(up.status, 0) << up.out << up.err;
  EXPECT_EQ(m.installedVersion(), kNext);
  EXPECT_TRUE(base::exists(m.home / ("bin/qv-" + m.current)));
  EXPECT_NE(up.out.find("  What's new since " + m.current + "\n"), std::string::npos) << up.out;
  EXPECT_NE(up.out.find("  10 releases · all at "), std::string::npos) << up.out;
  EXPECT_NE(up.out.find("  [0.4.1]  you're on this one"), std::string::npos) << up.out;
  EXPECT_NE(up.out.find("[0.4.1-rc.3]"), std::string::npos);
  EXPECT_EQ(up.out.find("[0.4.1-rc.2]"), std::string::npos);
  EXPECT_NE(up.out.find("  … and 2 earlier, at "), std::string::npos) << up.out;
  EXPECT_EQ(up.out.find('\033'), std::string::npos) << "plain when piped";

  Ran again = m.run({"upgrade"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("  qv 0.4.1 is the newest on the stable channel\n"), std::string::npos)
      << again.out;

  // A tampered build is never installed.
  m.site.newest("stable", "0.4.2");
  m.site.publish({"0.4.2", base::testing::program("qv-next-test"), true});
  Ran tampered = m.run({"upgrade"});
  EXPECT_EQ(tampered.status, 1);
  EXPECT_NE(
      tampered.err.find("could not install 0.4.2: the download's SHA-256 is not the release's"),
      std::string::npos)
      << tampered.err;
  EXPECT_EQ(m.installedVersion(), kNext);
}

TEST(UpgradeVerb, ADevelopmentBuildIsNotReplaced) {
  UpgradeMachine m;
  // The third argument is the program to run in place of the installed one.
  Ran dev = m.run({"upgrade"}, {}, base::testing::program("qv-dev"));
  EXPECT_EQ(dev.status, 1);
  EXPECT_EQ(dev.err, "this is a development build, not an installed binary\n");
}

TEST(Rollback, SparesTheCopyItPutsBackWhenKeepingTheRunningOne) {
  UpgradeMachine m;
  // 0.4.1 runs and is not kept yet; of three kept copies only the oldest,
  // 0.4.0, works here.
  std::filesystem::copy_file(base::testing::program("qv-next-test"), m.installed,
                             std::filesystem::copy_options::overwrite_existing);
  ASSERT_TRUE(base::make_dirs(m.home / "bin", 0755));
  std::filesystem::copy_file(base::testing::program("qv-release-test"),
                             m.home / ("bin/qv-" + m.current));
  // Recorded as a kept copy, so that the choice between the three depends on whether they run and
  // not on a checksum.
  qv::testing::recordKept(m.home / ("bin/qv-" + m.current));
  auto old = std::filesystem::file_time_type::clock::now() - 1h;
  // The hour puts its file time behind the two written next, which makes it the oldest copy
  // although its version is the highest of the three.
  std::filesystem::last_write_time(m.home / ("bin/qv-" + m.current), old);
  for (const char* v : {"0.3.8", "0.3.9"}) {
    // Fails for every verb, so the rollback has to pass over both newer files to reach 0.4.0.
    ASSERT_TRUE(base::write_file(m.home / (std::string("bin/qv-") + v),
                                 "#!/bin/sh\necho 'does not start here' >&2\nexit 1\n", 0755));
    qv::testing::recordKept(m.home / (std::string("bin/qv-") + v));
  }

  Ran back = m.run({"rollback"});
  EXPECT_EQ(back.status, 0) << back.out << back.err;
  EXPECT_EQ(m.installedVersion(), m.current);
  EXPECT_TRUE(base::exists(m.home / (std::string("bin/qv-") + kNext))) << "the running one kept";
  // Keeping 0.4.1 adds a copy, and the one just put back must not be dropped to make room for it.
  EXPECT_TRUE(base::exists(m.home / ("bin/qv-" + m.current)));
}

// The release kept when an installed qv runs is a file of its own: a build
// that rewrites the installed file in place (as a linker does) leaves it the
// release it was, and a kept file whose bytes changed is never run.
TEST(Rollback, TheKeptReleaseOutlivesARebuildInPlaceAndIsCheckedBeforeItRuns) {
  UpgradeMachine m;
  m.site.newest("stable", m.current);
  m.site.newest("rc", m.current);
  Ran keep = m.run({"upgrade"});  // nothing newer: it only keeps the running release
  EXPECT_EQ(keep.status, 0) << keep.out << keep.err;
  const std::string kept = m.home / ("bin/qv-" + m.current);
  struct stat k {
  }, installed{};
  ASSERT_EQ(::stat(kept.c_str(), &k), 0);
  ASSERT_EQ(::stat(m.installed.c_str(), &installed), 0);
  // Different inodes and a link count of one show that the kept file is a real copy. A hard link
  // would change along with the installed file when that is rewritten.
  EXPECT_NE(k.st_ino, installed.st_ino);
  EXPECT_EQ(k.st_nlink, 1u);
  EXPECT_TRUE(base::exists(m.home / ("bin/.qv-" + m.current + ".sha256")));

  // Rebuilt in place: the installed file's own bytes replaced.
  auto next = base::read_file(base::testing::program("qv-next-test"));
  ASSERT_TRUE(next);
  ASSERT_TRUE(base::write_file(m.installed, *next, 0755));
  EXPECT_EQ(m.installedVersion(), kNext);
  // The two files now disagree, 0.4.1 installed and 0.4.0 kept, which could not be if they shared
  // their bytes.
  EXPECT_EQ(base::trim_space(m.run({"version"}, {}, kept).out), m.current);

  Ran back = m.run({"rollback"});
  EXPECT_EQ(back.status, 0) << back.out << back.err;
  EXPECT_EQ(m.installedVersion(), m.current);

  // The release rolled back from was kept in its turn; changed afterwards,
  // it is named and passed over.
  const std::string newer = m.home / (std::string("bin/qv-") + kNext);
  ASSERT_TRUE(base::exists(newer));
  // This script exits 0 for every verb and would pass a self-check, so only the recorded SHA-256
  // can rule it out.
  ASSERT_TRUE(base::write_file(newer, "#!/bin/sh\nexit 0\n", 0755));
  Ran refused = m.run({"rollback"});
  // The other kept copy, 0.4.0, is the release already running, so nothing is left to go back to.
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("  not running the kept " + newer +
                             ": it changed since it was kept (its SHA-256 is not the one "
                             "recorded)\n"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(m.installedVersion(), m.current);
}

TEST(Rollback, NeedsAKeptCopyThatWorksHere) {
  UpgradeMachine m;
  Ran none = m.run({"rollback"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "  no earlier version kept in " + (m.home / "bin") +
                          " \u2014 nothing to roll back to\n");

  ASSERT_TRUE(base::make_dirs(m.home / "bin", 0755));
  ASSERT_TRUE(base::write_file(m.home / "bin/qv-0.3.9",
                               "#!/bin/sh\necho 'does not start here' >&2\nexit 1\n", 0755));
  // With its checksum recorded the copy gets as far as its self-check, which gives a different
  // message from having no copy at all.
  qv::testing::recordKept(m.home / "bin/qv-0.3.9");
  Ran failing = m.run({"rollback"});
  EXPECT_EQ(failing.status, 1);
  EXPECT_EQ(failing.err, "  the versions kept in " + (m.home / "bin") +
                             " fail their own check here too \u2014 nothing to roll back to\n");
  EXPECT_EQ(m.installedVersion(), m.current);
}

}  // namespace
