// Capture over recorded listings, the shell test, the foreground lines of
// ps, Attach, WithKeys and fingerprints.
#include "qv/restore/capture.h"

#include <gtest/gtest.h>

#include "qv/mux/tmux.h"
#include "qv/restore/testing_tmux.h"

namespace qv::restore {
namespace {

struct Row {
  std::string session{}, group{},
      created = "100", window = "0", windowActive = "1", layout = "b25d,80x24,0,0,1", pane = "0",
      paneID = "%1", paneActive = "1", tty = "/dev/pts/1", command = "bash", restored{}, key{},
      windowName = "main", path = "/tmp", title{};
};

std::string line(const Row& r) {
  std::string out;
  for (const std::string* f :
       {&r.session, &r.group, &r.created, &r.window, &r.windowActive, &r.layout, &r.pane, &r.paneID,
        &r.paneActive, &r.tty, &r.command, &r.restored, &r.key, &r.windowName, &r.path, &r.title}) {
    if (!out.empty()) out += mux::kSep;
    out += *f;
  }
  return out + std::string(kRowEnd) + "\n";
}

std::string listing(std::initializer_list<Row> rs) {
  std::string out;
  for (const auto& r : rs) out += line(r);
  return out;
}

std::vector<std::string> names(const Snapshot& s) {
  std::vector<std::string> out;
  for (const auto& x : s.sessions)
    out.push_back(x.name + (x.groupOf.empty() ? "" : "<" + x.groupOf));
  return out;
}

const ArgsOf kNoArgs = [](const std::string&, const std::string&) { return std::string(); };

TEST(Capture, GroupLeadersAndTheSkipPredicate) {
  struct Case {
    const char* name;
    std::string listing;
    SkipSession skip;
    std::vector<std::string> want;
  };
  auto skipViews = [](const std::string& name, const std::string& group,
                      const std::vector<std::string>& members) {
    return mux::IsInternalView(name, group, members);
  };
  const Case cases[] = {
      {"the session named like its group leads, though a smaller name comes first",
       listing({{.session = "aaa", .group = "work", .paneID = "%1"},
                {.session = "work", .group = "work", .paneID = "%1"}}),
       {},
       {"aaa<work", "work"}},
      {"without such a session the smallest name leads",
       listing({{.session = "zed", .group = "g", .paneID = "%1"},
                {.session = "bee", .group = "g", .paneID = "%1"}}),
       {},
       {"bee", "zed<bee"}},
      {"a session left out is neither recorded nor a leader",
       listing({{.session = "bee", .group = "g", .paneID = "%1"},
                {.session = "zed", .group = "g", .paneID = "%1"}}),
       [](const std::string& name, const std::string&, const std::vector<std::string>&) {
         return name == "bee";
       },
       {"zed"}},
      {"the share's per-client views are left out",
       listing({{.session = "main", .group = "main", .paneID = "%1"},
                {.session = "main__abc123", .group = "main", .paneID = "%1"},
                {.session = "solo", .paneID = "%2"}}),
       skipViews,
       {"main", "solo"}},
      {"the predicate is asked for sessions without a group too",
       listing({{.session = "one", .paneID = "%1"}, {.session = "two", .paneID = "%2"}}),
       [](const std::string& name, const std::string&, const std::vector<std::string>&) {
         return name == "two";
       },
       {"one"}},
  };
  for (const auto& c : cases) {
    Snapshot s = captureListing(c.listing, Server{7, 70}, c.skip, kNoArgs);
    EXPECT_EQ(names(s), c.want) << c.name;
    for (const auto& x : s.sessions) {
      if (!x.groupOf.empty()) {
        EXPECT_TRUE(x.windows.empty()) << c.name;
      }
    }
  }
}

TEST(Capture, WindowsAndPanesComeSortedWithTheirFields) {
  std::string text = listing({
      {.session = "b",
       .window = "2",
       .windowActive = "0",
       .pane = "1",
       .paneID = "%5",
       .paneActive = "0",
       .windowName = "second"},
      {.session = "b",
       .window = "2",
       .windowActive = "0",
       .layout = "ignored",
       .pane = "0",
       .paneID = "%4",
       .command = "vim",
       .windowName = "other name"},
      {.session = "a",
       .created = "55",
       .window = "1",
       .paneID = "%3",
       .command = "claude",
       .restored = "2024-01-01T00:00:00Z",
       .key = "k-1",
       .path = "/srv",
       .title = "t"},
      {.session = "b", .window = "0", .paneID = "%2"},
      {.session = "bad", .window = "x", .pane = "y", .paneID = "%9"},
  });
  text += "short" + std::string(mux::kSep) + "row" + std::string(kRowEnd) + "\n\n";
  Snapshot s =
      captureListing(text, Server{1, 2}, {}, [](const std::string& tty, const std::string& cmd) {
        return cmd == "vim" ? tty + " vim file" : std::string();
      });
  ASSERT_EQ(names(s), (std::vector<std::string>{"a", "b", "bad"}));
  EXPECT_EQ(s.server, (Server{1, 2}));
  const Session& a = s.sessions[0];
  EXPECT_EQ(a.created, 55);
  ASSERT_EQ(a.windows.size(), 1u);
  EXPECT_EQ(a.windows[0].restored, "2024-01-01T00:00:00Z");
  const Pane& p = a.windows[0].panes[0];
  EXPECT_EQ(p.id, "%3");
  EXPECT_EQ(p.command, "claude");
  EXPECT_EQ(p.key, "k-1");
  EXPECT_EQ(p.cwd, "/srv");
  EXPECT_EQ(p.title, "t");
  EXPECT_FALSE(p.agent);

  const Session& b = s.sessions[1];
  ASSERT_EQ(b.windows.size(), 2u);
  EXPECT_EQ(b.windows[0].index, 0);
  EXPECT_EQ(b.windows[1].index, 2);
  // The window takes its fields from its first row; later rows only add panes.
  EXPECT_EQ(b.windows[1].name, "second");
  EXPECT_EQ(b.windows[1].layout, "b25d,80x24,0,0,1");
  EXPECT_FALSE(b.windows[1].active);
  ASSERT_EQ(b.windows[1].panes.size(), 2u);
  EXPECT_EQ(b.windows[1].panes[0].id, "%4");
  EXPECT_EQ(b.windows[1].panes[0].args, "/dev/pts/1 vim file");
  EXPECT_EQ(b.windows[1].panes[1].id, "%5");
  // Numbers that do not parse count as 0.
  EXPECT_EQ(s.sessions[2].windows[0].index, 0);
  EXPECT_EQ(s.sessions[2].windows[0].panes[0].index, 0);
}

TEST(Capture, SeparatorsAndLineBreaksInNamesKeepTheirRows) {
  std::string text = listing({
      {.session = "s", .window = "0", .paneID = "%1", .windowName = "a|&|b", .path = "/tmp/x|&|y"},
      {.session = "s",
       .window = "1",
       .paneID = "%2",
       .windowName = "two\nlines",
       .path = "/tmp/folder\nwith a break"},
      {.session = "s", .window = "2", .paneID = "%3", .windowName = "plain", .path = "/srv"},
  });
  Snapshot s = captureListing(text, Server{1, 2}, {}, kNoArgs);
  ASSERT_EQ(s.sessions.size(), 1u);
  const auto& w = s.sessions[0].windows;
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].name, "a|&|b");
  EXPECT_EQ(w[0].panes[0].cwd, "/tmp/x|&|y");
  EXPECT_EQ(w[1].name, "two\nlines");
  EXPECT_EQ(w[1].panes[0].cwd, "/tmp/folder\nwith a break");
  EXPECT_EQ(w[2].panes[0].cwd, "/srv");
}

