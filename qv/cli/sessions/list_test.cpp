// The session list's texts and the browser's cursor, from records made here;
// the listing against a real share is in tests/remote_test.cpp.
#include "qv/cli/sessions/list.h"

#include <gtest/gtest.h>

#include "qv/cli/sessions/browser.h"

namespace qv::cli {
namespace {

const Palette& plain = kNoColours;
const int64_t kNow = 1'700'000'000'000;

ClientRow device(std::string id, std::string session, int64_t since, std::string name = "") {
  return {id, session, "", since, "10.0.0.2", name, "Mozilla/5.0 (iPhone) Safari/1", "tmux"};
}

TEST(SessionList, RendersSessionsAndDevices) {
  std::vector<MuxSession> list = {
      {"main",
       2,
       kNow / 1000 - 120,
       std::string(25, 'w'),
       1,
       {device("c1", "main", kNow - 5000, "qv attach \u00b7 b\x1b[31mx")},
       0},
      {"\u00e9t\u00e9", 1, 0, std::string(24, 'v'), 0, {}, 2},
      {"lost", 0, 0, "", 0, {device("c2", "lost", kNow - 1000)}, 0},
  };
  std::string out = renderSessions(list, 0, "main", "tmux", false, plain, kNow);
  EXPECT_NE(out.find("  * " + std::string("main") + std::string(22, ' ') + "2" +
                     std::string(8, ' ') + "1" + std::string(7, ' ') + "1" + std::string(8, ' ') +
                     "2m    " + std::string(23, 'w') + "\u2026"),
            std::string::npos)
      << out;
  // Padded by characters; a 24-character window whole; an ended team.
  EXPECT_NE(out.find("    \u00e9t\u00e9" + std::string(23, ' ') + "1" + std::string(8, ' ') +
                     std::string(8, ' ') + "0" + std::string(8, ' ') + std::string(6, ' ') +
                     std::string(24, 'v') + " team ended"),
            std::string::npos)
      << out;
  // A device name printed without its control characters; a session the
  // share does not list shows blank columns and one device.
  EXPECT_NE(out.find("\u2514 qv attach \u00b7 b[31mx"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_NE(out.find("    lost" + std::string(22, ' ') + std::string(17, ' ') + "1"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\u2514 iPhone \u00b7 Safari"), std::string::npos) << out;
  EXPECT_EQ(renderSessions({}, 0, "main", "tmux", false, plain, kNow),
            "\n  No sessions running.\n");
  EXPECT_NE(renderSessions({}, 0, "main", "tmux", true, plain, kNow).find("enter start main here"),
            std::string::npos);
  std::string none = renderSessions(list, 3, "main", "none", true, plain, kNow);
  EXPECT_NE(none.find("(no multiplexer: nothing to attach to)"), std::string::npos);
  EXPECT_NE(none.find("\u276f   lost"), std::string::npos) << none;
}

TEST(SessionList, RendersOtherMachinesAndRows) {
  EXPECT_EQ(plural(1, "window"), "1 window");
  EXPECT_EQ(plural(0, "window"), "0 windows");
  std::vector<OtherRow> others = {{"box", "Box\x07", "", 0, 0, true, 0},
                                  {"box", "Box", "main", 2, 1, false, 0},
                                  {"old", "Old", "", 0, 0, false, kNow - 90'000}};
  std::string out = renderOthers(others, 0, plain);
  EXPECT_NE(out.find("\n  OTHER MACHINES\n  Box\n\u276f   main" + std::string(20, ' ') +
                     "2 windows   1 on it\n  Old  offline, last seen "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n\n  qv attach <machine>/<session>, or enter on one; ~. leaves\n"),
            std::string::npos);
  EXPECT_EQ(renderOthers({}, -1, plain), "");

  EXPECT_EQ(renderRows({}, plain, kNow), "\n  No terminals connected.\n");
  ClientRow r = device("c1", "main", kNow - 3000);
  r.Mux = "";
  r.address = "";
  std::string rows = renderRows({r}, plain, kNow);
  EXPECT_NE(rows.find("  c1" + std::string(8, ' ') + "main" + std::string(16, ' ') +
                      "iPhone \u00b7 Safari" + std::string(11, ' ') + "none    3s    \u2014"),
            std::string::npos)
      << rows;
}

TEST(SessionBrowser, KeepsTheCursorOnTheSameThing) {
  auto sessions = [](std::vector<std::vector<std::string>> spec) {
    std::vector<MuxSession> out;
    for (auto& s : spec) {
      MuxSession m{s[0]};
      for (size_t i = 1; i < s.size(); ++i) m.Devices.push_back(device(s[i], s[0], 0));
      out.push_back(m);
    }
    return out;
  };
  std::vector<OtherRow> others = {{"box", "Box", "", 0, 0, true, 0},
                                  {"box", "Box", "a", 1, 0, false, 0},
                                  {"box", "Box", "b", 1, 0, false, 0}};
  auto before = sessions({{"main", "d1", "d2"}, {"w", "d3"}});
  struct Case {
    const char* name;
    int cursor;
    std::vector<std::vector<std::string>> after;
    std::vector<OtherRow> othersAfter;
    int want;
  } cases[] = {
      {"a device above goes", 2, {{"main", "d2"}, {"w", "d3"}}, others, 1},
      {"the device under it goes", 2, {{"main", "d1"}, {"w", "d3"}}, others, 0},
      {"its session goes too", 4, {{"main", "d1"}}, others, 1},
      {"a remote row stays", 6, {{"main"}}, others, 2},
      {"a remote row that went", 6, {{"main"}}, {others[0], others[1]}, 1},
  };
  for (const auto& c : cases) {
    Mark m = markAt(before, others, c.cursor);
    EXPECT_EQ(restoreCursor(sessions(c.after), c.othersAfter, c.cursor, m), c.want) << c.name;
  }
  Mark remote = markAt(before, others, 5);
  EXPECT_EQ(remote.slug, "box");
  EXPECT_EQ(remote.remoteSession, "a");
  Mark dev = markAt(before, others, 4);
  EXPECT_EQ(dev.session, "w");
  EXPECT_EQ(dev.device, "d3");
}

}  // namespace
}  // namespace qv::cli
