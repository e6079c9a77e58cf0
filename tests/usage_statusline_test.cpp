// `qv statusline` as Claude Code runs it: a whole process fed the status-line
// JSON, keeping the profile's reading and running the earlier status line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "hook_home.h"
#include "qv/usage/chains.h"
#include "qv/usage/records.h"

namespace {

using qv::testing::HookHome;
using json = nlohmann::json;

// Starts `qv statusline` as a process with JSON on its input, then checks what it prints, how it
// exits and whether the profile's stored reading was renewed. The output and exit status come from
// the chained earlier command, while the reading is kept beside it in the state folder. The stored
// reading lives on from case to case in the first test, so the order of its table matters. The
// helpers here build the input.
std::string input(json limits) {
  return json{{"model", {{"display_name", "Opus"}}}, {"rate_limits", limits}}.dump();
}

// Only the five-hour reset varies. The times are in seconds here and are stored in milliseconds.
json limits(int64_t fiveReset) {
  return {{"five_hour", {{"used_percentage", 12.5}, {"resets_at", fiveReset}}},
          {"seven_day", {{"used_percentage", 40}, {"resets_at", 1800000000}}}};
}

TEST(StatuslineProcess, KeepsReadingsAndRunsTheEarlierLine) {
  HookHome h;
  const std::string got = h.state / "got";
  const std::string cleaned = h.user / "work";
  // The chain is stored under the folder without its slash, while the process gets it with one, so
  // the lookup has to treat both as the same. The command saves its input and returns its own text
  // and status, so 3 and "shown" can only come from it.
  ASSERT_TRUE(qv::usage::WriteChains(
      h.state.path(),
      {{cleaned, qv::usage::Chain{"null", "cat > '" + got + "'; printf shown; exit 3", 1}}}));
  const std::string record = qv::usage::claudeFile(h.state.path(), cleaned + "/");
  auto observed = [&]() -> int64_t {
    auto r = qv::usage::readRecord(record);
    // With no record yet this is 0, which is what the first case starts from.
    return r ? r->observedAt : 0;
  };
  // Claude Code runs it with its folder as the user set it, slash and all.
  const std::vector<std::string> env = {"CLAUDE_CONFIG_DIR=" + cleaned + "/"};

  const std::string first = input(limits(1800000000));
  const std::string changed = input(limits(1800000060));
  json reordered = json::parse(changed);
  // Put together by hand because nlohmann::json sorts the keys of an object, so dump() would write
  // five_hour first again.
  std::string swapped = R"({"rate_limits":{"seven_day":)" +
                        reordered["rate_limits"]["seven_day"].dump() + R"(,"five_hour":)" +
                        reordered["rate_limits"]["five_hour"].dump() + "}}";
  std::string big = first + std::string(2 << 20, ' ');
  // The padding is ten bytes longer than 1 MiB and stands in front, so the first 1 MiB ends inside
  // it and never reaches the limits.
  big.replace(0, 1, "{\"pad\":\"" + std::string((1 << 20) + 10, 'x') + "\",");

  // Each case starts from the reading the one before it left. 301,000 ms is one second past the
  // five minutes after which an unchanged reading is written again, while a changed order of
  // windows or reset time is written at once.
  struct Case {
    const char* name;
    std::string in;
    bool written;
    std::function<void(qv::usage::Record&)> alter = nullptr;  // the stored reading first
  } cases[] = {
      {"first reading", first, true},
      {"the same within 5 min", first, false},
      {"the same after 5 min", first, true, [](qv::usage::Record& r) { r.observedAt -= 301'000; }},
      {"windows reordered", first, true,
       [](qv::usage::Record& r) { std::swap(r.windows[0], r.windows[1]); }},
      {"only a reset time changed", changed, true},
      {"the same reading with its keys in another order", swapped, false},
      {"no rate_limits", R"({"model":{"display_name":"Opus"}})", false},
      {"2 MiB of input", big, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.alter) {
      auto r = qv::usage::readRecord(record);
      ASSERT_TRUE(r);
      c.alter(*r);
      // Changes the stored file and not the input, so the process meets an older or reordered
      // reading.
      ASSERT_TRUE(qv::usage::writeFile(record, qv::usage::toJSON(*r).dump()));
    }
    const int64_t before = observed();
    const int64_t start = base::now_ms();
    auto ran = h.run({h.bin / "qv", "statusline"}, env, c.in);
    EXPECT_EQ(ran.status, 3);
    EXPECT_EQ(ran.out, "shown");
    // The command gets the input up to 1 MiB; a shorter one arrives whole.
    EXPECT_EQ(*base::read_file(got), c.in.substr(0, 1 << 20));
    if (c.written) {
      // The start was taken just before the run, so a time at or after it can only come from this
      // run.
      EXPECT_GE(observed(), start);
    } else {
      EXPECT_EQ(observed(), before);
    }
  }
  EXPECT_EQ(h.mode(record), 0600u);
  EXPECT_EQ(h.mode(h.state / "usage"), 0700u);
  auto r = qv::usage::readRecord(record);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->configDir, cleaned + "/");
  ASSERT_EQ(r->windows.size(), 2u);
  EXPECT_EQ(r->windows[0].id, "five_hour");
  EXPECT_EQ(r->windows[0].resetsAt, 1800000060000);
  // A model's window joins: a change, kept in the order read.
  auto ran =
      h.run({h.bin / "qv", "statusline"}, env,
            R"({"rate_limits":{"model_scoped":[{"display_name":"Opus","used_percentage":1}],)"
            R"("five_hour":{"used_percentage":12.5,"resets_at":1800000060},)"
            R"("seven_day":{"used_percentage":40,"resets_at":1800000000}}})");
  EXPECT_EQ(ran.status, 3);
  r = qv::usage::readRecord(record);
  ASSERT_TRUE(r);
  // The two known windows are unchanged, so the added one alone has to cause the write.
  EXPECT_EQ(r->windows.size(), 3u);
}

TEST(StatuslineProcess, WithoutAChainNothingShows) {
  HookHome h;
  auto ran = h.run({h.bin / "qv", "statusline"}, {}, R"({"model":{}})");
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, "");
  // Without limits in the input nothing is stored, and not even the folder is made.
  EXPECT_FALSE(base::exists(h.state / "usage"));
}

TEST(StatuslineProcess, ACommandThatCannotStartIsOne) {
  HookHome h;
  ASSERT_TRUE(qv::usage::WriteChains(
      h.state.path(), {{h.user / ".claude", qv::usage::Chain{"null", "echo hi", 1}}}));
  // No descriptor left for the pipe to the command.
  auto ran = h.run({"/bin/sh", "-c", "ulimit -n 4; exec qv statusline"}, {}, "{}");
  // The command would have printed "hi" and exited with 0, so status 1 and empty output show that
  // it never ran.
  EXPECT_EQ(ran.status, 1) << ran.err;
  EXPECT_EQ(ran.out, "");
}

}  // namespace