TEST(Capture, RunsOneListingAfterTheProbe) {
  testing::FakeTmux t;
  t.on({"list-sessions"}, "4242|&|1700000000\n");
  t.on({"list-panes"}, listing({{.session = "s", .paneID = "%1"}}));
  auto s = Capture(Background(), t);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->server, (Server{4242, 1700000000}));
  EXPECT_EQ(s->v, 1);
  EXPECT_TRUE(s->id.empty());
  auto panes = t.calls("list-panes");
  ASSERT_EQ(panes.size(), 1u);
  EXPECT_EQ(panes[0], (std::vector<std::string>{"list-panes", "-a", "-F", captureFormat()}));

  testing::FakeTmux none;
  none.fails({"list-sessions"}, "list-sessions -F: no server running on /tmp/x");
  EXPECT_FALSE(Capture(Background(), none));
  testing::FakeTmux failing;
  failing.on({"list-sessions"}, "1|&|2\n");
  failing.fails({"list-panes"}, "list-panes -a: oops");
  EXPECT_FALSE(Capture(Background(), failing));
}

TEST(Probe, States) {
  struct Case {
    const char* name;
    std::optional<std::string> output;  // none: the command fails
    std::string error;
    ServerState want;
    base::ErrorKind kind = base::ErrorKind::None;  // the error's, as the runner sets it
  };
  const Case cases[] = {
      {"a server", "12|&|34\nanother|&|line\n", "", ServerState::running},
      {"no server", std::nullopt, "list-sessions -F: no server running on /tmp/tmux-1/default",
       ServerState::none},
      {"a deadline", std::nullopt, "list-sessions -F: deadline exceeded", ServerState::unsure,
       base::ErrorKind::TimedOut},
      {"killed", std::nullopt, "list-sessions -F: signal: killed", ServerState::unsure,
       base::ErrorKind::Killed},
      {"an unreadable answer", "what", "", ServerState::unsure},
      {"a zero start", "12|&|0", "", ServerState::unsure},
  };
  for (const auto& c : cases) {
    testing::FakeTmux t;
    if (c.output)
      t.on({"list-sessions"}, *c.output);
    else
      t.fails({"list-sessions"}, c.error, c.kind);
    EXPECT_EQ(Probe(Background(), t).state, c.want) << c.name;
  }
  auto ended = std::make_shared<std::atomic<bool>>(true);
  Context cancelled;
  cancelled.cancelled = ended;
  testing::FakeTmux t;
  t.fails({"list-sessions"}, "list-sessions -F: no server running");
  EXPECT_EQ(Probe(cancelled, t).state, ServerState::unsure);
}

