/*
 * Checks the decoders against answers built the way their senders build them. Most tests fill
 * base/wire records, write them to JSON through base::records and decode the result, so writer and
 * reader are held to the same fields; the machines test parses JSON text instead. Values the typed
 * records cannot hold, such as a number where a pane belongs, are put into the JSON by hand after
 * writing. The tests share no state and need no order.
 */
#include "qv/ui/records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/record.h"
#include "base/wire/agents.h"
#include "base/wire/machines.h"
#include "base/wire/metrics.h"
#include "base/wire/usage.h"
#include "base/wire/version.h"

namespace qv::ui {
namespace {

using nlohmann::json;

// GET /api/metrics as the share writes it, and as the dashboard reads it: a
// figure the share could not read (null) or never wrote is 0, a fraction
// cut toward zero.
TEST(DecodeMetrics, TheSharesAnswer) {
  using Share = base::wire::MetricsShare;
  // The dashboard's Metrics has no member for every or window, so nothing below looks for them.
  base::wire::MetricsOf<Share> m{.every = 5000, .window = 600000};
  // The total without a value must come out as 0 and leave the other three figures as they are.
  m.machine = {.os = "linux", .cpus = 8, .memTotal = 16000, .swapTotal = std::nullopt};
  // The sample's swapTotal and qvSelfRss have no member in the dashboard's Sample; they are here
  // to show that such extras do no harm.
  m.samples.push_back({.at = 1000,
                       .cpu = 12.5,
                       .load1 = 0.75,
                       .memUsed = 4000,
                       .swapUsed = 10,
                       .swapTotal = 2000,
                       .qvRss = 300,
                       .qvProcs = 4,
                       .qvCpu = 1.5,
                       .qvSelfRss = 100});
  // Only the time is set, so every other figure of this sample must come out as 0.
  m.samples.push_back({.at = 2000});
  json answer = base::records::write<json>(m);
  // Added by hand because the typed sample cannot hold these values. 3000.9 is cut to 3000 and 5.5
  // to 5, and the text in qvProcs gives 0 without spoiling the two fields before it.
  answer["samples"].push_back({{"at", 3000.9}, {"memUsed", 5.5}, {"qvProcs", "many"}});

  Metrics got = decodeMetrics(answer);
  EXPECT_EQ(got.os, "linux");
  EXPECT_EQ(got.cpus, 8);
  EXPECT_EQ(got.memTotal, 16000);
  EXPECT_EQ(got.swapTotal, 0);
  // Stops the test on a wrong count, since the loop below indexes the samples by the expected
  // rows.
  ASSERT_EQ(got.samples.size(), 3u);
  struct Want {
    int64_t at;
    double cpu, load1;
    int64_t memUsed, swapUsed, qvRss, qvProcs;
    double qvCpu;
  };
  // One row per sample in the order they were pushed: the full one, the one with only a time, and
  // the one with odd values.
  const Want want[] = {{1000, 12.5, 0.75, 4000, 10, 300, 4, 1.5},
                       {2000, 0, 0, 0, 0, 0, 0, 0},
                       {3000, 0, 0, 5, 0, 0, 0, 0}};
  for (size_t i = 0; i < std::size(want); ++i) {
    // Adds the index to a failure's message, which would otherwise not tell which sample was
    // wrong.
    SCOPED_TRACE(i);
    const Sample& s = got.samples[i];
    const Want& w = want[i];
    EXPECT_EQ(s.at, w.at);
    EXPECT_EQ(s.cpu, w.cpu);
    EXPECT_EQ(s.load1, w.load1);
    EXPECT_EQ(s.memUsed, w.memUsed);
    EXPECT_EQ(s.swapUsed, w.swapUsed);
    EXPECT_EQ(s.qvRss, w.qvRss);
    EXPECT_EQ(s.qvProcs, w.qvProcs);
    EXPECT_EQ(s.qvCpu, w.qvCpu);
  }
  // Not an answer: nothing.
  Metrics none = decodeMetrics(json("down"));
  EXPECT_TRUE(none.samples.empty());
  EXPECT_EQ(none.memTotal, 0);
}

// GET /api/agents as the share writes it: a session's summary and a pane
// with its turn, subagents and orchestration tags; a pane without them; an
// element that is no pane, an empty row.
TEST(DecodeAgents, TheSharesAnswer) {
  namespace w = base::wire;
  // The counts run from 1 to 9 without a repeat, so two fields swapped in the reading cannot pass
  // unseen.
  w::SessionSummary sum{.name = "work",
                        .state = "waiting",
                        .working = 1,
                        .waiting = 2,
                        .delegated = 3,
                        .phase = "tool",
                        .done = 4,
                        .error = 5,
                        .idle = 6,
                        .subagents = {.running = 7, .done = 8},
                        .since = 1500,
                        .teamEnded = 9};
  // Carries all the nested records at once. The teammates and lastTurnMs have no place in the
  // dashboard's AgentPane and must not keep the rest of the pane from being read.
  w::AgentPane lead{.id = "%3",
                    .session = "work",
                    .state = "working",
                    .window = 2,
                    .pane = 1,
                    .agent = "claude",
                    .icon = "c",
                    .title = "fix the build",
                    .since = 1700,
                    .turn = w::AgentTurn{.startedAt = 1600},
                    .lastTurnMs = 40,
                    .orch = w::PaneOrch{.run = "r1",
                                        .role = "worker",
                                        .parent = "%1",
                                        .name = "ana",
                                        .done = true,
                                        .adopted = true,
                                        .brief = "the brief"},
                    .subagents = w::Subagents{.running = 2, .done = 1},
                    .teammates = std::vector<w::Teammate>{{.name = "bo", .state = "idle"}}};
  // Has no turn, subagents or orchestration, to show what their absence decodes to.
  w::AgentPane plain{.id = "%4", .session = "work", .state = "idle", .window = 3};
  // The answer is put together in steps on one object: first the sessions, then the panes beside
  // them, then the additional fields of each pane.
  json answer = base::records::write<json>(w::AgentSessions{.sessions = {sum}});
  base::records::write_into(answer, w::Agents{.panes = {lead, plain}});
  // A reference into the answer's array. It is not used after the push_back below, which may move
  // the array's elements.
  json& p = answer["panes"][0];
  base::records::write_into(
      p, w::AgentPaneMore{.windowName = "edit", .command = "claude", .source = "hook"});
  // The summary belongs to a second orchestration record, written into the same orch object as the
  // tags above, and both must end up in one OrchInfo.
  base::records::write_into(p["orch"], w::PaneOrchMore{.task = "t", .summary = "it is done"});
  base::records::write_into(answer["panes"][1], w::AgentPaneMore{.windowName = "sh"});
  // A bare number where a pane belongs.
  answer["panes"].push_back(7);

  Agents got = decodeAgents(answer);
  ASSERT_EQ(got.sessions.size(), 1u);
  const AgentSession& s = got.sessions[0];
  EXPECT_EQ(s.name, "work");
  EXPECT_EQ(s.state, "waiting");
  EXPECT_EQ(s.working, 1);
  EXPECT_EQ(s.waiting, 2);
  EXPECT_EQ(s.delegated, 3);
  EXPECT_EQ(s.phase, "tool");
  EXPECT_EQ(s.done, 4);
  EXPECT_EQ(s.error, 5);
  EXPECT_EQ(s.idle, 6);
  EXPECT_EQ(s.subagents.running, 7);
  EXPECT_EQ(s.subagents.done, 8);
  EXPECT_EQ(s.since, 1500);
  EXPECT_EQ(s.teamEnded, 9);

  // Three and not two: the element that is no pane keeps its place in the list.
  ASSERT_EQ(got.panes.size(), 3u);
  const AgentPane& a = got.panes[0];
  EXPECT_EQ(a.id, "%3");
  EXPECT_EQ(a.session, "work");
  EXPECT_EQ(a.window, 2);
  EXPECT_EQ(a.windowName, "edit");
  EXPECT_EQ(a.pane, 1);
  EXPECT_EQ(a.agent, "claude");
  EXPECT_EQ(a.command, "claude");
  EXPECT_EQ(a.state, "working");
  EXPECT_EQ(a.source, "hook");
  EXPECT_EQ(a.since, 1700);
  // Comes from turn.startedAt, one level down in the JSON. Comparing the optional with a number
  // also checks that it holds a value.
  EXPECT_EQ(a.turnStartedAt, 1600);
  // From the running count of the subagents record; its done count of 1 is not kept.
  EXPECT_EQ(a.subagentsRunning, 2);
  EXPECT_EQ(a.title, "fix the build");
  ASSERT_TRUE(a.orch);
  EXPECT_EQ(a.orch->run, "r1");
  EXPECT_EQ(a.orch->role, "worker");
  EXPECT_EQ(a.orch->parent, "%1");
  EXPECT_EQ(a.orch->name, "ana");
  EXPECT_TRUE(a.orch->done);
  EXPECT_TRUE(a.orch->adopted);
  EXPECT_EQ(a.orch->summary, "it is done");
  EXPECT_EQ(a.orch->brief, "the brief");

  const AgentPane& b = got.panes[1];
  EXPECT_EQ(b.id, "%4");
  EXPECT_EQ(b.windowName, "sh");
  EXPECT_EQ(b.window, 3);
  // Unset, not 0, which is how the dashboard knows a pane without a turn.
  EXPECT_FALSE(b.turnStartedAt);
  EXPECT_EQ(b.subagentsRunning, 0);
  EXPECT_FALSE(b.orch);
  EXPECT_TRUE(got.panes[2].id.empty());

  // One pane alone reads the same way.
  EXPECT_EQ(decodeAgentPane(answer["panes"][0]).turnStartedAt, 1600);
  // A string in place of the whole answer gives empty lists and throws nothing.
  EXPECT_TRUE(decodeAgents(json("down")).panes.empty());
}

// GET /api/usage as the share writes it: an agent with its windows and
// account, one without an account, and the guard's verdicts.
TEST(DecodeUsage, TheSharesAnswer) {
  namespace w = base::wire;
  w::UsageReport r;
  // The second window has neither a label nor a reset time; they must arrive as an empty string
  // and 0.
  r.agents.push_back({.agent = "claude",
                      .state = "ok",
                      .plan = "Pro",
                      .windows = {{.id = "five_hour",
                                   .kind = "session",
                                   .label = "5h",
                                   .minutes = 300,
                                   .usedPercent = 42.5,
                                   .resetsAt = 9000},
                                  {.id = "seven_day", .kind = "weekly", .minutes = 10080}},
                      .observedAt = 5});
  // No windows and no account, the least an agent can bring here.
  r.agents.push_back({.agent = "codex", .state = "setup"});
  // Read by the decoder but without a member in Usage, so there is nothing to check for it below.
  r.levels = {80, 95};
  r.guard = w::Guard{.on = true,
                     .agents = {{.agent = "claude", .state = "stop", .reason = "weekly"},
                                {.agent = "codex", .state = "nodata"}}};
  json answer = base::records::write<json>(r);
  // The account is part of a second record of the same agent, so it is written into the first
  // agent's object afterwards. Of its three fields the dashboard keeps only the label.
  base::records::write_into(
      answer["agents"][0],
      w::UsageAgentMore{.source = "poll",
                        .account = base::records::write(w::UsageAccount{
                            .id = "0123456789abcdef", .label = "j***@x.org", .plan = "Pro"})});

  Usage got = decodeUsage(answer);
  ASSERT_EQ(got.agents.size(), 2u);
  const UsageAgent& a = got.agents[0];
  EXPECT_EQ(a.agent, "claude");
  EXPECT_EQ(a.state, "ok");
  EXPECT_EQ(a.plan, "Pro");
  // Equal only when the optional holds a value, so this checks that the account was found as well
  // as its label.
  EXPECT_EQ(a.accountLabel, "j***@x.org");
  ASSERT_EQ(a.windows.size(), 2u);
  EXPECT_EQ(a.windows[0].id, "five_hour");
  EXPECT_EQ(a.windows[0].kind, "session");
  EXPECT_EQ(a.windows[0].label, "5h");
  EXPECT_EQ(a.windows[0].minutes, 300);
  EXPECT_EQ(a.windows[0].usedPercent, 42.5);
  EXPECT_EQ(a.windows[0].resetsAt, 9000);
  EXPECT_EQ(a.windows[1].id, "seven_day");
  EXPECT_EQ(a.windows[1].label, "");
  EXPECT_EQ(a.windows[1].resetsAt, 0);
  EXPECT_EQ(got.agents[1].agent, "codex");
  EXPECT_EQ(got.agents[1].state, "setup");
  // Without an account the label is unset and not an empty string.
  EXPECT_FALSE(got.agents[1].accountLabel);
  EXPECT_TRUE(got.agents[1].windows.empty());

  EXPECT_TRUE(got.guardOn);
  ASSERT_EQ(got.guardAgents.size(), 2u);
  EXPECT_EQ(got.guardAgents[0].agent, "claude");
  EXPECT_EQ(got.guardAgents[0].state, "stop");
  EXPECT_EQ(got.guardAgents[0].reason, "weekly");
  EXPECT_EQ(got.guardAgents[1].state, "nodata");
  // The second verdict came without a reason.
  EXPECT_EQ(got.guardAgents[1].reason, "");

  // No guard: off, no verdicts.
  answer.erase("guard");
  // Decoded again from the same answer, so the agents counted below show that a missing guard
  // costs nothing else.
  Usage bare = decodeUsage(answer);
  EXPECT_FALSE(bare.guardOn);
  EXPECT_TRUE(bare.guardAgents.empty());
  EXPECT_EQ(bare.agents.size(), 2u);
}

// GET /api/version: the names the dashboard shows, the system's by its
// pretty name.
TEST(DecodeVersion, TheSharesAnswer) {
  using Share = base::wire::VersionShare;
  // The system is left out here and set next, because it goes in as a JSON value of its own.
  base::wire::VersionReplyOf<Share> v{
      .mux = "tmux", .hostname = "h", .slug = "box1", .version = "1.2.3"};
  v.os = base::records::write(
      base::wire::OsInfo{.family = "linux", .pretty = "Debian 12", .arch = "amd64"});
  Version got = decodeVersion(base::records::write<json>(v));
  EXPECT_EQ(got.mux, "tmux");
  EXPECT_EQ(got.hostname, "h");
  EXPECT_EQ(got.slug, "box1");
  EXPECT_EQ(got.version, "1.2.3");
  EXPECT_EQ(got.osPretty, "Debian 12");
  // The os field takes any JSON, so it can be swapped for a plain string. That is no system
  // record, and the pretty name must come out empty.
  v.os = nlohmann::ordered_json("linux");
  EXPECT_EQ(decodeVersion(base::records::write<json>(v)).osPretty, "");
}

// GET /api/machines as the control plane lists them, with the sessions,
// windows and agents the heartbeat sent and its latest metrics.
TEST(DecodeMachines, TheListedMachines) {
  // Holds keys the dashboard has no member for, such as renamed, url, status, the metrics' series,
  // and pane and since of a window's agent; they must pass without effect. The second session has
  // no agents or windowList, and the second machine has only three keys.
  json list = json::parse(R"([
    {"slug":"box2","name":"Box","online":true,"seen":99,"hostname":"bh","renamed":false,
     "url":"u","qv":"1.0","muxName":"tmux","status":{"state":"online"},
     "os":{"family":"linux","pretty":"Ubuntu 24.04"},
     "metrics":{"latest":{"at":1,"cpu":3.5,"load1":0.25,"memUsed":100,"memTotal":200,
                          "swapUsed":1,"swapTotal":2,"qvRss":5,"qvProcs":1,"qvCpu":0.5},
                "series":[{"at":1,"memPct":3}],"window":600},
     "sessions":[{"name":"dev","windows":2,"attached":1,
                  "agents":{"name":"dev","state":"waiting","working":1,"waiting":2,"idle":3},
                  "icon":"i","command":"vim",
                  "windowList":[{"index":4,"name":"b","active":true,"icon":"x","command":"sh",
                                 "agents":[{"id":"%1","pane":0,"agent":"claude",
                                            "state":"working","since":3}]}]},
                 {"name":"plain","windows":1,"attached":0}]},
    {"slug":"off","name":"Off","online":false}])");
  std::vector<Machine> got = decodeMachines(list);
  ASSERT_EQ(got.size(), 2u);
  const Machine& m = got[0];
  EXPECT_EQ(m.slug, "box2");
  EXPECT_EQ(m.name, "Box");
  EXPECT_EQ(m.hostname, "bh");
  EXPECT_TRUE(m.online);
  EXPECT_EQ(m.seen, 99);
  // Lifted out of the nested os object; the family beside it is not kept.
  EXPECT_EQ(m.osPretty, "Ubuntu 24.04");
  EXPECT_EQ(m.qv, "1.0");
  EXPECT_EQ(m.muxName, "tmux");
  // The figures sit under metrics.latest in the JSON and end up directly in latest.
  EXPECT_EQ(m.latest.cpu, 3.5);
  EXPECT_EQ(m.latest.load1, 0.25);
  EXPECT_EQ(m.latest.memUsed, 100);
  EXPECT_EQ(m.latest.memTotal, 200);
  EXPECT_EQ(m.latest.swapUsed, 1);
  EXPECT_EQ(m.latest.swapTotal, 2);
  ASSERT_EQ(m.sessions.size(), 2u);
  const RemoteSession& s = m.sessions[0];
  EXPECT_EQ(s.name, "dev");
  EXPECT_EQ(s.windows, 2);
  EXPECT_EQ(s.attached, 1);
  // Has to hold before the lines below look inside the optional.
  ASSERT_TRUE(s.agents);
  EXPECT_EQ(s.agents->state, "waiting");
  EXPECT_EQ(s.agents->working, 1);
  EXPECT_EQ(s.agents->waiting, 2);
  EXPECT_EQ(s.agents->idle, 3);
  ASSERT_EQ(s.windowList.size(), 1u);
  const RemoteWindow& w = s.windowList[0];
  EXPECT_EQ(w.index, 4);
  EXPECT_EQ(w.name, "b");
  EXPECT_TRUE(w.active);
  EXPECT_EQ(w.command, "sh");
  ASSERT_EQ(w.agents.size(), 1u);
  EXPECT_EQ(w.agents[0].id, "%1");
  EXPECT_EQ(w.agents[0].agent, "claude");
  EXPECT_EQ(w.agents[0].state, "working");
  // A session that sent no summary has none, which differs from a summary with all counts at 0.
  EXPECT_FALSE(m.sessions[1].agents);
  EXPECT_TRUE(m.sessions[1].windowList.empty());

