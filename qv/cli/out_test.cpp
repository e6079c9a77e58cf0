#include "qv/cli/out.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace {

using namespace qv::cli;

// What a call writes on standard output and standard error, and the status
// it ends with when it throws Exit.
struct Caught {
  std::string out, err;
  int status = -1;
};

template <class F>
Caught capture(F f) {
  base::testing::TempDir dir;
  Caught c;
  std::fflush(stdout);
  std::fflush(stderr);
  int saved_out = ::dup(1), saved_err = ::dup(2);
  std::FILE* o = std::fopen((dir / "out").c_str(), "w");
  std::FILE* e = std::fopen((dir / "err").c_str(), "w");
  ::dup2(::fileno(o), 1);
  ::dup2(::fileno(e), 2);
  try {
    f();
  } catch (const Exit& x) {
    c.status = x.status;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  ::close(saved_out);
  ::close(saved_err);
  std::fclose(o);
  std::fclose(e);
  c.out = base::read_file(dir / "out").value_or("");
  c.err = base::read_file(dir / "err").value_or("");
  return c;
}

TEST(JsonLine, CompactSortedAndSafeForPages) {
  struct Case {
    nlohmann::json value;
    std::string want;
  } cases[] = {
      {{{"z", 1}, {"a", "x"}}, R"({"a":"x","z":1})"},
      {{{"error", "<b>&</b>"}}, R"({"error":"\u003cb\u003e\u0026\u003c/b\u003e"})"},
      {{{"list", {1, 2}}, {"nested", {{"b", true}, {"a", nullptr}}}},
       R"({"list":[1,2],"nested":{"a":null,"b":true}})"},
      {{{"bad", std::string("\xff")}},
       "{\"bad\":\"\xEF\xBF\xBD\"}"},  // invalid UTF-8 replaced, not thrown
  };
  for (auto& c : cases) EXPECT_EQ(jsonLine(c.value), c.want);
}

TEST(Die, PlainAndJSONForms) {
  auto plain = capture([] {
    die(std::vector<std::string>{"worker", "stop"}, "no such worker: %15");
  });
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.out, "");
  EXPECT_EQ(plain.err, "  no such worker: %15\n");

  auto json = capture([] {
    die(std::vector<std::string>{"worker", "--json", "stop"}, "no such worker",
        {{"stage", "find"}, {"id", "%15"}});
  });
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.out,
            "{\"error\":\"no such worker\",\"id\":\"%15\",\"ok\":false,\"stage\":\"find\"}\n");
  EXPECT_EQ(json.err, "");

  // The answer gathered so far keeps its fields; "ok" is overwritten.
  auto answer = capture([] { die(true, {{"ok", true}, {"run", "r-1"}}, "stopped"); });
  EXPECT_EQ(answer.out, "{\"error\":\"stopped\",\"ok\":false,\"run\":\"r-1\"}\n");

  // "--json=x" is not the switch.
  auto near = capture([] { die(std::vector<std::string>{"--json=1"}, "x"); });
  EXPECT_EQ(near.err, "  x\n");
}

TEST(Fail, FormatsOnStandardError) {
  auto c =
      capture([] { fail("  {}not sharing{} — nothing to restart", kColours.dim, kColours.reset); });
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, "  \033[2mnot sharing\033[0m — nothing to restart\n");
}

TEST(Colour, OnlyOnATerminalAndNeverWithNoColor) {
  struct Case {
    bool terminal;
    const char* noColor;  // nullptr: unset
    bool want;
  } cases[] = {
      {true, nullptr, true},   {true, "", true},   {true, "1", false},  {true, "0", false},
      {false, nullptr, false}, {false, "", false}, {false, "1", false},
  };
  for (auto& c : cases)
    EXPECT_EQ(colourWanted(c.terminal, c.noColor), c.want)
        << "terminal " << c.terminal << ", NO_COLOR " << (c.noColor ? c.noColor : "(unset)");
}

TEST(Colour, ThePaletteOfARealStream) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::FILE* terminal = ::fdopen(slave, "w");
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::FILE* pipe = ::fdopen(fds[1], "w");
  base::testing::TempDir dir;
  std::FILE* file = std::fopen((dir / "f").c_str(), "w");
  struct Case {
    const char* name;
    std::FILE* stream;
    std::optional<std::string> noColor;
    bool coloured;
  } cases[] = {
      {"terminal", terminal, std::nullopt, true},
      {"terminal, NO_COLOR empty", terminal, "", true},
      {"terminal, NO_COLOR set", terminal, "yes", false},
      {"pipe", pipe, std::nullopt, false},
      {"file", file, std::nullopt, false},
      {"no stream", nullptr, std::nullopt, false},
  };
  for (auto& c : cases) {
    base::testing::ScopedEnv env("NO_COLOR", c.noColor);
    EXPECT_EQ(colourOn(c.stream), c.coloured) << c.name;
    EXPECT_EQ(&colours(c.stream), c.coloured ? &kColours : &kNoColours) << c.name;
  }
  for (const char* code : {kNoColours.bold, kNoColours.dim, kNoColours.red, kNoColours.green,
                           kNoColours.yellow, kNoColours.cyan, kNoColours.reset, kNoColours.paper})
    EXPECT_STREQ(code, "");
  std::fclose(terminal);
  std::fclose(pipe);
  std::fclose(file);
  ::close(fds[0]);
  ::close(master);
}

}  // namespace
