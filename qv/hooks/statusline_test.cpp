#include "qv/hooks/statusline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/hooks/hook_file_fixture.h"
#include "qv/usage/chains.h"

namespace qv::hooks {
namespace {

using base::testing::TempDir;
using ::testing::HasSubstr;

class Statusline
    : public testing::HookFileTest<&Env::ClaudeSettings, &InstallStatusline, &UninstallStatusline> {
 protected:
  std::map<std::string, usage::Chain> chains() { return usage::ReadChains(env_.StateDir); }
};

TEST_F(Statusline, InstallOverNothingAndBack) {
  put("{\n  \"model\": \"opus\"\n}\n");
  Result r = install();
  EXPECT_TRUE(r.Changed);
  EXPECT_EQ(r.Note, "");
  EXPECT_EQ(text(),
            "{\n  \"model\": \"opus\",\n  \"statusLine\": {\n    \"type\": \"command\",\n    "
            "\"command\": \"/opt/qv/bin/qv statusline\"\n  }\n}\n");
  EXPECT_TRUE(StatuslineOn(env_));
  auto c = chains();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c.begin()->first, home_ / ".claude");
  EXPECT_EQ(c.begin()->second.Previous, "null");
  EXPECT_EQ(c.begin()->second.Command, "");
  EXPECT_EQ(c.begin()->second.InstalledAt, 1781000000000);
  struct stat st {};
  ASSERT_EQ(::stat(usage::ChainsFile(env_.StateDir).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Again: nothing is written.
  std::string before = text();
  EXPECT_FALSE(install().Changed);
  EXPECT_EQ(text(), before);

  Result gone = uninstall();
  EXPECT_TRUE(gone.Changed);
  EXPECT_EQ(gone.Note, "");
  EXPECT_EQ(text(), "{\n  \"model\": \"opus\"\n}\n");
  EXPECT_FALSE(base::exists(usage::ChainsFile(env_.StateDir)));
}

TEST_F(Statusline, TheUsersLineIsKeptAndGivenBackExactly) {
  const std::string former =
      "{\n  \"statusLine\": {\n    \"type\": \"command\",\n    \"padding\": 1.50,\n    "
      "\"command\": \"~/bin/line --style \\\"x\\\"\",\n    \"extra\": [\n      1e3,\n      "
      "null\n    ]\n  },\n  \"model\": \"opus\"\n}\n";
  put(former);
  Result r = install();
  EXPECT_EQ(r.Note, "kept your status line (~/bin/line --style \"x\"); qv runs it");
  EXPECT_NE(r.Backup, "");
  EXPECT_EQ(text(),
            "{\n  \"statusLine\": {\n    \"type\": \"command\",\n    \"command\": \"/opt/qv/bin/qv "
            "statusline\",\n    \"padding\": 1.50,\n    \"extra\": [\n      1e3,\n      null\n    "
            "]\n  },\n  \"model\": \"opus\"\n}\n");
  auto c = chains()[home_ / ".claude"];
  EXPECT_EQ(c.Command, "~/bin/line --style \"x\"");
  EXPECT_THAT(c.Previous, HasSubstr("\"padding\": 1.50"));

  // qv moved: only the command changes, the chain stays.
  env_.Qv = "/new place/qv";
  Result moved = install();
  EXPECT_TRUE(moved.Changed);
  EXPECT_THAT(text(), HasSubstr("\"command\": \"'/new place/qv' statusline\",\n    \"padding\""));
  EXPECT_EQ(chains()[home_ / ".claude"].Previous, c.Previous);

  Result back = uninstall();
  EXPECT_EQ(back.Note, "put your status line back");
  EXPECT_EQ(text(), former);
  EXPECT_TRUE(chains().empty());
}

TEST_F(Statusline, ALongCommandIsCutAtACharacterInTheNote) {
  struct Case {
    std::string command;
    std::string shown;
  } cases[] = {
      {std::string(60, 'a'), std::string(60, 'a')},
      {std::string(80, 'a'), std::string(57, 'a') + "..."},
      // "é" takes bytes 56 and 57: the cut goes before it.
      {std::string(56, 'a') + "\xC3\xA9" + std::string(30, 'b'), std::string(56, 'a') + "..."},
  };
  for (auto& c : cases) {
    put("{\"statusLine\": {\"type\": \"command\", \"command\": \"" + c.command + "\"}}");
    ASSERT_TRUE(base::remove_all(usage::ChainsFile(env_.StateDir)));
    Result r = install();
    EXPECT_EQ(r.Note, "kept your status line (" + c.shown + "); qv runs it");
  }
}

TEST_F(Statusline, SomeoneElsesLineIsNotRemoved) {
  const std::string mine = R"({"statusLine": {"type": "command", "command": "qv statusline --x"}})";
  put(mine);
  usage::WriteChains(env_.StateDir, {{home_ / ".claude", usage::Chain{"null", "", 1}}});
  Result r = uninstall();
  EXPECT_EQ(r.Note, "qv is not Claude's status line");
  EXPECT_FALSE(r.Changed);
  EXPECT_EQ(text(), mine);
  EXPECT_TRUE(chains().empty());  // a stale chain goes
}

TEST_F(Statusline, AKeptLineThatDoesNotParseLeavesTheSettingsAlone) {
  put("{}");
  install();
  const std::string ours = text();
  // A hand-edited chains file whose "previous" no longer parses as JSON is
  // no chains file at all: the settings lose only qv's line.
  ASSERT_TRUE(base::write_file(usage::ChainsFile(env_.StateDir), "{\"x\": ", 0600));
  Result r = uninstall();
  EXPECT_TRUE(r.Changed);
  EXPECT_EQ(r.Note, "");
  EXPECT_NE(text(), ours);
  EXPECT_EQ(text(), "{}");
}

TEST_F(Statusline, OursByAnyPathQuotedOrNot) {
  struct Case {
    std::string value;
    bool ours;
  } cases[] = {
      {R"({"type":"command","command":"/opt/qv statusline"})", true},
      {R"({"type":"command","command":"\"/a b/qv\" statusline"})", true},
      {R"({"command":"  qv statusline  "})", true},
      {R"({"type":"command","command":"qv statusline --x"})", false},
      {R"({"type":"command","command":"myqv statusline"})", false},
      {R"("qv statusline")", false},
  };
  for (auto& c : cases) {
    put(R"({"statusLine":)" + c.value + "}");
    EXPECT_EQ(StatuslineOn(env_), c.ours) << c.value;
  }
  auto v = parseAny(R"({"type":"text","command":"x"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(previousCommand(*v), "");
  EXPECT_EQ(previousCommand(*parseAny(R"({"command":"  x  "})")), "x");
  EXPECT_EQ(previousCommand(*parseAny("42")), "");
  EXPECT_EQ(parseAny("1.50")->text, "1.50");
  EXPECT_FALSE(parseAny("{"));
}

TEST_F(Statusline, ASettingsFileThatDoesNotParseIsRefused) {
  put("{broken");
  auto [r, st] = InstallStatusline(env_);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().text(), HasSubstr("is not valid JSON"));
  EXPECT_EQ(text(), "{broken");
  EXPECT_FALSE(base::exists(usage::ChainsFile(env_.StateDir)));
}

}  // namespace
}  // namespace qv::hooks