TEST(IsShell, Names) {
  const std::pair<const char*, bool> cases[] = {
      {"bash", true},    {"-bash", true},       {"/usr/bin/zsh", true}, {"login", true},
      {"mksh", true},    {"pwsh", true},        {"bash.exe", false},    {"BASH", false},
      {"", false},       {"powershell", false}, {"cmd", false},         {"--bash", false},
      {"claude", false}, {"env", false},
  };
  for (const auto& [command, want] : cases) EXPECT_EQ(IsShell(command), want) << command;
}

TEST(Foreground, PsLines) {
  const std::pair<const char*, const char*> cases[] = {
      {"Ss   -bash\nS+   claude --model opus\n", "claude --model opus"},
      {"Ss+  bash\n", ""},
      {"S+   node /x/cli.js\nS+   bash -c thing\nR+   vim a b\n", "vim a b"},
      {"S    claude\n", ""},
      {"", ""},
  };
  for (const auto& [out, want] : cases) EXPECT_EQ(foregroundOf(out), want) << out;
  std::string longLine = "S+ prog " + std::string(400, 'x');
  EXPECT_EQ(foregroundOf(longLine).size(), 300u);
  EXPECT_EQ(foregroundArgs(Background(), "/dev/pts/1", "bash"), "");
  EXPECT_EQ(foregroundArgs(Background(), "", "vim"), "");
}

