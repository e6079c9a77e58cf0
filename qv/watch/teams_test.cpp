#include "qv/watch/teams.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace qv::watch {
namespace {

using Args = std::vector<std::string>;

TEST(TeamArgs, Parsing) {
  struct Case {
    const char* name;
    Args args;
    std::optional<TeamArgs> want;
  } cases[] = {
      {"spaced, quoted and joined",
       {"claude", "--agent-id", "a1", "--team-name", "'alpha'", "--agent-name=bob"},
       TeamArgs{"alpha", "bob", ""}},
      {"with the lead's conversation",
       {"--agent-id=x", "--team-name=\"t\"", "--parent-session-id", "s-1"},
       TeamArgs{"t", "", "s-1"}},
      {"no agent id", {"--team-name", "alpha", "--agent-name", "bob"}, std::nullopt},
      {"the team name last", {"--agent-id", "a1", "--team-name"}, std::nullopt},
      {"a value that looks like a flag is taken", {"--agent-id", "--team-name", "x"}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseTeamArgs(c.args), c.want) << c.name;
}

TEST(TeamArgs, WhenToRead) {
  const TimePoint t0{std::chrono::seconds(1000)};
  struct Case {
    const char* name;
    ArgsSeen seen;
    std::string command, tty;
    TimePoint now;
    bool want;
  } cases[] = {
      {"not claude", {}, "bash", "/dev/pts/1", t0, false},
      {"no terminal", {}, "claude", "", t0, false},
      {"a new pane", {}, "claude", "/dev/pts/1", t0, true},
      {"another process", {true, "claude|/dev/pts/2", true, t0}, "claude", "/dev/pts/1", t0, true},
      {"a teammate already",
       {true, "claude|/dev/pts/1", true, t0},
       "claude",
       "/dev/pts/1",
       t0 + std::chrono::hours(1),
       false},
      {"read lately",
       {true, "claude|/dev/pts/1", false, t0},
       "claude",
       "/dev/pts/1",
       t0 + std::chrono::seconds(30),
       false},
      {"read long ago",
       {true, "claude|/dev/pts/1", false, t0},
       "claude",
       "/dev/pts/1",
       t0 + std::chrono::seconds(31),
       true},
      {"a versioned Claude", {}, "2.1.3", "/dev/pts/1", t0, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(needArgs(c.seen, c.command, c.tty, c.now), c.want) << c.name;
}

TEST(TeamConfigs, Loading) {
  base::testing::TempDir dir;
  auto put = [&](const std::string& team, const std::string& body) {
    ASSERT_TRUE(base::make_dirs(dir / ("teams/" + team), 0700));
    ASSERT_TRUE(base::write_file(dir / ("teams/" + team + "/config.json"), body, 0600));
  };
  put("alpha", R"({"leadSessionId":"s1","members":[{"name":"bob","tmuxPaneId":"%2"}]})");
  put("named", R"({"name":"beta","members":[]})");
  put("broken", "{");
  put("huge", "{\"x\":\"" + std::string((1 << 20), 'x') + "\"}");
  auto [teams, listed] = loadTeams({dir.path(), "", dir / "missing"});
  EXPECT_TRUE(listed);
  ASSERT_EQ(teams.size(), 2u);
  EXPECT_EQ(teams["alpha"].LeadSessionID, "s1");
  EXPECT_EQ(teams["alpha"].Members[0].TmuxPaneID, "%2");
  EXPECT_TRUE(teams.count("beta")) << "the configuration's own name";
  EXPECT_FALSE(loadTeams({dir / "missing"}).second);

  // Only the first 64 entries in name order are looked at.
  base::testing::TempDir many;
  for (int i = 0; i < 70; ++i) {
    const std::string name = fmt::format("t{:02}", i);
    ASSERT_TRUE(base::make_dirs(many / (std::string("teams/") + name), 0700));
    ASSERT_TRUE(
        base::write_file(many / (std::string("teams/") + name + "/config.json"), "{}", 0600));
  }
  auto [some, ok] = loadTeams({many.path()});
  EXPECT_EQ(some.size(), 64u);
  EXPECT_TRUE(some.count("t63"));
  EXPECT_FALSE(some.count("t64"));
}

TeamConfig team(std::string lead, std::vector<std::pair<std::string, std::string>> members) {
  TeamConfig c;
  c.LeadSessionID = std::move(lead);
  for (auto& [name, pane] : members) c.Members.push_back({"", name, "", pane, "tmux"});
  return c;
}

TeamPane claude(std::string id, std::string resume = "", std::optional<TeamArgs> args = {}) {
  return TeamPane{std::move(id), "claude", "claude", std::move(resume), std::move(args), {}};
}

TEST(TeamAssignment, MembersLeadsAndArguments) {
  std::map<std::string, TeamConfig> teams = {
      {"alpha", team("s-lead", {{"team-lead", ""}, {"bob", "%2"}})},
      {"solo", team("s-solo", {{"team-lead", ""}})},
      // A team of another tmux server: its lead is no pane of ours.
      {"stale", team("s-elsewhere", {{"team-lead", "%0"}, {"eve", "%3"}})},
  };
  std::vector<TeamPane> panes = {
      claude("%1", "s-lead"), claude("%2"),
      claude("%3"),           claude("%4", "", TeamArgs{"stale", "eve", ""}),
      claude("%5", "s-solo"), TeamPane{"%6", "", "", "", TeamArgs{"alpha", "x", ""}, {}}};
  std::map<std::string, int> missing;
  auto marks = assignTeams(panes, teams, true, missing, false);
  EXPECT_EQ(marks["%1"], (Team{"alpha", "lead", "team-lead", "%1", false}));
  EXPECT_EQ(marks["%2"], (Team{"alpha", "teammate", "bob", "%1", false}));
  EXPECT_EQ(marks["%3"], std::nullopt) << "a stale team marks no unrelated pane";
  EXPECT_EQ(marks["%4"], (Team{"stale", "teammate", "eve", "", false}))
      << "its own arguments name the team";
  EXPECT_EQ(marks["%5"], std::nullopt) << "a team of one has no lead";
  EXPECT_EQ(marks["%6"], std::nullopt) << "not a Claude pane";

  // The same on psmux, where our pane ids carry their session.
  std::vector<TeamPane> qualified = {claude("w:%1", "s-lead"), claude("w:%2")};
  auto psmux = assignTeams(qualified, teams, true, missing, true);
  EXPECT_EQ(psmux["w:%2"], (Team{"alpha", "teammate", "bob", "w:%1", false}));
}

TEST(TeamAssignment, TeamsEnd) {
  std::map<std::string, TeamConfig> teams = {
      {"alpha", team("s-lead", {{"team-lead", ""}, {"bob", "%2"}})}};
  std::map<std::string, int> missing;
  std::vector<TeamPane> panes = {claude("%1", "s-lead"), claude("%2"),
                                 claude("%3", "", TeamArgs{"beta", "carl", "s-lead"})};
  auto marks = assignTeams(panes, teams, true, missing, false);
  EXPECT_EQ(marks["%3"], (Team{"beta", "teammate", "carl", "%1", false}))
      << "one poll without its configuration";
  panes[2].team = marks["%3"];
  marks = assignTeams(panes, teams, true, missing, false);
  EXPECT_TRUE(marks["%3"]->ended) << "two polls in a row";

  // The configuration back in between: the count starts again.
  std::map<std::string, int> again;
  panes[2].team.reset();
  assignTeams(panes, teams, true, again, false);
  teams["beta"] = team("s-lead", {{"carl", "%3"}});
  assignTeams(panes, teams, true, again, false);
  teams.erase("beta");
  EXPECT_FALSE(assignTeams(panes, teams, true, again, false)["%3"]->ended);
  // When no teams folder can be listed, a missing configuration ends nothing.
  std::map<std::string, int> blind;
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(assignTeams(panes, {}, false, blind, false)["%3"]->ended);

  // The lead's pane closes: its teammates' teams end at once.
  panes[1].team = Team{"alpha", "teammate", "bob", "%1", false};
  std::vector<TeamPane> leadless = {panes[1], panes[2]};
  marks = assignTeams(leadless, teams, true, missing, false);
  EXPECT_TRUE(marks["%2"]->ended);
  EXPECT_EQ(marks["%2"]->leadPane, "%1");

  // A pane whose agent is no longer Claude loses its team.
  TeamPane shell = panes[1];
  shell.agent = shell.cmdAgent = "";
  EXPECT_EQ(assignTeams({shell}, teams, true, missing, false)["%2"], std::nullopt);
}

}  // namespace
}  // namespace qv::watch
