// Parsers, names and small routines of the multiplexer package.
#include <gtest/gtest.h>

#include "qv/mux/exec.h"
#include "qv/mux/mux.h"
#include "qv/mux/panes.h"
#include "qv/mux/tmux.h"

namespace qv::mux {
namespace {

// Builds one line of tmux output as the parsers expect it: the fields joined by kSep with a
// newline at the end. A separator goes in only once `out` holds something, so later empty fields
// keep their place but the first field must not be empty.
std::string row(std::initializer_list<std::string_view> fields) {
  std::string out;
  for (auto f : fields) {
    if (!out.empty()) out += kSep;
    out += f;
  }
  return out + "\n";
}

// The number at the start of the text counts and its fraction is cut toward zero, so "2.9" gives 2
// and "-1.5" gives -1. Reading stops at the first character that does not fit: "12abc" is 12 and
// "0x10" is 0. Text with no number at its very start gives 0, even " 4" with its leading space.
TEST(MuxExec, Num) {
  const std::pair<const char*, long long> cases[] = {
      {"3", 3},   {"2.9", 2}, {"-1.5", -1}, {"12abc", 12}, {"abc", 0}, {"", 0},
      {"2.7", 2}, {"-7", -7}, {"0x10", 0},  {"inf", 0},    {" 4", 0}};
  for (const auto& [text, want] : cases) EXPECT_EQ(num(text), want) << text;
}

// Only "\n" ends a line. Lines that are empty or all blanks are dropped, but a kept line is not
// trimmed, so a "\r" or outer spaces stay for the caller to deal with.
TEST(MuxExec, Lines) {
  EXPECT_EQ(lines("one\n\n   \ntwo\n"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(lines("a\r\nb"), (std::vector<std::string>{"a\r", "b"}));
  EXPECT_EQ(lines(" x \n"), (std::vector<std::string>{" x "}));
  EXPECT_TRUE(lines("").empty());
}

TEST(MuxExec, SplitAndCommands) {
  // At most three pieces are made and the last keeps any further separators. The flag at the end
  // pads a short result with empty strings, so a caller can index all three without checking the
  // size.
  EXPECT_EQ(splitN("a|b|c|d", "|", 3, true), (std::vector<std::string>{"a", "b", "c|d"}));
  EXPECT_EQ(splitN("a", "|", 3, true), (std::vector<std::string>{"a", "", ""}));
  EXPECT_EQ(splitN("a", "|", 3, false), (std::vector<std::string>{"a"}));
  // Both wordings of a refused command are recognized, whatever their case. An ordinary failure
  // such as a duplicate session is not, as the command itself was understood there.
  EXPECT_TRUE(notACommand("Unknown command: new-session"));
  EXPECT_TRUE(notACommand("error: UNSUPPORTED COMMAND"));
  EXPECT_FALSE(notACommand("duplicate session: work"));
  // A bare name is looked up as a program and a path is checked as it stands. The empty string
  // counts as not installed.
  EXPECT_FALSE(installed(""));
  EXPECT_TRUE(installed("sh"));
  EXPECT_FALSE(installed("no-such-program-here"));
  EXPECT_TRUE(installed("/bin/sh"));
  EXPECT_FALSE(installed("/no/such/file"));
}

TEST(MuxExec, TmuxWordsEndingInASemicolonAreEscapedOnce) {
  // tmux drops a last ";" (the end of a command) and turns a last "\;" into
  // ";": a last ";" is sent as "\;", everything else as it is.
  const std::pair<std::string, std::string> cases[] = {
      {"echo one;", R"(echo one\;)"},
      {R"(abc\;)", R"(abc\\;)"},
      {"abc ;", R"(abc \;)"},
      {";", R"(\;)"},
      {R"(\;)", R"(\\;)"},
      {";;", R"(;\;)"},
      {"a;b", "a;b"},
      {";x", ";x"},
      {R"(a\)", R"(a\)"},
      {"##{pane_id};", R"(##{pane_id}\;)"},
      {"plain text", "plain text"},
      {"", ""},
  };
  // The last character alone decides: ";;" becomes ";\;" with its first ";" untouched, and a ";"
  // in the middle or at the start of a longer word needs nothing.
  for (const auto& [word, sent] : cases) EXPECT_EQ(TmuxWord(word), sent) << word;

  // The server's arguments go as they are; every word of the command is escaped.
  EXPECT_EQ(
      TmuxArgv("tmux", {"-S", "/tmp/odd;"}, {"rename-window", "--", "abc;"}),
      (std::vector<std::string>{"tmux", "-S", "/tmp/odd;", "rename-window", "--", R"(abc\;)"}));
  // Commands run by one process: only the ";" between them separates.
  EXPECT_EQ(TmuxArgvEach("tmux", {"-S", "s"},
                         {{"rename-window", "--", "abc;"}, {";"}, {"list-panes", "-a"}}),
            (std::vector<std::string>{"tmux", "-S", "s", "rename-window", "--", R"(abc\;)", ";",
                                      R"(\;)", ";", "list-panes", "-f", "#{?@qv-view,0,1}", "-a"}));
}

// A line that starts with the asked program's name is preferred, even when it comes third. Without
// one the second word may still be returned, as "by" shows, so a result need not look like a
// version. Output naming tmux is not accepted for psmux.
TEST(MuxVersion, Parse) {
  EXPECT_EQ(parseVersion("tmux", "tmux 3.3a\n"), "3.3a");
  EXPECT_EQ(parseVersion("psmux", "tmux 3.3a\n"), "");
  EXPECT_EQ(parseVersion("psmux", "psmux 0.4.1\n"), "0.4.1");
  EXPECT_EQ(parseVersion("zellij", "zellij 0.41.2\n"), "0.41.2");
  EXPECT_EQ(parseVersion("tmux", "something\nnext 1.2\ntmux 3.4\n"), "3.4");
  EXPECT_EQ(parseVersion("tmux", "built by x 9\n"), "by");
  EXPECT_EQ(parseVersion("tmux", ""), "");
}

// These checks guard text that becomes part of a tmux target. A ":" is refused in a name because
// tmux uses it to part session from window. Lengths are bounded too: 65 characters are too many
// for a name, 17 for a client and ten digits for a pane or window id.
TEST(MuxNames, Patterns) {
  EXPECT_TRUE(ValidName("work_1-a"));
  EXPECT_FALSE(ValidName("my work"));
  EXPECT_FALSE(ValidName(""));
  EXPECT_FALSE(ValidName(std::string(65, 'a')));
  EXPECT_FALSE(ValidName("a:b"));
  EXPECT_TRUE(ValidClient("a1b2"));
  EXPECT_FALSE(ValidClient("A1"));
  EXPECT_FALSE(ValidClient(std::string(17, 'a')));
  EXPECT_TRUE(ValidPaneID("%3"));
  EXPECT_TRUE(ValidPaneID("work:%3"));
  EXPECT_FALSE(ValidPaneID("work:3"));
  EXPECT_FALSE(ValidPaneID("%1234567890"));
  EXPECT_TRUE(ValidPaneTarget("2.0"));
  EXPECT_TRUE(ValidPaneTarget("s:%1"));
  EXPECT_FALSE(ValidPaneTarget("2."));
  EXPECT_TRUE(ValidWindowTarget("@12"));
  EXPECT_TRUE(ValidWindowTarget("3"));
  EXPECT_FALSE(ValidWindowTarget("@1234567890"));
  // The client id follows the session name after "__". An id that ValidClient would refuse, or an
  // empty one, is replaced by "anon", so the result stays a usable session name whatever the
  // client sent.
  EXPECT_EQ(ViewNameFor("work", "a1b2"), "work__a1b2");
  EXPECT_EQ(ViewNameFor("work", "Bad!"), "work__anon");
  EXPECT_EQ(ViewNameFor("work", ""), "work__anon");
}

TEST(MuxNames, PaneIdsFromOutside) {
  // Hook events name a pane as tmux does; the share's routes also take the
  // qualified form. Nothing else gets through, least of all a command.
  struct Case {
    // A std::string rather than a C string, because one case holds a NUL byte. Built with its
    // length of 3 it keeps that byte; as a plain literal it would end early and test the valid
    // "%0".
    std::string pane;
    // `bare` is the answer expected for tmux's own form, `any` the one expected when a session
    // prefix is also allowed. Only "work:%3" tells them apart.
    bool bare, any;
  };
  const Case cases[] = {
      {"%0", true, true},
      {"%7", true, true},
      {"%123456789", true, true},
      {"work:%3", false, true},
      {"%0;kill-server", false, false},
      {"%0;", false, false},
      {"%0 ", false, false},
      {" %0", false, false},
      {"%0\n", false, false},
      {std::string("%0\0", 3), false, false},
      {"%", false, false},
      {"%1234567890", false, false},
      {"%-1", false, false},
      {"%+1", false, false},
      {"%1a", false, false},
      {"%\u0661", false, false},
      {"12", false, false},
      {"", false, false},
      {"work:%3;kill-server", false, false},
      {"work;x:%3", false, false},
  };
  // The whole string has to match, so a trailing space, newline or NUL fails as surely as a ";".
  // Digits are the ASCII ones only, which is why the Arabic-Indic digit one is refused.
  for (const auto& c : cases) {
    EXPECT_EQ(ValidBarePaneID(c.pane), c.bare) << c.pane;
    EXPECT_EQ(ValidPaneID(c.pane), c.any) << c.pane;
  }
}

// A name of the right form is not enough, since a user may have chosen it: the session must also
// be in a group, and that group must tie it to the session it views.
TEST(MuxNames, InternalViews) {
  struct Case {
    const char* name;
    const char* group;
    // The names of all sessions in the group, the tested one included.
    std::vector<std::string> members;
    bool want;
  };
  // The part before the suffix must be the group's name or one of its members; failing both, every
  // member must look like a view. For "work__a1b2" in "grp", a member "work" is enough, and so is
  // a group of views alone, but beside "other" it counts as a user's session.
  const Case cases[] = {
      {"work__a1b2", "", {}, false},  // no group
      {"work__a1b2", "work", {"work", "work__a1b2"}, true},
      {"work-mobile", "work", {"work", "work-mobile"}, true},
      {"work", "work", {"work", "work__a1b2"}, false},
      {"work__NOPE", "work", {"work", "work__NOPE"}, false},  // not a client id
      {"work__a1b2", "grp", {"work", "work__a1b2"}, true},    // by a member
      // A view whose session was renamed and then ended: nothing but views
      // in its group.
      {"work__a1b2", "grp", {"work__a1b2"}, true},
      {"work__a1b2", "grp", {"work__a1b2", "work-mobile"}, true},
      {"work__a1b2", "grp", {"work__a1b2", "other"}, false},
      {"other__a1", "work", {"work", "other__a1"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsInternalView(c.name, c.group, c.members), c.want) << c.name;
}

// A view whose session was renamed takes the session's new name; one whose
// session is still its name's, or whose group holds more than one session,
// keeps its own.
TEST(MuxNames, ViewsFollowTheirRenamedSession) {
  struct Case {
    // Each row is a session's name and its group, empty when it has none.
    std::vector<SessionRow> rows;
    // The expected renames, as current name and new name, in the order of the rows.
    std::vector<std::pair<std::string, std::string>> want;
  };
  // The group keeps the name it was made with, which is how a rename shows: in group "work" the
  // one session that is no view is now "projectx". Its name replaces the part before the suffix,
  // so "work__a1b2" becomes "projectx__a1b2" and "-mobile" is kept likewise.
  const Case cases[] = {
      {{{"work", "work"}, {"work__a1b2", "work"}}, {}},
      {{{"projectx", "work"}, {"work__a1b2", "work"}, {"work-mobile", "work"}},
       {{"work__a1b2", "projectx__a1b2"}, {"work-mobile", "projectx-mobile"}}},
      // A new session of the old name is not in the group: the view still
      // goes with the renamed one.
      {{{"projectx", "work"}, {"work__a1b2", "work"}, {"work", ""}},
       {{"work__a1b2", "projectx__a1b2"}}},
      // Renamed twice: the view's name is the first rename's.
      {{{"final", "work"}, {"projectx__a1b2", "work"}}, {{"projectx__a1b2", "final__a1b2"}}},
      // Two sessions in one group: whose view it is cannot be told.
      {{{"one", "work"}, {"two", "work"}, {"work__a1b2", "work"}}, {}},
      // The name it would take is a session already.
      {{{"projectx", "work"}, {"work__a1b2", "work"}, {"projectx__a1b2", ""}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ViewRenames(c.rows), c.want) << c.rows.front().name;
}

// Rows are name, group and session id. A group name is made only when the session has no group
// itself while others are in a group of its name: "work" with id "$3" gives "work-g3". There is
// none when the names do not clash, when the session is in that group already, or when it is not
// listed.
TEST(MuxNames, AViewOfASessionThatTookARenamedOnesNameMakesAGroupOfItsOwn) {
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(GroupApart(Rows{{"work", "", "$3"}}, "work"), std::nullopt);
  EXPECT_EQ(GroupApart(Rows{{"work", "work", "$3"}, {"work__a1", "work", "$4"}}, "work"),
            std::nullopt);
  EXPECT_EQ(GroupApart(Rows{{"projectx", "work", "$0"}, {"work", "", "$3"}}, "work"),
            std::optional<std::string>("work-g3"));
  EXPECT_EQ(GroupApart(Rows{{"projectx", "work", "$0"}, {"work", "", "$3"}, {"work-g3", "", "$5"}},
                       "work"),
            std::nullopt)
      << "a name in use is not taken";
  EXPECT_EQ(GroupApart(Rows{{"projectx", "work", "$0"}}, "work"), std::nullopt);
}

TEST(MuxNames, ActionsKeepTheirOrder) {
  const auto& all = AllActions();
  ASSERT_EQ(all.size(), 18u);
  EXPECT_EQ(all.front(), "next-window");
  EXPECT_EQ(all.back(), "unzoom");
  // The last argument tells whether the program has session groups. Without them "detach" is the
  // one action missing, 17 of 18, and the rest stay.
  Tmux grouped("tmux", "tmux", true), plain("psmux", "psmux", false);
  EXPECT_EQ(grouped.Actions(), all);
  auto p = plain.Actions();
  EXPECT_EQ(p.size(), 17u);
  EXPECT_EQ(std::find(p.begin(), p.end(), "detach"), p.end());
}

TEST(MuxPaneIds, Forms) {
  EXPECT_EQ(SplitPaneID("work:%3"), (std::pair<std::string, std::string>{"work", "%3"}));
  EXPECT_EQ(SplitPaneID("%3"), (std::pair<std::string, std::string>{"", "%3"}));
  EXPECT_EQ(QualifyPane("work", "%3"), "work:%3");
  EXPECT_EQ(QualifyPane("", "%3"), "%3");
  EXPECT_EQ(QualifyPane("work", "3"), "3");
  // A "." goes in before the pane id, but only for a plain session name followed by a "%" id. A
  // name containing a dot, a bare id and a window number pass through unchanged.
  EXPECT_EQ(PsmuxTarget("work:%3"), "work:.%3");
  EXPECT_EQ(PsmuxTarget("work.:%3"), "work.:%3");
  EXPECT_EQ(PsmuxTarget("%3"), "%3");
  EXPECT_EQ(PsmuxTarget("work:3"), "work:3");
  Tmux psmux("psmux", "psmux", false), tmux("tmux", "tmux", true);
  // tmux pane ids are unique across the server, so there the session is dropped and "%3" is
  // enough. For psmux the session goes with the id, taken from the first argument when the pane
  // lacks it; with no session at all the bare id is used.
  EXPECT_EQ(psmux.program().paneTarget("work", "work:%3"), "work:.%3");
  EXPECT_EQ(psmux.program().paneTarget("work", "%3"), "work:.%3");
  EXPECT_EQ(psmux.program().paneTarget("", "%3"), "%3");
  EXPECT_EQ(tmux.program().paneTarget("work", "work:%3"), "%3");
  // The opposite direction, for ids handed to callers: psmux ids leave with their session so that
  // they can be passed back to paneTarget later.
  EXPECT_EQ(psmux.program().paneOut("work", "%3"), "work:%3");
  EXPECT_EQ(tmux.program().paneOut("work", "%3"), "%3");
}

// A login shell's leading "-", the folders, a ".exe" ending and the case are ignored, then the
// whole name must match, so "bashx" is not a shell. An empty or blank command counts as one.
TEST(MuxPaneIds, IsShell) {
  for (const char* s :
       {"-bash", R"(C:\Program Files\PowerShell\7\pwsh.exe)", "ZSH", "", "   ", "/bin/sh", "login"})
    EXPECT_TRUE(IsShell(s)) << s;
  for (const char* s : {"node", "vim", "env", "exe", "bashx"}) EXPECT_FALSE(IsShell(s)) << s;
}

TEST(MuxParse, Sessions) {
  std::string out =
      row({"beta", "", "1", "0", "1700000000", "bash", "%1", "", "$0", "w|with|bars"}) +
      row({"alpha", "", "2", "1", "1700000001", "vim", "%2", "", "$4", "edit"}) +
      row({"Beta", "Beta", "1", "2", "x", "node", "%3", "", "$2", "main"}) +
      row({"Beta__a1b2", "Beta", "1", "1", "0", "node", "%3", "", "$3", "main"}) +
      row({"solo__a1b2", "", "1", "0", "0", "bash", "%4", "", "$5", "mine"}) + "\n   \n";
  auto s = parseSessions(out);
  // Five rows give four sessions: "Beta__a1b2" is dropped as a view in group "Beta", and the blank
  // line is skipped. The order ignores case, with "Beta" ahead of "beta" although it was listed
  // later.
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].name, "alpha");
  EXPECT_EQ(s[1].name, "Beta");
  EXPECT_EQ(s[2].name, "beta");
  EXPECT_EQ(s[3].name, "solo__a1b2");  // a user's session, not one of our views
  EXPECT_EQ(s[2].currentWindow, "w|with|bars");
  EXPECT_EQ(s[0].id, "$4");
  EXPECT_EQ(s[2].id, "$0");
  EXPECT_EQ(s[0].windows, 2);
  EXPECT_EQ(s[0].attached, 1);
  EXPECT_EQ(s[0].created, 1700000001);
  EXPECT_EQ(s[0].icon, "vim");
  EXPECT_EQ(s[0].command, "vim");
  EXPECT_EQ(s[0].Pane, "%2");
  EXPECT_EQ(s[0].proc, "vim");
  // A creation time that is no number becomes 0 and does not cost the session its row.
  EXPECT_EQ(s[1].created, 0);
  EXPECT_EQ(s[2].icon, "gnubash");
}

// A client counts as a watcher only with both control-mode and ignore-size among its flags, so one
// of the three clients on "work" does. A line without a separator is skipped.
TEST(MuxParse, WatcherClients) {
  std::string out = row({"attached,focused,control-mode,ignore-size,UTF-8", "work"}) +
                    row({"attached,focused,UTF-8", "work"}) + row({"control-mode", "work"}) +
                    row({"control-mode,ignore-size", "other"}) + "nosep\n";
  auto w = WatcherClients(out);
  EXPECT_EQ(w["work"], 1);
  EXPECT_EQ(w["other"], 1);
  // Indexing a map adds missing keys, so the size is checked last: two entries mean that nothing
  // was recorded for the malformed line.
  EXPECT_EQ(w.size(), 2u);
}

TEST(MuxParse, Windows) {
  std::string out =
      row({"0", "80", "1", "vim", "%1", "", "", "ignored", "@1", "2", "1", "/a|b", "edit|x"}) +
      row({"1", "80", "0", "bash", "%2", "", "yes", "claude", "@2", "1", "0", "/tmp", "sh"}) +
      row({"2", "x"});
  // The third row has only two fields and is still kept: its fields that are missing take their
  // defaults, and the width "x" reads as 0. The window name is the last field.
  auto w = parseWindows(out);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].index, 0);
  EXPECT_TRUE(w[0].active);
  EXPECT_TRUE(w[0].zoomed);
  EXPECT_EQ(w[0].panes, 2);
  EXPECT_EQ(w[0].path, "/a|b");
  EXPECT_EQ(w[0].name, "edit|x");
  EXPECT_EQ(w[0].restoredAgent, "");  // only read when restored is set
  EXPECT_EQ(w[0].command, "vim");
  EXPECT_EQ(w[1].restored, "yes");
  EXPECT_EQ(w[1].restoredAgent, "claude");
  EXPECT_EQ(w[1].id, "@2");
  EXPECT_EQ(w[2].width, 0);
  EXPECT_EQ(w[2].name, "");
}

TEST(MuxParse, PaneRows) {
  // A tmux layout: each cell is width x height, left, top and pane number. Pane 1 takes columns 0
  // to 39 and pane 2 columns 41 to 79, with the border in column 40, so 40 + 1 + 39 makes the
  // window's 80.
  const char* layout = "b25d,80x24,0,0{40x24,0,0,1,39x24,41,0,2}";
  std::string out = row({"0", "@1", "0", "%1", "1", "bash", "", "0", "0", "0", "40", "24", "80",
                         "24", "0", layout, "a|b"}) +
                    row({"0", "@1", "1", "%2", "0", "node", "", "0", "41", "0", "39", "24", "80",
                         "24", "0", layout, "a|b"}) +
                    row({"0", "@1", "2", "%9", "0", "vim", "", "1", "0", "0", "1", "1", "80", "24",
                         "0", layout, "dead"}) +
                    // Not in the layout: geometry from the pane fields.
                    row({"1", "@2", "0", "%5", "1", "vim", "", "0", "0", "0", "80", "24", "80",
                         "24", "0", "bad", "w"}) +
                    // Zoomed with a bad layout: no geometry.
                    row({"2", "@3", "0", "%6", "1", "vim", "", "0", "0", "0", "80", "24", "80",
                         "24", "1", "bad", "z"}) +
                    // One cell too wide.
                    row({"3", "@4", "0", "%7", "1", "vim", "", "0", "1", "0", "80", "24", "80",
                         "24", "0", "bad", "wide"}) +
                    row({"4", "@5"});
  auto rows = parsePaneRows(out);
  // Seven rows give six: pane "%9" is marked dead and left out, so later rows move up by one. The
  // last row is cut short after its window id but is kept.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].WindowName, "a|b");
  EXPECT_EQ(rows[0].Command, "");  // a shell
  EXPECT_EQ(rows[0].Icon, "");
  EXPECT_TRUE(rows[0].Active);
  EXPECT_EQ(rows[0].Geometry, (PaneGeometry{0, 0, 40, 24, 80, 24}));
  EXPECT_EQ(rows[1].Geometry, (PaneGeometry{41, 0, 39, 24, 80, 24}));
  EXPECT_EQ(rows[1].Command, "node");
  EXPECT_EQ(rows[1].Icon, "nodedotjs");
  EXPECT_EQ(rows[2].ID, "%5");
  EXPECT_EQ(rows[2].Geometry, (PaneGeometry{0, 0, 80, 24, 80, 24}));
  EXPECT_TRUE(rows[3].Zoomed);
  EXPECT_FALSE(rows[3].Geometry.has_value());
  // The pane fields are used only if the pane fits its window: left 1 plus width 80 is 81, more
  // than 80, so there is no geometry rather than a wrong one.
  EXPECT_FALSE(rows[4].Geometry.has_value());
  EXPECT_EQ(rows[5].Window, 4);
  EXPECT_EQ(rows[5].ID, "");

  // The first lookup gives a pane's agent and the second its state, both by pane id. A found agent
  // replaces the command and icon that parsing had set, here "node" and "nodedotjs"; an empty
  // answer leaves the agent empty.
  PaneAgents(
      rows,
      [](const std::string& id) { return id == "%2" ? std::string("claude") : std::string(); },
      [](const std::string& id) { return id == "%2" ? std::string("working") : std::string(); });
  EXPECT_EQ(rows[1].Agent, "claude");
  EXPECT_EQ(rows[1].Command, "claude");
  EXPECT_EQ(rows[1].Icon, "claude");
  EXPECT_EQ(rows[1].State, "working");
  EXPECT_EQ(rows[0].Agent, "");

  // ordered_json keeps keys in the order they were added, so the text can be compared exactly. The
  // empty title and the false zoomed flag are left out.
  nlohmann::ordered_json j = rows[1];
  EXPECT_EQ(
      j.dump(),
      R"({"window":0,"windowId":"@1","windowName":"a|b","index":1,"id":"%2","active":false,)"
      R"("command":"claude","icon":"claude","agent":"claude","state":"working",)"
      R"("geometry":{"left":41,"top":0,"width":39,"height":24,"windowWidth":80,"windowHeight":24}})");
  // With a title and zoomed, every key in its order.
  rows[1].Title = "t";
  rows[1].Zoomed = true;
  std::string keys;
  // A named copy, because items() refers to the object it is called on and that object has to
  // outlive the loop.
  const nlohmann::ordered_json all = rows[1];
  for (auto& [k, v] : all.items()) keys += (keys.empty() ? "" : " ") + k;
  EXPECT_EQ(keys,
            "window windowId windowName index id active command icon agent state title geometry "
            "zoomed");
}

TEST(MuxParse, Location) {
  Tmux psmux("psmux", "psmux", false), tmux("tmux", "tmux", true);
  // Windows shared in a group are listed once for each session, so "%3" appears under both the
  // view and "main".
  std::string out = row({"%3", "1", "0", "main__ab12", "edit"}) +
                    row({"%3", "1", "0", "main", "edit"}) +
                    row({"%4", "2", "1", "main__ab12", "logs"}) + row({"%5", "0"});
  EXPECT_EQ(pickLocation(tmux, out, "%3"), (PaneLocation{"main", 1, "edit", 0, "%3"}));
  // This pane is listed under the view alone, and the answer still names "main": a view's name is
  // not given out.
  EXPECT_EQ(pickLocation(tmux, out, "%4"), (PaneLocation{"main", 2, "logs", 1, "%4"}));
  // A row too short to hold a full location yields nothing, unlike the window and pane listings,
  // which keep short rows.
  EXPECT_EQ(pickLocation(tmux, out, "%5"), std::nullopt);
  // For psmux the id in the answer carries its session whether or not the question did.
  EXPECT_EQ(pickLocation(psmux, out, "main:%3"), (PaneLocation{"main", 1, "edit", 0, "main:%3"}));
  EXPECT_EQ(pickLocation(psmux, out, "%3"), (PaneLocation{"main", 1, "edit", 0, "main:%3"}));
}

TEST(MuxRecords, Json) {
  SessionInfo s;
  s.name = "work";
  s.windows = 2;
  s.attached = 1;
  s.created = 5;
  s.currentWindow = "w";
  EXPECT_EQ(nlohmann::ordered_json(s).dump(),
            R"({"name":"work","windows":2,"attached":1,"created":5,"currentWindow":"w"})");
  s.icon = "vim";
  s.command = "vim";
  s.agents = 2;
  EXPECT_EQ(
      nlohmann::ordered_json(s).dump(),
      R"({"name":"work","windows":2,"attached":1,"created":5,"currentWindow":"w","icon":"vim",)"
      R"("command":"vim","agents":2})");
  WindowInfo w;
  w.name = "x";
  // Index, name, active and width are written even when zero or false, while the empty id and the
  // other unset fields are left out.
  EXPECT_EQ(nlohmann::ordered_json(w).dump(), R"({"index":0,"name":"x","active":false,"width":0})");
  w.id = "@1";
  w.forge = Forge{"github", "github.com", "o/r"};
  w.repo = "o/r";
  w.zoomed = true;
  EXPECT_EQ(
      nlohmann::ordered_json(w).dump(),
      R"({"index":0,"id":"@1","name":"x","active":false,"width":0,"zoomed":true,"repo":"o/r",)"
      R"("forge":{"kind":"github","host":"github.com","path":"o/r"}})");
  EXPECT_EQ(nlohmann::ordered_json(PaneLocation{"s", 1, "w", 2, "%3"}).dump(),
            R"({"session":"s","window":1,"windowName":"w","pane":2,"paneId":"%3"})");
}

// Only the word after a "-t" is changed, and only its session part, so the ":" behind it stays.
// The command ends in a "-t" with no value to show that nothing is read past the end; a "-s" value
// is left alone.
TEST(MuxActions, Retarget) {
  std::vector<std::string> cmd = {"new-window", "-t", "=work__ab:", "-c", "-t"};
  EXPECT_EQ(retarget(cmd, "=work__ab", "=work"),
            (std::vector<std::string>{"new-window", "-t", "=work:", "-c", "-t"}));
  EXPECT_EQ(retarget({"x", "-s", "=work__ab"}, "=work__ab", "=work"),
            (std::vector<std::string>{"x", "-s", "=work__ab"}));
  // Each "#" is doubled so that tmux prints it: "#(b)" would otherwise run b as a shell command
  // when the format is expanded.
  EXPECT_EQ(escapeFormat("a#(b)##"), "a##(b)####");
}

TEST(MuxIcons, AgentIcons) {
  std::vector<WindowInfo> w(2);
  w[0].Pane = "%1";
  w[0].proc = "node";
  w[0].icon = "nodedotjs";
  w[1].Pane = "%2";
  w[1].proc = "vim";
  w[1].icon = "vim";
  auto lookup = [](const std::string& p) {
    return p == "%1" ? std::string("codex") : std::string();
  };
  // An agent without an icon of its own gets "generic-agent", and its name replaces the command.
  // The second pane has no agent, so its icon stays.
  AgentIcons(w, lookup);
  EXPECT_EQ(w[0].icon, "generic-agent");
  EXPECT_EQ(w[0].command, "codex");
  EXPECT_EQ(w[1].icon, "vim");
  // A lookup that is not set is allowed and must not be called.
  AgentIcons(w, nullptr);
  std::vector<SessionInfo> s(1);
  s[0].Pane = "%1";
  // A process name that says nothing about the program: the icon and command have to come from the
  // lookup's answer.
  s[0].proc = "2.1.14";
  AgentSessionIcons(s, [](const std::string&) { return std::string("claude"); });
  EXPECT_EQ(s[0].icon, "claude");
  EXPECT_EQ(s[0].command, "claude");
}

}  // namespace
}  // namespace qv::mux