Snapshot twoPanes() {
  Snapshot s;
  s.sessions = {Session{"s", 1, "", {Window{0, "w", "l", true, {}, ""}}}};
  auto& panes = s.sessions[0].windows[0].panes;
  panes.push_back(Pane{.index = 0, .id = "%1", .command = "codex"});
  panes.push_back(Pane{.index = 1, .id = "%2", .command = "python3"});
  panes.push_back(Pane{.index = 2, .id = "%3", .command = "node"});
  panes.push_back(Pane{.index = 3, .id = "%4", .command = "claude"});
  return s;
}

TEST(Attach, WatcherAgentsAndKnownCommands) {
  Snapshot s = twoPanes();
  s.Attach({{"%3", Agent{"opencode", "abc"}},
            {"%2", Agent{"", "ignored"}},
            {"%4", Agent{"claude", "c-1"}}});
  const auto& p = s.sessions[0].windows[0].panes;
  EXPECT_EQ(p[0].agent, (Agent{"codex", ""}));
  EXPECT_FALSE(p[1].agent);
  EXPECT_EQ(p[2].agent, (Agent{"opencode", "abc"}));
  EXPECT_EQ(p[3].agent, (Agent{"claude", "c-1"}));
}

TEST(WithKeys, ConversationsByPaneKey) {
  Snapshot s;
  s.sessions = {Session{"s", 1, "", {Window{0, "w", "l", true, {}, ""}}}};
  auto& panes = s.sessions[0].windows[0].panes;
  panes.push_back(Pane{.id = "%1", .command = "node", .key = "k-kind"});
  panes.push_back(Pane{.id = "%2", .command = "bash", .key = "k-shell"});
  panes.push_back(
      Pane{.id = "%3", .command = "claude", .agent = Agent{"claude", "own"}, .key = "k-own"});
  panes.push_back(
      Pane{.id = "%4", .command = "node", .agent = Agent{"codex", ""}, .key = "k-codex"});
  panes.push_back(Pane{.id = "%5", .command = "node", .key = "k-guess"});
  panes.push_back(Pane{.id = "%6", .command = "node", .key = "k-none"});
  panes.push_back(Pane{.id = "%7", .command = "node", .key = "k-noid"});
  panes.push_back(Pane{.id = "%8", .command = "node"});
  Keys keys = {{"k-kind", {"gemini", "g-1"}},  {"k-shell", {"claude", "x"}},
               {"k-own", {"claude", "other"}}, {"k-codex", {"claude", "cx-1"}},
               {"k-guess", {"", "guess-1"}},   {"k-none", {"", "nothing"}},
               {"k-noid", {"claude", ""}}};
  Snapshot before = s;
  std::vector<Agent> asked;
  Snapshot out = WithKeys(s, keys, [&](const Agent& a) {
    asked.push_back(a);
    return a.kind == "codex" && a.id == "guess-1";
  });
  EXPECT_EQ(s, before);  // the snapshot passed in is untouched
  const auto& p = out.sessions[0].windows[0].panes;
  EXPECT_EQ(p[0].agent, (Agent{"gemini", "g-1"}));
  EXPECT_FALSE(p[1].agent);                            // a shell does not qualify
  EXPECT_EQ(p[2].agent, (Agent{"claude", "own"}));     // its own id stays
  EXPECT_EQ(p[3].agent, (Agent{"codex", "cx-1"}));     // its own kind wins
  EXPECT_EQ(p[4].agent, (Agent{"codex", "guess-1"}));  // the record test picked codex
  EXPECT_FALSE(p[5].agent);                            // no record of either kind
  EXPECT_FALSE(p[6].agent);                            // no id in the entry
  EXPECT_FALSE(p[7].agent);                            // no key
  EXPECT_EQ(asked, (std::vector<Agent>{{"claude", "guess-1"},
                                       {"codex", "guess-1"},
                                       {"claude", "nothing"},
                                       {"codex", "nothing"}}));
  EXPECT_EQ(WithKeys(s, {}), s);
}

