#include "qv/usage/statusline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include "base/fs.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "qv/usage/chains.h"
#include "qv/usage/records.h"

namespace qv::usage {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;

class StatuslineVerb : public ::testing::Test {
 protected:
  TempDir home_;
  ScopedEnv user_{"HOME", home_.path()};
  ScopedEnv config_{"CLAUDE_CONFIG_DIR", std::nullopt};
  std::string state() { return home_ / "state"; }
  void keep(const std::string& key, const std::string& command) {
    ASSERT_TRUE(WriteChains(state(), {{key, Chain{"null", command, 1}}}));
  }
  // Runs the verb with the input; its status, output and error.
  std::tuple<int, std::string, std::string> run(
      const std::string& input, std::chrono::milliseconds limit = kStatuslineLimit) {
    std::FILE* in = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    std::rewind(in);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    int rc = RunStatusline(state(), in, out, err, limit);
    auto slurp = [](std::FILE* f) {
      std::rewind(f);
      std::string s;
      char buf[65536];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
      std::fclose(f);
      return s;
    };
    std::fclose(in);
    std::string o = slurp(out), e = slurp(err);
    return {rc, o, e};
  }
};

TEST_F(StatuslineVerb, NothingKeptPrintsNothing) {
  auto [rc, out, err] = run(R"({"model":{"display_name":"Opus"}})");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

TEST_F(StatuslineVerb, TheKeptCommandRunsWithTheSameInput) {
  keep(home_ / ".claude", "printf 'line: '; cat; echo; echo oops >&2; exit 3");
  auto [rc, out, err] = run(R"({"model":"x"})");
  EXPECT_EQ(rc, 3);
  EXPECT_EQ(out, "line: {\"model\":\"x\"}\n");
  EXPECT_EQ(err, "oops\n");
}

TEST_F(StatuslineVerb, TheChainOfTheConfigurationInUse) {
  ScopedEnv dir("CLAUDE_CONFIG_DIR", home_ / "work/");
  keep(home_ / "work", "echo work");
  EXPECT_EQ(std::get<1>(run("{}")), "work\n");
  ScopedEnv other("CLAUDE_CONFIG_DIR", home_ / "other");
  EXPECT_EQ(std::get<1>(run("{}")), "");
}

TEST_F(StatuslineVerb, AtMostOneMebibyteIsHandedOn) {
  keep(home_ / ".claude", "wc -c");
  auto [rc, out, err] = run(std::string(2 << 20, 'x'));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out.substr(out.find_first_not_of(' ')), "1048576\n");
}

TEST_F(StatuslineVerb, ACommandThatReadsNothingStillShows) {
  keep(home_ / ".claude", "echo mine");
  auto [rc, out, err] = run(std::string(1 << 20, 'x'));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "mine\n");
}

TEST_F(StatuslineVerb, AnEndBySignalHasNoExitCode) {
  keep(home_ / ".claude", "kill -9 $$");
  EXPECT_EQ(std::get<0>(run("{}")), -1);
}

TEST_F(StatuslineVerb, AHungCommandEndsWithItsGroupAtTheLimit) {
  const std::string pid = home_ / "pid";
  // It neither reads its input nor ends; a child of its own lingers too.
  keep(home_ / ".claude", "echo $$ > '" + pid + "'; sleep 30 & sleep 30");
  const auto start = std::chrono::steady_clock::now();
  auto [rc, out, err] = run(std::string(1 << 20, 'x'), std::chrono::milliseconds(300));
  EXPECT_EQ(rc, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  auto group = base::read_file(pid);
  ASSERT_TRUE(group);
  const int pgid = std::stoi(*group);
  ASSERT_GT(pgid, 1);
  // Gone once the system has reaped what the kill left.
  EXPECT_TRUE(base::testing::eventually([&] { return ::kill(-pgid, 0) != 0 && errno == ESRCH; }));
}

TEST_F(StatuslineVerb, KeepWritesOnChangeOrEveryFiveMinutes) {
  const std::string st = state();
  const std::vector<Window> ws = {{"five_hour", "session", "", 300, 10, 5000, false}};
  int accountAsked = 0;
  auto account = [&]() -> std::optional<AccountInfo> {
    ++accountAsked;
    return AccountInfo{"0123456789abcdef", "j***@x.org", "Pro"};
  };
  const std::string path = claudeFile(st, "");
  EXPECT_TRUE(Keep(st, "", {}, account, 1000));
  EXPECT_FALSE(base::exists(path));
  ASSERT_TRUE(Keep(st, "", ws, account, 1000));
  EXPECT_EQ(*base::read_file(path),
            R"({"observedAt":1000,"windows":[{"id":"five_hour","kind":"session","minutes":300,)"
            R"("usedPercent":10.0,"resetsAt":5000}],"account":{"id":"0123456789abcdef",)"
            R"("label":"j***@x.org","plan":"Pro"}})");
  ASSERT_TRUE(Keep(st, "", ws, account, 1000 + 299'999));
  EXPECT_EQ(readRecord(path)->observedAt, 1000);
  EXPECT_EQ(accountAsked, 1);
  ASSERT_TRUE(Keep(st, "", ws, account, 1000 + 300'000));
  EXPECT_EQ(readRecord(path)->observedAt, 301'000);
  auto changed = ws;
  changed[0].resetsAt = 5001;
  ASSERT_TRUE(Keep(st, "", changed, nullptr, 301'001));
  EXPECT_EQ(readRecord(path)->observedAt, 301'001);
  EXPECT_FALSE(readRecord(path)->account);
}

}  // namespace
}  // namespace qv::usage
