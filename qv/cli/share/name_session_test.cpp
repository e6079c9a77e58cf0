#include "qv/cli/share/name_session.h"

#include <gtest/gtest.h>

#include "base/testing/testing.h"

namespace qv::cli {
namespace {

using base::testing::ScopedEnv;

std::string slurp(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  return out;
}

TEST(NameSession, AskNameTakesAValidNameOrTheDefault) {
  ScopedEnv colour("NO_COLOR", "1");
  const std::string head =
      "\n  nothing running here yet \u2014 name the session, or Enter for default\n";
  const std::string prompt = "  \u25b8 ";
  const std::string refused = "  letters, digits, - and _ only\n";
  struct Case {
    const char* name;
    std::string input;
    std::string answer;
    int refusals;
    bool lastRefused = false;  // the input ended on a refused name
  } cases[] = {
      {"a name", "api-2\n", "api-2", 0},
      {"trimmed", "  work_1 \t\n", "work_1", 0},
      {"Enter", "\n", "default", 0},
      {"end of input", "", "default", 0},
      {"a space, then a name", "a b\napi-2\n", "api-2", 1},
      {"65 characters, then Enter", std::string(65, 'x') + "\n\n", "default", 1},
      {"64 characters", std::string(64, 'x') + "\n", std::string(64, 'x'), 0},
      {"refused at the end of input", "a b", "default", 1, true},
      {"a dot", "a.b\nok\n", "ok", 1},
  };
  for (const auto& c : cases) {
    std::FILE* in = std::tmpfile();
    std::fputs(c.input.c_str(), in);
    std::rewind(in);
    std::FILE* out = std::tmpfile();
    EXPECT_EQ(askName(in, out, "default"), c.answer) << c.name;
    std::string want = head;
    for (int i = 0; i < c.refusals; ++i) want += prompt + refused;
    want += c.lastRefused ? "\n" : prompt + "\n";
    EXPECT_EQ(slurp(out), want) << c.name;
    std::fclose(in);
    std::fclose(out);
  }
}

TEST(NameSession, NeverAsksWhenNamedOrOffAConsole) {
  // The test's standard streams are no console; a name given stands too.
  EXPECT_EQ(nameSession({"--session", "work"}, "work", true), "work");
  EXPECT_EQ(nameSession({}, "default", false), "default");
}

}  // namespace
}  // namespace qv::cli