TEST(Fingerprint, IgnoresWhereAndWhenNotWhat) {
  Snapshot a = twoPanes();
  a.sessions[0].windows[0].panes[3].agent = Agent{"claude", "c-1"};
  std::string base = fingerprint(a);
  EXPECT_EQ(base.size(), 16u);
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);

  Snapshot b = a;
  b.id = "1";
  b.taken = 5;
  b.first = 4;
  b.server = {9, 9};
  b.socket = "/tmp/s";
  b.sessions[0].created = 77;
  for (auto& p : b.sessions[0].windows[0].panes) {
    p.id = "%9" + std::to_string(p.index);
    p.title = "another title";
    p.scrollback = "/x/y.txt";
  }
  EXPECT_EQ(fingerprint(b), base);

  const std::pair<const char*, std::function<void(Snapshot&)>> changes[] = {
      {"a conversation id",
       [](Snapshot& s) { s.sessions[0].windows[0].panes[3].agent->id = "c-2"; }},
      {"a folder", [](Snapshot& s) { s.sessions[0].windows[0].panes[0].cwd = "/other"; }},
      {"a window name", [](Snapshot& s) { s.sessions[0].windows[0].name = "other"; }},
      {"a layout", [](Snapshot& s) { s.sessions[0].windows[0].layout = "x"; }},
      {"a key", [](Snapshot& s) { s.sessions[0].windows[0].panes[1].key = "k"; }},
      {"arguments", [](Snapshot& s) { s.sessions[0].windows[0].panes[1].args = "python3 -m x"; }},
  };
  for (const auto& [what, change] : changes) {
    Snapshot c = a;
    change(c);
    EXPECT_NE(fingerprint(c), base) << what;
  }
}

TEST(SnapshotFile, RoundTripAndWrongTypes) {
  Snapshot s = twoPanes();
  s.id = "17";
  s.taken = 18;
  s.first = 17;
  s.server = {3, 4};
  s.socket = "/tmp/sock";
  s.sessions.push_back(Session{"g", 2, "s", {}});
  s.sessions[0].windows[0].restored = "stamp";
  s.sessions[0].windows[0].panes[0].agent = Agent{"codex", ""};
  s.sessions[0].windows[0].panes[3].agent = Agent{"claude", "id-1"};
  s.sessions[0].windows[0].panes[1].scrollback = "/x";
  auto back = decode(encode(s));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, s);
  // Keys in the format's order; empty optional keys left out.
  std::string text = toJSON(s).dump();
  EXPECT_LT(text.find("\"v\""), text.find("\"id\""));
  EXPECT_LT(text.find("\"server\""), text.find("\"socket\""));
  EXPECT_EQ(toJSON(Snapshot{}).dump(),
            R"({"v":1,"id":"","taken":0,"first":0,"server":{"pid":0,"start":0},"sessions":[]})");

  EXPECT_FALSE(decode("not json"));
  auto wrong = decode(R"({"v":1,"sessions":[{"name":3}]})");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "snapshot.sessions[0].name has the wrong type");
  // Text that is not UTF-8 is written with a replacement, not refused.
  Snapshot odd = twoPanes();
  odd.sessions[0].windows[0].panes[0].cwd = "/tmp/\xff";
  EXPECT_TRUE(decode(encode(odd)));
}

TEST(Rows, RowEndsAndLineBreaks) {
  std::string end(kRowEnd);
  EXPECT_EQ(rows("a" + end + "\nb\nc" + end + "\n"), (std::vector<std::string>{"a", "b\nc"}));
  EXPECT_EQ(rows("last" + end), (std::vector<std::string>{"last"}));
  EXPECT_EQ(rows("last\n"), (std::vector<std::string>{"last"}));
  EXPECT_TRUE(rows("").empty());
}

}  // namespace
}  // namespace qv::restore
