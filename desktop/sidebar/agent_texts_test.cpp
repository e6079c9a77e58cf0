// The agents tree's pure rules, case by case.
#include "desktop/sidebar/agent_texts.h"

#include <gtest/gtest.h>

namespace desktop::sidebar {
namespace {

using records::AgentPane;
using records::SubagentItem;

// Checks the sidebar's text and grouping rules on hand-built records, with no view or clock: every
// time is passed in as a number. sub builds the subagent records that the split and elapsed tests
// share, and the tests that need agents make them with a small lambda of their own. Where a rule
// has many cases, a table pairs each input with its wanted result and one loop runs them all. The
// wanted strings are the full text a user reads, separators included, so a change of wording in a
// rule has to be made here too.
SubagentItem sub(std::string id, std::string state, int64_t started,
                 std::optional<int64_t> ended = std::nullopt) {
  SubagentItem s;
  s.id = std::move(id);
  s.state = std::move(state);
  s.startedAt = started;
  s.endedAt = ended;
  return s;
}

TEST(AgentTexts, FoldKeysCarryTheMachine) {
  MachineTarget local = MachineTarget::this_machine(), box = MachineTarget::remote("box", "Box");
  // While this machine's slug is unknown the key starts with "local"; once it is "here", the same
  // pane gets a different key.
  EXPECT_EQ(fold_group_key(local, std::nullopt, "main", "%3", GroupKind::Workers, false),
            "local/main/%3/workers");
  EXPECT_EQ(fold_group_key(local, "here", "main", "%3", GroupKind::Teammates, true),
            "here/main/%3/mates-done");
  // For another machine the key takes that machine's slug, and the known slug "here" plays no
  // part.
  EXPECT_EQ(fold_group_key(box, "here", "main", "%3", GroupKind::Subagents, false),
            "box/main/%3/subs");
  // The stored false beats the default true for "a"; "b" has no entry, so the default decides.
  std::unordered_map<std::string, bool> folds{{"a", false}};
  EXPECT_FALSE(group_expanded(folds, "a", true));
  EXPECT_TRUE(group_expanded(folds, "b", true));
}

TEST(AgentTexts, GroupSummaries) {
  struct Case {
    std::string title;
    std::vector<std::pair<size_t, std::string_view>> counts;
    size_t total;
    std::string want;
  };
  // A count of 0 is left out as soon as another one is above 0, so 0 active and 2 done reads "2
  // done". The total is a fallback for the case where all are 0.
  for (const Case& c : std::vector<Case>{
           {"Workers", {{0, "working"}, {0, "done"}}, 3, "Workers \u00b7 3"},
           {"Workers", {{1, "working"}, {2, "done"}}, 3, "Workers \u00b7 1 working, 2 done"},
           {"Teammates", {{0, "active"}, {2, "done"}}, 2, "Teammates \u00b7 2 done"},
           {"Subagents",
            {{2, "running"}, {1, "lost"}, {3, "done"}},
            6,
            "Subagents \u00b7 2 running, 1 lost, 3 done"},
       })
    EXPECT_EQ(group_summary(c.title, c.counts, c.total), c.want);
}

TEST(AgentTexts, SubagentsSplitNewestDoneFirst) {
  // The lost subagent stays in the first list, because only the state "done" moves an item to the
  // second.
  auto [active, done] =
      split_subagents({sub("a", "running", 5), sub("b", "done", 1, 10), sub("c", "lost", 2),
                       sub("d", "done", 4), sub("e", "done", 3, 10), sub("f", "done", 1, 20)});
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(active[0].id, "a");
  EXPECT_EQ(active[1].id, "c");
  std::vector<std::string> ids;
  for (const auto& d : done) ids.push_back(d.id);
  // f ends at 20; e and b at 10 (e started later); d has no end: its start 4.
  EXPECT_EQ(ids, (std::vector<std::string>{"f", "e", "b", "d"}));
}

TEST(AgentTexts, ElapsedTexts) {
  struct Case {
    SubagentItem item;
    int64_t now;
    std::string want;
  };
  // 3,729 seconds are 1 hour, 2 minutes and 9 seconds, and 247 seconds are 4:07. A start of 0
  // counts as no start and gives the empty text, a clock behind the start stops at 0:00, and a
  // done item measures 61,000 - 1,000 ms whatever the clock says.
  for (const Case& c : std::vector<Case>{
           {sub("a", "running", 1000), 1000 + 3'599'000, "59:59"},
           {sub("a", "running", 1000), 1000 + 3'600'000, "1:00:00"},
           {sub("a", "running", 1000), 1000 + 3'729'000, "1:02:09"},
           {sub("a", "running", 1000), 1000 + 247'000, "4:07"},
           {sub("a", "running", 0), 5000, ""},
           {sub("a", "running", 10'000), 4000, "0:00"},
           {sub("a", "done", 1000, 61'000), 999'999'999, "1:00"},
       })
    EXPECT_EQ(subagent_elapsed_text(c.item, c.now), c.want) << c.want;
  // The label and the row's hover text: an empty type says "subagent", an
  // empty description leaves the type alone.
  struct Label {
    std::string type, description, label;
  };
  for (const Label& l : std::vector<Label>{
           {"", "", "subagent"},
           {"Explore", "", "Explore"},
           {"", "look around", "subagent: look around"},
           {"Explore", "look around", "Explore: look around"},
       }) {
    SubagentItem s = sub("x", "running", 1);
    s.type = l.type;
    s.description = l.description;
    EXPECT_EQ(subagent_label(s), l.label);
    EXPECT_EQ(subagent_tooltip(s), l.label + "\nIn the agent's own process: opens its window");
  }
  // The values fit the sum subagent_group uses for its heads before adding 12: the room g * (4 -
  // depth), capped at g - 2, or at 2g - 4 when nested. With g 16 and depth 1 that is min(48, 14) =
  // 14 and min(48, 28) = 28; with g 8 and depth 3 it is min(8, 12) = 8.
  EXPECT_EQ(subagent_row_padding(16, 4, false), 0);
  EXPECT_EQ(subagent_row_padding(16, 1, false), 14);
  EXPECT_EQ(subagent_row_padding(16, 1, true), 28);
  EXPECT_EQ(subagent_row_padding(8, 3, true), 8);
}

TEST(AgentTexts, TeamMembers) {
  AgentPane lead;
  lead.id = "%1";
  lead.session = "s";
  lead.team = records::PaneTeam{"t", "lead", "", "", false};
  // "ann" is also a live pane below, so the roster adds only "zed".
  lead.teammates = std::vector<records::Teammate>{{"ann", "working"}, {"zed", "idle"}};
  auto mate = [](std::string id, std::string session, int64_t window, std::string member) {
    AgentPane a;
    a.id = std::move(id);
    a.session = std::move(session);
    a.window = window;
    a.agent = "claude";
    a.team = records::PaneTeam{"t", "teammate", std::move(member), "%1", false};
    return a;
  };
  std::vector<AgentPane> agents{lead, mate("%3", "s", 3, "bo"), mate("%2", "s", 1, "ann"),
                                mate("%4", "a", 9, "cy")};
  // Session "a" sorts before "s", which puts cy first despite its window 9; then windows 1 and 3
  // of "s" give ann and bo. The lead itself is in the list passed in but is no member.
  auto members = team_members_of_lead(lead, agents);
  std::vector<std::string> labels;
  for (const auto& m : members) labels.push_back(team_member_label(m));
  EXPECT_EQ(labels, (std::vector<std::string>{"cy", "ann", "bo", "zed"}));
  EXPECT_TRUE(std::holds_alternative<RosterMember>(members[3]));
  EXPECT_EQ(std::get<RosterMember>(members[3]).lead_pane, "%1");

  // Only the role differs from the lead above, and that alone empties the result.
  AgentPane not_lead = lead;
  not_lead.team->role = "teammate";
  EXPECT_TRUE(team_members_of_lead(not_lead, agents).empty());

  // The ended flag outranks the state: a pane still marked "working" counts as ended and does not
  // pulse.
  AgentPane ended = mate("%5", "s", 2, "dee");
  ended.state = "working";
  ended.team->ended = true;
  EXPECT_TRUE(team_member_ended(TeamMember(ended)));
  EXPECT_FALSE(team_member_pulses(TeamMember(ended)));
  AgentPane asking = mate("%6", "s", 2, "eve");
  asking.state = "working";
  // A prompt with all its fields blank is still a prompt, so its presence is what stops the pulse.
  asking.prompt = records::Prompt{};
  EXPECT_FALSE(team_member_pulses(TeamMember(asking)));
  EXPECT_TRUE(team_member_ended(TeamMember(RosterMember{"%1", "x", "done"})));
}

TEST(AgentTexts, TalliesAndQuestions) {
  auto pane = [](std::string session, std::string agent, int64_t window = 0) {
    AgentPane a;
    a.session = std::move(session);
    a.agent = std::move(agent);
    a.icon = a.agent + "-icon";
    a.window = window;
    return a;
  };
  // gemini leads with 3. claude and codex tie at 2, and the name decides, although codex comes
  // first in the input.
  auto t = tally_by_key({pane("s", "codex"), pane("s", "claude"), pane("s", "gemini"),
                         pane("s", "gemini"), pane("s", "claude"), pane("s", "codex"),
                         pane("s", "gemini"), pane("u", "claude")});
  ASSERT_EQ(t["s"].size(), 3u);
  EXPECT_EQ(t["s"][0], (AgentTally{"gemini", "gemini-icon", 3}));
  EXPECT_EQ(t["s"][1].agent, "claude");
  EXPECT_EQ(t["s"][2].agent, "codex");
  EXPECT_EQ(t["u"][0].count, 1u);

  struct Case {
    std::string title, question, tool, kind, want;
  };
  // Each of these characters takes three bytes, so the text is 240 bytes long and still passes
  // whole: the limit of 80 counts characters.
  std::string eighty, hundred;
  for (int i = 0; i < 80; ++i) eighty += "\xea\xb8\x80";  // 글
  for (int i = 0; i < 100; ++i) hundred += "q";
  // A title of blanks is skipped like an empty one, and the tool is preferred to the kind.
  for (const Case& c : std::vector<Case>{
           {"   ", "  Run the tests?  ", "", "", "Run the tests?"},
           {"", "", "", "", "a question"},
           {"", "", "Bash", "permission", "Bash"},
           {eighty, "", "", "", eighty},
           {hundred, "", "", "", hundred.substr(0, 80)},
       }) {
    records::Prompt p;
    p.title = c.title;
    p.question = c.question;
    p.tool = c.tool;
    p.kind = c.kind;
    EXPECT_EQ(question_text(p), c.want);
  }
  AgentPane a = pane("s", "claude", 2), b = pane("s", "claude", 2), d = pane("s", "claude", 3);
  a.prompt = records::Prompt{};
  a.prompt->title = "first";
  b.prompt = records::Prompt{};
  b.prompt->title = "later";
  // Two panes of window 2 ask, but the map has one entry a window and the later pane wins. The
  // pane without a prompt adds nothing.
  auto q = open_questions({a, b, d});
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ((q[{"s", 2}]), "later");
  EXPECT_EQ(session_question_text(1), "A window waits for your answer");
  EXPECT_EQ(session_question_text(3), "3 windows wait for your answer");
}

TEST(AgentTexts, SessionActivityAndHeadline) {
  auto pane = [](std::string state, std::string title, int64_t since) {
    AgentPane a;
    a.session = "s";
    a.agent = "claude";
    a.state = std::move(state);
    a.title = std::move(title);
    a.since = since;
    return a;
  };
  // The waiting agent gives the headline although its turn is the newest: a question comes before
  // work. Its leading symbol and outer blanks are dropped.
  std::vector<AgentPane> list{pane("working", "Later one", 20), pane("working", "Older one", 10),
                              pane("waiting", "\xe2\x9c\xb3 Fix the build ", 30)};
  // The item list is empty, so the 1 comes from the record's own count.
  list[0].subagents = records::Subagents{1, 0, 0, {}};
  auto act = session_activity(&list, "s");
  EXPECT_EQ(act.asking, 1u);
  EXPECT_EQ(act.working, 2u);
  EXPECT_EQ(act.subagents, 1u);
  EXPECT_EQ(act.headline, "Fix the build");
  EXPECT_EQ(session_activity_parts(act),
            (std::vector<std::string>{"1 asking", "2 working", "1 subagent"}));
  list.pop_back();
  EXPECT_EQ(session_activity(&list, "s").headline, "Older one") << "the oldest turn leads";
  // A turn's start replaces since: the second agent now counts from 50 instead of 10, which leaves
  // the one from 20 as the oldest.
  list[1].turn = records::AgentTurn{50};
  EXPECT_EQ(session_activity(&list, "s").headline, "Later one");
  // A title without a letter or digit yields no headline at all, not an empty one.
  std::vector<AgentPane> symbols{pane("working", "\xe2\x9c\xb3 \xe2\x80\xa6", 1)};
  EXPECT_EQ(session_activity(&symbols, "s").headline, std::nullopt);
  std::vector<AgentPane> idle{pane("idle", "x", 1)};
  EXPECT_FALSE(session_activity(&idle, "s").any());
  symbols[0].agent = "";
  EXPECT_FALSE(session_activity(&symbols, "s").any()) << "agents without a name do not count";
  EXPECT_EQ(headline_of("  \xed\x95\x9c\xea\xb8\x80 title"), "\xed\x95\x9c\xea\xb8\x80 title");
  EXPECT_EQ(session_activity_parts({0, 0, 2, {}}), (std::vector<std::string>{"2 subagents"}));
}

TEST(AgentTexts, TooltipLines) {
  // The brief appears only in the state "answered"; with "asked" and nothing else to say, the
  // tooltip is empty.
  EXPECT_EQ(agent_tooltip_text("", "brief", "asked", ""), "");
  EXPECT_EQ(agent_tooltip_text("fix", "  do it  ", "answered", "claude \u00b7 window 2"),
            "Role: fix\nBrief:\ndo it\nclaude \u00b7 window 2");
  EXPECT_EQ(agent_tooltip_text("", "   ", "answered", "x"), "x");
}

TEST(AgentTexts, AdoptionNotes) {
  using Told = std::optional<std::map<std::string, std::string>>;
  std::string base = "w is now a worker of c, with its conversation so far.";
  struct Case {
    Told told;
    std::string want;
  };
  // An empty map and no map both add nothing to the base sentence. "at turn end" is a delay and
  // not a refusal, so it brings no command, and an unknown word such as "weird" is shown as it
  // stands.
  for (const Case& c : std::vector<Case>{
           {Told{{{"%1", "ok"}, {"%2", "ok"}}}, base + " Both were told."},
           {Told{std::map<std::string, std::string>{}}, base},
           {std::nullopt, base},
           {Told{{{"%1", "ok"}, {"%2", "busy-input"}}},
            base + " Not told: w (something is typed in its box). c gives it work with qv worker "
                   "send %2 \"\u2026\"."},
           {Told{{{"%1", "ok"}, {"%2", "at turn end"}}},
            base + " It is working, so it is told once its turn ends."},
           {Told{{{"%1", "prompt-pending"}, {"%2", "weird"}}},
            base + " Not told: c (it is asking a question), w (weird). c gives it work with qv "
                   "worker send %2 \"\u2026\"."},
       })
    EXPECT_EQ(adoption_note_text(c.told, "%1", "c", "%2", "w"), c.want);
  Told all{{{"a", "sending"}, {"b", "no-input"}, {"c", "unsupported-agent"}}};
  EXPECT_EQ(refusal_reason_text(all, "a"), "another message was going in");
  EXPECT_EQ(refusal_reason_text(all, "b"), "its input box is not showing");
  EXPECT_EQ(refusal_reason_text(all, "c"), "qv cannot type into that agent");
  EXPECT_EQ(refusal_reason_text(all, "d"), std::nullopt);
}

TEST(AgentTexts, VaultPathsStayUnderTheRoot) {
  // The outer key is the folder that holds the entries: "" for the root, then the session's own
  // path for its windows.
  VaultDirs dirs{{"", {{"main", "sessions/main"}, {"out", "/vault2/x"}, {"up", "../x"}}},
                 {"sessions/main", {{"build", "w/./build"}}}};
  struct Case {
    std::string session;
    std::optional<std::string_view> window;
    std::optional<std::string> want;
  };
  // "/vault2/x" begins with the same letters as "/vault" but is not below it, and "../x" climbs
  // out, so both give the empty text. A session or window the index lacks gives none instead.
  for (const Case& c : std::vector<Case>{
           {"main", std::nullopt, "sessions/main"},
           {"main", "build", "sessions/main/w/build"},
           {"main", "nope", std::nullopt},
           {"none", std::nullopt, std::nullopt},
           {"out", std::nullopt, ""},
           {"up", std::nullopt, ""},
       })
    EXPECT_EQ(session_vault_path("/vault", dirs, c.session, c.window), c.want) << c.session;
}

}  // namespace
}  // namespace desktop::sidebar
