// The graph through the real share: stand-in Claude panes tagged with
// orchestration pane options, a Claude team configuration, a teammate known
// from its process arguments and subagents announced by hooks give the
// nodes and links of a session; teams end when their lead or their
// configuration goes.
#include <sstream>

#include "chat_share.h"

namespace {

using qv::testing::ChatShare;
using qv::testing::json;
using namespace std::chrono_literals;
using base::testing::eventually;
using base::testing::program;

class GraphShare : public ChatShare {
 protected:
  json graph(const std::string& session = {}) {
    return body(call("GET", session.empty() ? "/api/graph" : "/api/graph?session=" + session));
  }

  static json node(const json& g, const std::string& id) {
    for (const auto& n : g["nodes"])
      if (n["id"] == id) return n;
    return nullptr;
  }

  static bool edge(const json& g, const std::string& from, const std::string& to,
                   const std::string& kind) {
    for (const auto& e : g["edges"])
      if (e["from"] == from && e["to"] == to && e["kind"] == kind) return true;
    return false;
  }

  json team(const std::string& pane) {
    json p =
        qv::testing::servedPane(qv::testing::jsonOf(call("GET", "/api/agents")), pane, nullptr);
    return p.is_object() && p.contains("team") ? p["team"] : json(nullptr);
  }

  void tag(const std::string& pane, std::vector<std::pair<std::string, std::string>> tags) {
    for (const auto& [k, v] : tags) share.tmux({"set-option", "-p", "-t", pane, k, v});
  }

  void writeTeam(const std::string& name, const json& settings) {
    const std::string dir = config() + "/teams/" + name;
    ASSERT_TRUE(base::make_dirs(dir, 0700));
    ASSERT_TRUE(base::write_file(dir + "/config.json", settings.dump(), 0600));
  }