  // A machine that is not online keeps its row, with everything it did not send left empty or 0.
  const Machine& off = got[1];
  EXPECT_EQ(off.slug, "off");
  EXPECT_FALSE(off.online);
  EXPECT_EQ(off.osPretty, "");
  EXPECT_TRUE(off.sessions.empty());
  EXPECT_EQ(off.latest.cpu, 0);
}

// GET /api/machines/agents as the share writes it: the other machines with
// their agents' panes.
TEST(DecodeElsewhere, TheSharesAnswer) {
  namespace w = base::wire;
  // The same record the agents answer is made of, because the panes of other machines are read by
  // the same code.
  w::AgentPane pane{.id = "%3",
                    .session = "work",
                    .state = "working",
                    .window = 2,
                    .pane = 1,
                    .agent = "claude",
                    .since = 3,
                    .turn = w::AgentTurn{.startedAt = 1},
                    .orch = w::PaneOrch{.run = "r", .role = "coordinator"}};
  // The slug of the answering machine is read but not returned by decodeElsewhere.
  w::ElsewhereAnswer answer{.here = "box1"};
  // The machines are kept as ready JSON, so each entry and its pane is written to JSON before it
  // goes into the list. The second entry leaves online at its default and has no panes; its since
  // and error have no member in ElseMachine.
  answer.machines = json::array(
      {base::records::write<json>(w::ElsewhereEntry{.slug = "box2",
                                                    .name = "Box",
                                                    .online = true,
                                                    .panes = json::array({
                                                        base::records::write<json>(pane),
                                                    })}),
       base::records::write<json>(w::ElsewhereEntry{
           .slug = "q", .name = "Q", .panes = json::array(), .since = 4, .error = "gone"})});
  std::vector<ElseMachine> got = decodeElsewhere(base::records::write<json>(answer));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].slug, "box2");
  EXPECT_EQ(got[0].name, "Box");
  EXPECT_TRUE(got[0].online);
  ASSERT_EQ(got[0].panes.size(), 1u);
  EXPECT_EQ(got[0].panes[0].id, "%3");
  EXPECT_EQ(got[0].panes[0].session, "work");
  EXPECT_EQ(got[0].panes[0].window, 2);
  EXPECT_EQ(got[0].panes[0].state, "working");
  // The turn is flattened here just as it is for a pane of this machine.
  EXPECT_EQ(got[0].panes[0].turnStartedAt, 1);
  ASSERT_TRUE(got[0].panes[0].orch);
  EXPECT_EQ(got[0].panes[0].orch->role, "coordinator");
  EXPECT_EQ(got[1].slug, "q");
  EXPECT_FALSE(got[1].online);
  // A machine without panes still has its row, with an empty list.
  EXPECT_TRUE(got[1].panes.empty());
}

}  // namespace
}  // namespace qv::ui
