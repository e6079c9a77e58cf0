// qv set: its small functions, and the verb run as the real program in a
// temporary home with no share.
#include "qv/cli/machine/set.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/run.h"
#include "base/testing/testing.h"
#include "qv/cli/help.h"

namespace {

using base::testing::TempDir;
using namespace std::chrono_literals;

// What mask puts in front of the last four bytes of a long secret.
const std::string B8 = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// Checks the pure functions directly, without starting the program. For mask, "abcd" sits on the
// boundary: four bytes are still hidden whole, and the tail shows only from five on.
TEST(SetVerb, WordsMasksAndDays) {
  EXPECT_EQ(qv::cli::keepWord(0), "forever");
  EXPECT_EQ(qv::cli::keepWord(-3), "forever");
  EXPECT_EQ(qv::cli::keepWord(1), "1 day");
  EXPECT_EQ(qv::cli::keepWord(30), "30 days");

  EXPECT_EQ(qv::cli::mask(""), "");
  EXPECT_EQ(qv::cli::mask("abc"), "\u2022\u2022\u2022");
  EXPECT_EQ(qv::cli::mask("abcd"), "\u2022\u2022\u2022\u2022");
  EXPECT_EQ(qv::cli::mask("0123456789abcdef"), B8 + "cdef");

  // Covers both ends of the range (0 and 3650 pass, 3651 does not), each accepted spelling,
  // endings with no number before them, and numbers that std::from_chars rejects, such as "+7" and
  // one too large for an int.
  const struct {
    const char* in;
    int days;
  } cases[] = {
      {"7", 7},       {"7d", 7},           {"7 days", 7}, {"30d", 30},   {"0", 0},
      {"forever", 0}, {"3650", 3650},      {"3651", -1},  {"1 day", -1}, {"-1", -1},
      {"", -1},       {"d", -1},           {" days", -1}, {"7dd", -1},   {"7 daysd", 7},
      {"x", -1},      {"99999999999", -1}, {"+7", -1},    {"7.5", -1},
  };
  for (auto& c : cases) EXPECT_EQ(qv::cli::parseKeepDays(c.in), c.days) << c.in;
}

// A home of its own for each test. The folders live as long as the object, so successive qv calls
// in one test see the files that earlier calls left.
struct Home {
  TempDir dir, user, tmux;
  // The default input is empty text, so a command that reads standard input finds its end at once
  // instead of waiting for a terminal.
  base::RunResult qv(std::vector<std::string> args, std::optional<std::string> input = "") {
    std::vector<std::string> argv = {base::testing::program("qv")};
    argv.insert(argv.end(), args.begin(), args.end());
    // The settings folder, the user's home and tmux's socket folder all point into temporary
    // folders, and the inherited tmux and token variables are removed, so the result does not
    // depend on the session that runs the tests.
    auto r = base::run({.argv = argv,
                        .timeout = 60s,
                        .input = input,
                        .env_set = {"QUORVEL_HOME=" + dir.path(), "HOME=" + user.path(),
                                    "TMUX_TMPDIR=" + tmux.path(), "PATH=/usr/bin:/bin"},
                        .env_unset = {"TMUX", "TMUX_PANE", "QUORVEL_TOKEN", "QV_RELAY_TOKEN"}});
    // A program that could not be run is recorded as a failure, and an empty result is returned so
    // that the caller's checks can go on without touching a missing value.
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : base::RunResult{};
  }
  // The marker lets a test compare an absent file like any other content; a file that cannot be
  // read gives it too.
  std::string file(const std::string& name) const {
    return base::read_file(dir / name).value_or("<none>");
  }
};

// The label of the route row up to its value, with the colours absent because the output is not a
// terminal.
const std::string kVia = "  via          ";

// Goes from an empty home through a complete relay and a lone half to a broken file, rewriting the
// files between runs.
TEST(SetVerb, ListsTheSettings) {
  Home h;
  auto r = h.qv({"set"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "  uploads-keep  forever\n"
            "  relay-url     \u2014\n"
            "  relay-token   \u2014\n" +
                kVia + "a Cloudflare quick tunnel\n");

  // The address is stored with spaces around it, and the listing below expects it without them.
  ASSERT_TRUE(base::write_file(h.dir / "relay.json",
                               R"({"server":" https://relay.example ","token":"0123456789abcdef"})",
                               0600));
  ASSERT_TRUE(base::write_file(h.dir / "route.json", R"({"mode":"relay"})", 0600));
  ASSERT_TRUE(base::write_file(h.dir / "uploads.json", R"({"keepDays":1})", 0600));
  r = h.qv({"set"});
  EXPECT_EQ(r.out,
            "  uploads-keep  1 day\n"
            "  relay-url     https://relay.example\n"
            "  relay-token   " +
                B8 + "cdef\n" + kVia + "your relay, https://relay.example\n");

  // One half alone: the relay is not used, and the listing says why.
  ASSERT_TRUE(base::write_file(h.dir / "relay.json", R"({"server":"","token":"abc"})", 0600));
  // With route.json gone no route is chosen, which is one of the two cases where the listing
  // mentions the missing half.
  ASSERT_TRUE(base::remove_all(h.dir / "route.json"));
  r = h.qv({"set"});
  EXPECT_NE(r.out.find("  relay-token   \u2022\u2022\u2022\n"), std::string::npos) << r.out;
  EXPECT_TRUE(
      r.out.ends_with(kVia + "a Cloudflare quick tunnel \u2014 the relay needs both halves\n"))
      << r.out;

  // Cut-off JSON has to stop the listing before its first row, hence the empty standard output,
  // and the error has to name the file.
  ASSERT_TRUE(base::write_file(h.dir / "relay.json", "{", 0600));
  r = h.qv({"set"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("  " + h.dir.path() + "/relay.json: ")) << r.err;
}

TEST(SetVerb, UploadsKeep) {
  Home h;
  const std::string refused = "  uploads-keep is a number of days (1 to 3650) or forever\n";
  // The cases share one home and run in order, so each expected file is the state after all the
  // cases up to that one.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out, err, file;  // the file after it: "<none>" when absent
  } cases[] = {
      {{"set", "uploads-keep", "3651"}, 1, "", refused, "<none>"},
      {{"set", "uploads-keep", "1 day"}, 1, "", refused, "<none>"},
      {{"set", "uploads-keep", "-1"}, 1, "", refused, "<none>"},
      {{"set", "uploads-keep", "30d"},
       0,
       "  uploads-keep 30 days \u2014 older day folders go at the next upload\n",
       "",
       "{\n  \"keepDays\": 30\n}\n"},
      {{"set", "uploads-keep", "7 days"},
       0,
       "  uploads-keep 7 days \u2014 older day folders go at the next upload\n",
       "",
       "{\n  \"keepDays\": 7\n}\n"},
      {{"set", "uploads-keep", "0"},
       0,
       "  uploads-keep forever \u2014 uploads stay until they are removed\n",
       "",
       "{\n  \"keepDays\": 0\n}\n"},
      {{"set", "uploads-keep", "1"},
       0,
       "  uploads-keep 1 day \u2014 older day folders go at the next upload\n",
       "",
       "{\n  \"keepDays\": 1\n}\n"},
      {{"set", "uploads-keep", "--reset"},
       0,
       "  uploads-keep forever \u2014 uploads stay until they are removed\n",
       "",
       "{\n  \"keepDays\": 0\n}\n"},
  };
  for (auto& c : cases) {
    std::string name;
    for (auto& a : c.args) name += "[" + a + "]";
    auto r = h.qv(c.args);
    EXPECT_EQ(r.exit_code, c.status) << name;
    EXPECT_EQ(r.out, c.out) << name;
    EXPECT_EQ(r.err, c.err) << name;
    // The refusals come first: they leave no file behind.
    const std::string file = h.file("uploads.json");
    // Parsed values are compared, so indentation and line ends do not matter; the false argument
    // keeps a malformed file from throwing out of the test.
    if (c.file == "<none>")
      EXPECT_EQ(file, "<none>") << name;
    else
      EXPECT_EQ(nlohmann::json::parse(file, nullptr, false), nlohmann::json::parse(c.file)) << name;
  }
}

// Pairs each refusal with the stream it uses: usage errors print the help on standard output,
// while bad values and input errors write only to standard error.
TEST(SetVerb, RefusalsAndStandardInput) {
  Home h;
  // Taken from the same function the program calls, so rewording the help does not break these
  // cases.
  const std::string help = *qv::cli::verbHelp("set");
  // The oversized input is 65537 bytes, one more than the 64 KiB allowed. The case for days shows
  // that input is trimmed before it is parsed: " 14d\n" arrives as "14d".
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> input;
    int status;
    std::string out, err;
  } cases[] = {
      {"a flag for a key", {"set", "--reset"}, "", 1, help, ""},
      {"a key without a value", {"set", "relay-url"}, "", 1, help, ""},
      {"an unknown key", {"set", "colour", "blue"}, "", 1, help, "  no setting called colour\n"},
      {"an unknown key, blanked",
       {"set", "col\033[2Jour", "x"},
       "",
       1,
       help,
       "  no setting called col[2Jour\n"},
      {"\"-\" with nothing piped in",
       {"set", "relay-token", "-"},
       "",
       1,
       "",
       "  nothing came in on standard input\n"},
      {"\"-\" with white space only",
       {"set", "uploads-keep", "-"},
       " \n\t\n",
       1,
       "",
       "  nothing came in on standard input\n"},
      {"\"-\" with more than fits",
       {"set", "relay-token", "-"},
       std::string(65537, 'x'),
       1,
       "",
       "  the value on standard input is longer than 64 KiB\n"},
      {"\"-\" for days",
       {"set", "uploads-keep", "-"},
       " 14d\n",
       0,
       "  uploads-keep 14 days \u2014 older day folders go at the next upload\n",
       ""},
  };
  for (auto& c : cases) {
    auto r = h.qv(c.args, c.input);
    EXPECT_EQ(r.exit_code, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
  // No case may have created the relay file, although several of them name a relay key.
  EXPECT_EQ(h.file("relay.json"), "<none>");
}

// One story told in steps: what a step saves or removes decides the message of the next, so their
// order matters.
TEST(SetVerb, RelayHalvesWithoutAShare) {
  Home h;
  // The address alone: saved, and the token named as what is missing.
  auto r = h.qv({"set", "relay-url", "relay.example"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "  relay-url = relay.example\n"
            "  still a Cloudflare quick tunnel until relay-token is set\n");
  auto saved = nlohmann::json::parse(h.file("relay.json"), nullptr, false);
  // Both keys are written even when one half is empty.
  EXPECT_EQ(saved, (nlohmann::json{{"server", "relay.example"}, {"token", ""}}));
  struct stat st {};
  // An assertion that ends the test, because the mode checked next would mean nothing if stat had
  // failed.
  ASSERT_EQ(::stat((h.dir / "relay.json").c_str(), &st), 0);
  // The file can hold the token, so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Another route chosen: the route verb is the way to change it.
  ASSERT_TRUE(base::write_file(h.dir / "route.json", R"({"mode":"cloudflare"})", 0600));
  // The token is still missing, but as another route is chosen the message points to qv route
  // instead of asking for the token.
  r = h.qv({"set", "relay-url", "https://relay.example"});
  EXPECT_EQ(r.out,
            "  relay-url = https://relay.example\n  still a Cloudflare quick tunnel (qv route)\n");
  ASSERT_TRUE(base::remove_all(h.dir / "route.json"));

  // An address that is not one, or not encrypted, is refused and not saved.
  r = h.qv({"set", "relay-url", "http://relay.example"});
  // With one half alone no share is asked and no relay is checked, so this refusal comes from the
  // save itself.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "  http://relay.example is not encrypted; a relay is reached over https\n");

  // The address cleared: neither half is left, so the file goes.
  r = h.qv({"set", "relay-url", "--reset"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The third outcome of setRelayField: with neither half left, it names the route that applies
  // from the next start.
  EXPECT_EQ(r.out, "  relay-url = \u2014\n  a Cloudflare quick tunnel from the next start\n");
  EXPECT_EQ(h.file("relay.json"), "<none>");

  // A token as an argument works, with a word on keeping it out of sight.
  r = h.qv({"set", "relay-token", "0123456789abcdef"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "  relay-token = " + B8 +
                       "cdef\n  still a Cloudflare quick tunnel until relay-url is set\n");
  // Searched for within the error output, so the rest of the hint can change freely.
  EXPECT_NE(r.err.find("qv set relay-token - reads the token from standard input"),
            std::string::npos)
      << r.err;
  // The confirmation on standard output must show the masked form and never the whole token.
  EXPECT_EQ(r.out.find("0123456789abcdef"), std::string::npos);

  // From standard input: trimmed, and no word of warning.
  r = h.qv({"set", "relay-token", "-"}, "  secret-token-1234\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The same key gives no hint this time, because the value did not come from the arguments.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "  relay-token = " + B8 +
                       "1234\n  still a Cloudflare quick tunnel until relay-url is set\n");
  saved = nlohmann::json::parse(h.file("relay.json"), nullptr, false);
  // Masking affects only what is printed; the file keeps the whole token, without the white space
  // around it.
  EXPECT_EQ(saved.value("token", ""), "secret-token-1234");
}

}  // namespace