  // A hook event of the stand-in's kind for a pane, through `qv hook`.
  void hook(const std::string& pane, const json& event) {
    auto r = base::run({.argv = {program("qv-dev"), "hook", "claude"},
                        .timeout = 10s,
                        .input = event.dump(),
                        .env_set = {"QUORVEL_HOME=" + share.home.path(), "TMUX_PANE=" + pane,
                                    "CLAUDE_CONFIG_DIR=" + config()},
                        .env_unset = {"TMUX"}});
    ASSERT_TRUE(r);
  }
};

TEST_F(GraphShare, LinksOfASession) {
  // the page shows its agents view only when the share says it has a graph
  const json v = qv::testing::jsonOf(call("GET", "/api/version"));
  EXPECT_EQ(v["graph"], 1);
  EXPECT_EQ(v["machineAgents"], 1);
  const std::string leadSession = newSession();
  const std::string lead = startClaude(leadSession);
  const std::string ann = startClaude(newSession());
  const std::string bob = startClaude(newSession());
  const std::string worker = startClaude(newSession());
  // A teammate whose team Claude names only in its arguments.
  const std::string carl = window(
      claudeCommand(newSession()) +
      " --agent-id c1 --team-name beta --agent-name carl --parent-session-id " + leadSession);
  // A pane of another session that names the lead as its parent.
  share.tmux({"new-session", "-d", "-s", "other", "-c", work(), claudeCommand(newSession())});
  std::string far = share.tmux({"display-message", "-p", "-t", "=other:", "#{pane_id}"});
  while (!far.empty() && far.back() == '\n') far.pop_back();

  writeTeam("alpha", {{"name", "alpha"},
                      {"leadSessionId", leadSession},
                      {"members",
                       {{{"name", "team-lead"}, {"tmuxPaneId", ""}},
                        {{"name", "ann"}, {"tmuxPaneId", ann}},
                        {{"name", "bob"}, {"tmuxPaneId", bob}}}}});
  writeTeam("beta", {{"leadSessionId", "elsewhere"}, {"members", json::array()}});
  tag(lead, {{"@qv-run", "r-1"}, {"@qv-in-run", "r-1"}, {"@qv-role", "coordinator"}});
  tag(worker, {{"@qv-run", "r-1"},
               {"@qv-parent", lead},
               {"@qv-role", "worker"},
               {"@qv-task", "fix the tests"}});
  tag(far, {{"@qv-run", "r-1"}, {"@qv-parent", lead}, {"@qv-role", "worker"}});
  hook(lead, {{"session_id", leadSession},
              {"hook_event_name", "SubagentStart"},
              {"agent_id", "x1"},
              {"agent_type", "Explore"}});

  json g;
  ASSERT_TRUE(eventually(
      [&] {
        g = graph("default");
        return edge(g, lead, ann, "team") && edge(g, lead, bob, "team") &&
               edge(g, lead, carl, "team") && edge(g, lead, worker, "orch") &&
               edge(g, lead, far, "orch") && edge(g, lead, lead + "/x1", "subagent");
      },
      20s))
      << g.dump(1) << "\n"
      << call("GET", "/api/agents").body;
  json l = node(g, lead);
  EXPECT_EQ(l["role"], "lead") << "the team's role stands for the orchestration one";
  EXPECT_EQ(l["team"], (json{{"run", "r-1"}, {"members", 2}})) << "the coordinator's team";
  EXPECT_EQ(node(g, ann)["label"], "ann");
  EXPECT_EQ(node(g, ann)["team"], "alpha");
  EXPECT_EQ(node(g, carl)["label"], "carl");
  EXPECT_EQ(node(g, carl)["team"], "beta");
  EXPECT_EQ(node(g, worker)["detail"], "fix the tests");
  EXPECT_EQ(node(g, far)["session"], "other");
  EXPECT_EQ(node(g, lead + "/x1")["label"], "Explore");
  EXPECT_EQ(node(g, lead + "/x1")["kind"], "subagent");

  // From the other session, the lead comes in once, with its session.
  json o = graph("other");
  int leads = 0;
  for (const auto& n : o["nodes"]) leads += n["id"] == lead;
  EXPECT_EQ(leads, 1);
  EXPECT_EQ(node(o, lead)["session"], "default");
  EXPECT_TRUE(edge(o, lead, far, "orch"));
  EXPECT_EQ(node(o, lead)["role"], "coordinator") << "a foreign node takes no team role";

  json list = graph();
  std::vector<std::string> names;
  for (const auto& s : list["sessions"]) names.push_back(s["session"]);
  EXPECT_EQ(names, (std::vector<std::string>{"default", "other"}));

  // The teammate known from its arguments ends once its configuration has
  // been missing in two polls (each of which lists tmux's panes and their
  // processes: seconds apart on a busy machine).
  ASSERT_TRUE(base::remove_all(config() + "/teams/beta"));
  EXPECT_TRUE(eventually([&] { return team(carl)["ended"] == true; }, 45s));
  EXPECT_EQ(team(ann)["ended"], false);
  // The command line's list marks the session of a team that ended.
  std::vector<std::string> env = base::testing::shell_env(share.user_home.path());
  env.push_back("QUORVEL_HOME=" + share.home.path());
  env.push_back("TMUX_TMPDIR=" + share.tmux_dir.path());
  std::vector<std::string> unset = base::testing::shell_env_unset();
  unset.push_back("TMUX_PANE");
  auto ls = base::run({.argv = {program("qv-dev"), "ls", "--plain"},
                       .timeout = 30s,
                       .env_set = env,
                       .env_unset = unset});
  ASSERT_TRUE(ls);
  std::string session = share.tmux({"display-message", "-p", "-t", carl, "#{session_name}"});
  while (!session.empty() && session.back() == '\n') session.pop_back();
  std::string row;
  for (std::istringstream lines(ls->out); std::getline(lines, row);)
    if (row.find(" " + session + " ") != std::string::npos) break;
  EXPECT_NE(row.find("team ended"), std::string::npos) << session << "\n" << ls->out << ls->err;

  // The lead's pane goes: its teammates' teams end.
  share.tmux({"kill-pane", "-t", lead});
  EXPECT_TRUE(
      eventually([&] { return team(ann)["ended"] == true && team(bob)["ended"] == true; }, 20s))
      << call("GET", "/api/agents").body;
  EXPECT_EQ(team(ann)["leadPane"], lead);
}

}  // namespace
