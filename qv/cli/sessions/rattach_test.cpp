// The pieces of remote attach that need no other machine: the tilde escape,
// the words for a socket's end, the client id, the device name and ages.
#include "qv/cli/sessions/rattach.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/regex_instances.h"

namespace qv::cli {
namespace {

TEST(Escaper, LeavesHelpsAndPassesKeysOn) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;  // one read each, fed in order
    std::string sent;                // all that went to the machine
    bool leave;
    int helps;
  } cases[] = {
      {"~. first of all", {"~."}, "", true, 0},
      {"a then ~.", {"a~."}, "a~.", false, 0},
      {"~~ types one", {"~~"}, "~", false, 0},
      {"~x types both", {"~x"}, "~x", false, 0},
      {"~? helps", {"~?"}, "", false, 1},
      {"help once a read", {"~?\r~?"}, "\r", false, 1},
      {"after Enter", {"ls\r~."}, "ls\r", true, 0},
      {"an arrow keeps the line start", {"\r", "\033[A", "~."}, "\r\033[A", true, 0},
      {"a letter and an arrow", {"x", "\033[A", "~."}, "x\033[A~.", false, 0},
      {"the Insert key", {"\033[2~"}, "\033[2~", false, 0},
      {"the Insert key split", {"\033[2", "~"}, "\033[2~", false, 0},
      {"CR~ then .", {"\r~", "."}, "\r", true, 0},
      {"x~ then .", {"x~", "."}, "x~.", false, 0},
      {"ESC after a tilde starts nothing", {"~\033~."}, "~\033~.", false, 0},
      {"an OSC string holds a tilde", {"\033]0;~.\a"}, "\033]0;~.\a", false, 0},
      {"F1 (ESC O P) keeps the line start", {"\033OP~."}, "\033OP", true, 0},
      {"bytes before ~. go out", {"\rab\r~.zz"}, "\rab\r", true, 0},
  };
  for (const auto& c : cases) {
    Escaper e;
    std::string sent;
    bool leave = false;
    int helps = 0;
    for (const auto& r : c.reads) {
      auto fed = e.feed(r);
      sent += fed.send;
      helps += fed.help ? 1 : 0;
      if (fed.leave) {
        leave = true;
        break;
      }
    }
    EXPECT_EQ(sent, c.sent) << c.name;
    EXPECT_EQ(leave, c.leave) << c.name;
    EXPECT_EQ(helps, c.helps) << c.name;
  }
}

TEST(RemoteAttach, Words) {
  EXPECT_EQ(closeWords(1000, "", "", false), "the session ended");
  EXPECT_EQ(closeWords(1001, "", "", false), "the machine's qv went away (restarting?)");
  EXPECT_EQ(closeWords(4000, "  disconnected \x1b[31m ", "", false), "disconnected [31m");
  EXPECT_EQ(closeWords(4000, " ", "", false), "closed");
  EXPECT_EQ(closeWords(0, "", "reset by peer", true), "closed");
  EXPECT_EQ(closeWords(0, "", "reset by peer", false), "the connection dropped: reset by peer");

  EXPECT_TRUE(std::regex_match(newClientID(), std::regex("^cli[0-9a-f]{12}$")));
  EXPECT_NE(newClientID(), newClientID());

  EXPECT_EQ(deviceName("box.local"), "qv attach \u00b7 box");
  EXPECT_EQ(deviceName(std::string(41, 'a')), "qv attach");
  EXPECT_EQ(deviceName(std::string(40, 'a')), "qv attach \u00b7 " + std::string(40, 'a'));
  EXPECT_EQ(deviceName("-box"), "qv attach");
  EXPECT_EQ(deviceName(""), "qv attach");
  EXPECT_EQ(deviceName("b\x1bx"), "qv attach");

  const int64_t now = 10'000'000;
  struct {
    int64_t ago_s;
    const char* text;
  } ages[] = {{59, "59s"}, {60, "1m"}, {3599, "59m"}, {3600, "1h"}, {-5, "0s"}};
  for (auto a : ages) EXPECT_EQ(since(now - a.ago_s * 1000, now), a.text) << a.ago_s;

  auto t = remoteTarget("box/main");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->first, "box");
  EXPECT_EQ(t->second, "main");
  for (const char* bad : {"main", "/main", "box/", ""}) EXPECT_FALSE(remoteTarget(bad)) << bad;
}

TEST(RemoteAttach, OnFirstWriteRunsOnceBeforeTheFirstWrite) {
  std::vector<std::string> log;
  OnFirstWrite w([&](std::string_view b) { log.push_back(std::string(b)); },
                 [&] { log.push_back("first"); });
  EXPECT_TRUE(log.empty());
  w.Write("a");
  w.Write("b");
  EXPECT_EQ(log, (std::vector<std::string>{"first", "a", "b"}));
}

}  // namespace
}  // namespace qv::cli
