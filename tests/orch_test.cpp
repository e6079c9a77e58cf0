// The orchestration service inside the real share: stand-in Claude agents in
// tmux panes are adopted as workers, given roles, asked for briefs and let
// go, through /api/orch/ as the desktop program calls it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>

#include "orch_fixture.h"
#include "qv/orch/ids.h"
#include "qv/orch/store.h"

namespace {

using qv::testing::json;
using namespace std::chrono_literals;
using base::testing::eventually;

// Looks for the part inside each line, so callers can name a stable piece of a message without
// knowing all of it. An empty list gives false, which lets a caller poll until the first line has
// arrived.
bool contains(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// Adds nothing to the fixture; it gives the suite its own name. The version tests start their own
// shares under another suite name, since gtest does not let TEST and TEST_F share one.
class Orch : public qv::testing::OrchShare {};

// One long scenario on a single share: each numbered step starts from the options, record and
// events the previous one left, so steps cannot be reordered or dropped alone. The event counts
// are totals for the run so far.
TEST_F(Orch, AdoptMoveAndReleaseWorkers) {
  std::string a = agent("lead"), b = agent("helper"), c = agent("third");
  // All three must be idle first: an idle pane is told at once and answers "ok", while a busy one
  // is told "at turn end", which would break the expectations on "told" below.
  ASSERT_TRUE(agentIs(a, "idle") && agentIs(b, "idle") && agentIs(c, "idle")) << agents();
  // The third pane coordinated a run of its own before any adoption.
  setOpt(c, "@qv-run", "r-0000c0de");
  setOpt(c, "@qv-role", "coordinator");

  // 1. The helper becomes the lead's worker.
  auto first = post("/api/orch/adopt",
                    {{"parent", a}, {"child", b}, {"about", "writes\tthe tests"}, {"by", a}});
  // Fatal on purpose: the parse and the run id taken from this body feed every later step.
  ASSERT_EQ(first.status, 200) << first.body;
  json res = json::parse(first.body);
  std::string run = res["run"];
  EXPECT_TRUE(qv::orch::IsRun(run)) << res;
  EXPECT_EQ(res["name"], "helper");
  EXPECT_EQ(res["child"], b);
  // The tab sent in the role comes back as a single space, so a role stays one line of plain
  // words. The option, the record and the event are all checked for this same cleaned text.
  EXPECT_EQ(res["about"], "writes the tests");
  EXPECT_EQ(res["briefState"], "asked");
  EXPECT_EQ(res["told"], (json{{a, "ok"}, {b, "ok"}}));
  EXPECT_TRUE(std::count(first.headers.begin(), first.headers.end(),
                         std::pair<std::string, std::string>{"cache-control", "no-store"}));

  // Options the adoption must leave on both panes. An empty value means the option must read back
  // empty: the helper had no earlier run to remember and led no team, so @qv-prev-run and
  // @qv-in-run stay blank.
  struct Want {
    std::string pane, option, value;
  } options[] = {
      {b, "@qv-run", run},
      {b, "@qv-role", "worker"},
      {b, "@qv-parent", a},
      {b, "@qv-name", "helper"},
      {b, "@qv-adopted", "1"},
      {b, "@qv-about", "writes the tests"},
      {b, "@qv-brief-state", "asked"},
      {b, "@qv-prev-run", ""},
      {b, "@qv-in-run", ""},
      {a, "@qv-run", run},
      {a, "@qv-role", "coordinator"},
  };
  for (const auto& w : options)
    EXPECT_EQ(opt(w.pane, w.option), w.value) << w.pane << " " << w.option;
  // Kept for the rest of the test: the record and the events name agents by these keys as well as
  // by pane id, and later steps compare against them.
  std::string keyA = opt(a, "@qv-key"), keyB = opt(b, "@qv-key");
  EXPECT_TRUE(keyA.starts_with("k-") && keyB.starts_with("k-"));

  json rec = record(run);
  EXPECT_EQ(rec["coordinator"], a);
  EXPECT_EQ(rec["coordinatorKey"], keyA);
  EXPECT_EQ(rec["coordinatorLive"], true);
  EXPECT_EQ(rec["session"], "default");
  // Stops here on a wrong count, because the next line indexes the first entry.
  ASSERT_EQ(rec["workers"].size(), 1u) << rec;
  json w = rec["workers"][0];
  EXPECT_EQ(w["id"], b);
  EXPECT_EQ(w["name"], "helper");
  EXPECT_EQ(w["agent"], "claude");
  EXPECT_EQ(w["adopted"], true);
  EXPECT_EQ(w["about"], "writes the tests");
  EXPECT_EQ(w["briefState"], "asked");
  // A worker directly under the coordinator has no parentKey in the record. The third pane gets
  // one in step 4, when its parent is another worker.
  EXPECT_FALSE(w.contains("parentKey"));

  auto adopts = eventsOf(run, "adopt");
  ASSERT_EQ(adopts.size(), 1u);
  // The lead has no worker name, so titles call it "coordinator" although its window is "lead". A
  // parent that is itself a worker goes by its name, as "worker of helper" in step 4.
  EXPECT_EQ(adopts[0]["title"], "worker of coordinator");
  EXPECT_EQ(adopts[0]["to"], b);
  EXPECT_EQ(adopts[0]["toKey"], keyB);
  EXPECT_EQ(adopts[0]["parentKey"], keyA);
  EXPECT_EQ(adopts[0]["from"], a);
  EXPECT_EQ(adopts[0]["fromName"], "coordinator");
  EXPECT_EQ(adopts[0]["about"], "writes the tests");

  // Both stand-ins were told: read from what they took, since a stand-in's
  // screen shows only its last message and the request for a brief may
  // follow soon after.
  EXPECT_TRUE(eventually([&] {
    // Read afresh on each poll. Both messages must be in before the wait ends, so the checks after
    // it need no wait of their own for the lead's message.
    return contains(typed("lead"), "[qv] The claude agent in pane " + b) &&
           contains(typed("helper"), "[qv] You are now a worker of the agent in pane " + a);
  })) << screen(a)
      << screen(b);
  // Passes whatever number the helper's window has; the name and the words after it are what must
  // match.
  EXPECT_TRUE(contains(typed("lead"), "(window 2, \"helper\") is now your worker") ||
              contains(typed("lead"), "\"helper\") is now your worker"));
  EXPECT_TRUE(contains(typed("lead"), "qv worker wait " + b + " --brief."));

  // 2. The same adoption with another role changes only the role.
  auto again = post("/api/orch/adopt", {{"parent", a}, {"child", b}, {"about", "reviews"}});
  // This call leaves out "by", and the role event below then records "app" as its author. Nobody
  // is told of a change of role made this way, so "told" is null.
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(json::parse(again.body)["told"], nullptr);
  EXPECT_EQ(opt(b, "@qv-about"), "reviews");
  EXPECT_EQ(record(run)["workers"][0]["about"], "reviews");
  auto abouts = eventsOf(run, "about");
  // A repeated adoption of the same pair writes an "about" event and no second "adopt" event,
  // which is why step 4 counts three adoptions and not four.
  ASSERT_EQ(abouts.size(), 1u);
  EXPECT_EQ(abouts[0]["was"], "writes the tests");
  EXPECT_EQ(abouts[0]["title"], "role: reviews");
  EXPECT_EQ(abouts[0]["by"], "app");

  // 3. The third pane joins the lead, then 4. moves under the helper.
  ASSERT_EQ(post("/api/orch/adopt", {{"parent", a}, {"child", c}, {"tell", false}}).status, 200);
  // The run the third pane had of its own is put aside here so that its release can bring it back.
  EXPECT_EQ(opt(c, "@qv-prev-run"), "r-0000c0de");
  auto moved = post("/api/orch/adopt", {{"parent", b}, {"child", c}, {"tell", false}});
  ASSERT_EQ(moved.status, 200) << moved.body;
  // The helper is a worker in the lead's run and leads no team yet, so a pane moved under it stays
  // in that run and no new one is made.
  EXPECT_EQ(json::parse(moved.body)["run"], run);
  EXPECT_EQ(opt(c, "@qv-parent"), b);
  EXPECT_EQ(opt(c, "@qv-prev-run"), "r-0000c0de");  // the first adoption's
  // The move must not overwrite what the first adoption saved. If it did, step 7 would put the
  // pane back into the lead's run as a worker instead of into r-0000c0de as a coordinator.
  EXPECT_EQ(opt(c, "@qv-prev-role"), "coordinator");
  adopts = eventsOf(run, "adopt");
  // The three are the helper under the lead, the third pane under the lead, and the move. Index 2
  // is the move, the one that carries wasParent.
  ASSERT_EQ(adopts.size(), 3u);
  EXPECT_EQ(adopts[2]["wasParent"], a);
  EXPECT_EQ(adopts[2]["wasParentKey"], keyA);
  EXPECT_EQ(adopts[2]["title"], "worker of helper (was " + a + ")");
  rec = record(run);
  ASSERT_EQ(rec["workers"].size(), 2u);
  // Now that its parent is not the coordinator, the entry says whose worker it is, by key.
  EXPECT_EQ(rec["workers"][1]["parentKey"], keyB);

  // 5. Releasing the helper: it keeps its worker and coordinates it; the lead,
  //    a coordinator only by adopting, goes back to a plain pane.
  auto released = post("/api/orch/release", {{"pane", b}});
  ASSERT_EQ(released.status, 200) << released.body;
  res = json::parse(released.body);
  EXPECT_EQ(res["parent"], a);
  // Both sides are idle and "tell" was left out, so both hear of the release.
  EXPECT_EQ(res["told"], (json{{a, "ok"}, {b, "ok"}}));
  // The helper still has the third pane below it, so it takes the coordinator role in the same run
  // while the marks of a worker (parent, name and role line) are cleared.
  EXPECT_EQ(opt(b, "@qv-role"), "coordinator");
  EXPECT_EQ(opt(b, "@qv-run"), run);
  EXPECT_EQ(opt(b, "@qv-parent"), "");
  EXPECT_EQ(opt(b, "@qv-name"), "");
  EXPECT_EQ(opt(b, "@qv-about"), "");
  // The key outlives the release. The third pane's entry names its parent by this key, so a new
  // key would cut that tie.
  EXPECT_EQ(opt(b, "@qv-key"), keyB);
  // The lead's run came only from adopting, and its last direct worker is gone, so both options
  // are cleared. The next test shows a run with an objective keeping its coordinator.
  EXPECT_EQ(opt(a, "@qv-run"), "");
  EXPECT_EQ(opt(a, "@qv-role"), "");
  auto releases = eventsOf(run, "release");
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0]["title"], "no longer a worker of coordinator");
  EXPECT_EQ(releases[0]["wasParentKey"], keyA);
  // Of the two workers only the third pane is left: a released adopted worker leaves the record.
  EXPECT_EQ(record(run)["workers"].size(), 1u);
  EXPECT_TRUE(eventually(
      [&] { return contains(typed("helper"), "[qv] You are no longer a worker of pane " + a); }));

  // 6. Adopting the helper, which now leads a team, keeps that team its own.
  auto team = post("/api/orch/adopt", {{"parent", a}, {"child", b}, {"noBrief", true}});
  ASSERT_EQ(team.status, 200) << team.body;
  res = json::parse(team.body);
  std::string run2 = res["run"];
  // The lead lost its run in step 5, so this adoption makes a new one. The helper's run goes on
  // beside it as a team of its own.
  EXPECT_NE(run2, run);
  EXPECT_EQ(res["team"], run);
  // Braces around one string build a one-element JSON array, so this compares with a list holding
  // the third pane and not with a bare string.
  EXPECT_EQ(res["members"], (json{c}));
  // What noBrief gives; the first adoption, without it, answered "asked".
  EXPECT_EQ(res["briefState"], "skipped");
  EXPECT_EQ(opt(b, "@qv-run"), run);
  // A team leader belongs to two runs: @qv-run stays the one it coordinates, and @qv-in-run names
  // the one it works in. Swapping them would take the third pane's coordinator away.
  EXPECT_EQ(opt(b, "@qv-in-run"), run2);
  EXPECT_EQ(record(run2)["workers"][0]["team"], run);
  EXPECT_TRUE(eventually([&] {
    return contains(typed("lead"), "it leads a team of 1 workers, which stay its own.") &&
           contains(typed("lead"), "Nothing to do now unless the user asked for it.");
  }));

  // 7. Releasing the third pane gives it back its earlier options.
  ASSERT_EQ(post("/api/orch/release", {{"pane", c}, {"tell", false}}).status, 200);
  // The run and role come from the @qv-prev- options, saved at the first adoption and untouched by
  // the move. They are used up here, so @qv-prev-run must read empty afterwards.
  EXPECT_EQ(opt(c, "@qv-run"), "r-0000c0de");
  EXPECT_EQ(opt(c, "@qv-role"), "coordinator");
  EXPECT_EQ(opt(c, "@qv-parent"), "");
  EXPECT_EQ(opt(c, "@qv-adopted"), "");
  EXPECT_EQ(opt(c, "@qv-prev-run"), "");
  // Releasing a pane with no parent changes nothing.
  auto plain = post("/api/orch/release", {{"pane", a}});
  ASSERT_EQ(plain.status, 200);
  // The lead coordinates the new run but works for nobody, so the call succeeds with nobody to
  // tell. Releasing twice is therefore no error.
  EXPECT_EQ(json::parse(plain.body)["told"], nullptr);
}

// The counterpart to releasing an adopted worker: one that was started keeps its name, task and
// owned paths, and stays in the record. Only the tie to its parent goes.
TEST_F(Orch, ReleasingAStartedWorkerKeepsWhatItWasStartedWith) {
  std::string a = agent("lead"), b = agent("helper");
  ASSERT_TRUE(agentIs(a, "idle") && agentIs(b, "idle")) << agents();
  // The helper as the worker verbs start one: tagged, recorded, not adopted.
  qv::orch::Run r;
  r.ID = "r-0000abcd";
  // The objective matters at the end: it is what lets the coordinator keep its role once its only
  // worker is released.
  r.Objective = "ship it";
  r.Coordinator = a;
  r.Created = 1;
  r.Workers.push_back(qv::orch::Worker{.ID = b, .Name = "builder"});
  {
    // Save runs in this test process, which must look in the share's home for the record to reach
    // the share. The block ends the change of environment right after saving.
    base::testing::ScopedEnv home("QUORVEL_HOME", share.home.path());
    ASSERT_TRUE(r.Save());
  }
  // Tags the panes to agree with the saved record. @qv-adopted is left out, which sets this worker
  // apart from the adopted one in the first test, where it is "1".
  for (auto [pane, name, value] :
       std::vector<std::array<std::string, 3>>{{a, "@qv-run", r.ID},
                                               {a, "@qv-role", "coordinator"},
                                               {b, "@qv-run", r.ID},
                                               {b, "@qv-role", "worker"},
                                               {b, "@qv-parent", a},
                                               {b, "@qv-name", "builder"},
                                               {b, "@qv-task", "Build the thing"},
                                               {b, "@qv-owns", "src/**"}})
    setOpt(pane, name, value);

  auto got = post("/api/orch/release", {{"pane", b}, {"tell", false}});
  ASSERT_EQ(got.status, 200) << got.body;
  EXPECT_EQ(json::parse(got.body)["name"], "builder");
  EXPECT_EQ(opt(b, "@qv-role"), "");
  EXPECT_EQ(opt(b, "@qv-parent"), "");
  // The same option is cleared when an adopted worker is released, since there the adoption had
  // set it. Here it came with the start and stays.
  EXPECT_EQ(opt(b, "@qv-name"), "builder");
  EXPECT_EQ(opt(b, "@qv-task"), "Build the thing");
  EXPECT_EQ(opt(b, "@qv-owns"), "src/**");
  // The entry stays in the record as well, where an adopted worker's entry is taken out.
  EXPECT_EQ(record(r.ID)["workers"].size(), 1u);
  // A run with an objective keeps its coordinator.
  EXPECT_EQ(opt(a, "@qv-role"), "coordinator");
  auto releases = eventsOf(r.ID, "release");
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0]["title"], "no longer a worker of coordinator");
  EXPECT_EQ(releases[0]["by"], "app");

  // A worker for a parent on another machine: only the worker is told.
  setOpt(b, "@qv-role", "worker");
  // A parent elsewhere is written as the machine's name, a slash and the pane id there. No pane of
  // this share has that id form, so "told" holds the worker alone.
  setOpt(b, "@qv-parent", "box/%3");
  auto remote = post("/api/orch/release", {{"pane", b}, {"by", "box"}});
  ASSERT_EQ(remote.status, 200) << remote.body;
  EXPECT_EQ(json::parse(remote.body)["told"], (json{{b, "ok"}}));
  EXPECT_TRUE(eventually(
      [&] { return contains(typed("helper"), "[qv] You are no longer a worker of pane box/%3"); }));
  EXPECT_EQ(opt(b, "@qv-parent"), "");
}

// A "tell" of null says nothing: both sides are told, as when it is left
// out; only false keeps them untold.
TEST_F(Orch, ANullTellTellsBothSidesAsAMissingOneDoes) {
  std::string a = agent("lead"), b = agent("helper");
  ASSERT_TRUE(agentIs(a, "idle") && agentIs(b, "idle")) << agents();
  auto adopted =
      post("/api/orch/adopt", {{"parent", a}, {"child", b}, {"tell", nullptr}, {"noBrief", true}});
  // The reply to "tell": null must match the one for a missing field. Had null been read as false,
  // "told" would be null here.
  ASSERT_EQ(adopted.status, 200) << adopted.body;
  EXPECT_EQ(json::parse(adopted.body)["told"], (json{{a, "ok"}, {b, "ok"}}));
  auto released = post("/api/orch/release", {{"pane", b}, {"tell", nullptr}, {"about", nullptr}});
  ASSERT_EQ(released.status, 200) << released.body;
  EXPECT_EQ(json::parse(released.body)["told"], (json{{a, "ok"}, {b, "ok"}}));

  // Adopts again, since the release above undid the first adoption and a pane without a parent
  // would answer a null "told" for another reason.
  ASSERT_EQ(post("/api/orch/adopt", {{"parent", a}, {"child", b}, {"tell", false}}).status, 200);
  auto quiet = post("/api/orch/release", {{"pane", b}, {"tell", false}});
  ASSERT_EQ(quiet.status, 200) << quiet.body;
  EXPECT_EQ(json::parse(quiet.body)["told"], nullptr);
}

// Another machine's share asks after a worker's parent here: whether the
// pane is there, its run and the run's coordinator; a path that names no
// pane, slashes and all, and a method the route does not take are refused.
TEST_F(Orch, AnotherMachineAsksAfterAPaneHere) {
  std::string a = agent("lead"), b = agent("helper");
  ASSERT_TRUE(agentIs(a, "idle") && agentIs(b, "idle")) << agents();
  auto adopted = post("/api/orch/adopt", {{"parent", a}, {"child", b}, {"noBrief", true}});
  ASSERT_EQ(adopted.status, 200) << adopted.body;
  const std::string run = json::parse(adopted.body)["run"];
  // A pane id starts with a percent sign, which must itself be escaped in a URL. Pane %7 drops its
  // first character and becomes %257, which decodes back to %7.
  auto escaped = [](const std::string& pane) { return "%25" + pane.substr(1); };
  // The body is compared whole, so a field too many fails as well. Without ?run= the coordinator
  // must be absent, and a pane that is gone is a normal 200 answer with "alive" false and no run.
  struct Case {
    std::string method, path;
    int status;
    json body;
  } cases[] = {
      {"GET",
       "/api/orch/parents/" + escaped(b) + "?run=" + run,
       200,
       {{"pane", b}, {"alive", true}, {"run", run}, {"coordinator", a}}},
      {"GET", "/api/orch/parents/" + escaped(b), 200, {{"pane", b}, {"alive", true}, {"run", run}}},
      // the coordinator asked after itself
      {"GET",
       "/api/orch/parents/" + escaped(a) + "?run=" + run,
       200,
       {{"pane", a}, {"alive", true}, {"run", run}, {"coordinator", a}}},
      {"GET", "/api/orch/parents/%25999999", 200, {{"pane", "%999999"}, {"alive", false}}},
      {"GET", "/api/orch/parents/", 400, {{"error", "bad pane"}}},
      {"GET", "/api/orch/parents/lead", 400, {{"error", "bad pane"}}},
      {"GET", "/api/orch/parents/" + escaped(b) + "/more", 400, {{"error", "bad pane"}}},
      {"POST", "/api/orch/parents/" + escaped(b), 405, {{"error", "method not allowed"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto got = call(c.method, c.path, c.method == "POST" ? "{}" : "");
    EXPECT_EQ(got.status, c.status) << got.body;
    // Parsing without exceptions turns a body that is not JSON into a discarded value, which
    // equals no expected body, so the case fails with its trace and the loop goes on.
    EXPECT_EQ(json::parse(got.body, nullptr, false), c.body) << got.body;
  }
}

TEST_F(Orch, RefusalsChangeNothing) {
  std::string a = agent("lead"), b = agent("helper"), c = agent("third");
  // Plain shells without an agent: they serve as the side that is refused for having none, and as
  // links in the made-up parent chains.
  std::string s1 = shell("s1"), s2 = shell("s2"), s3 = shell("s3"), s4 = shell("s4");
  ASSERT_TRUE(agentIs(a, "idle") && agentIs(b, "idle") && agentIs(c, "idle")) << agents();
  // No brief: the brief task would otherwise change the worker's options meanwhile.
  ASSERT_EQ(
      post("/api/orch/adopt", {{"parent", a}, {"child", b}, {"tell", false}, {"noBrief", true}})
          .status,
      200);

  struct Case {
    std::string name, method, path, body;
    // The chains: "team too deep" puts the third pane under s1 under s2, so the lead would land
    // three levels below s2. "Chain too long" makes s1 a team leader under s2, s3 and s4, a line
    // of six with the lead at its end. "Parents in a loop" has no top, so the walk up must stop by
    // itself.
    std::vector<std::array<std::string, 3>> setup;  // pane options that build the case
    int status;
    // An empty reason means the answer must carry none. An empty error means its text is not
    // compared in full, as for the too-deep cases.
    std::string reason, error;
  } cases[] = {
      {"bad pane",
       "POST",
       "/api/orch/adopt",
       json{{"parent", a}, {"child", "%x"}}.dump(),
       {},
       400,
       "bad-pane",
       "bad pane id"},
      {"same pane",
       "POST",
       "/api/orch/adopt",
       json{{"parent", a}, {"child", a}}.dump(),
       {},
       400,
       "same",
       "an agent cannot be its own worker"},
      {"gone",
       "POST",
       "/api/orch/adopt",
       json{{"parent", a}, {"child", "%999"}}.dump(),
       {},
       404,
       "gone",
       "that pane is gone"},
      {"release gone",
       "POST",
       "/api/orch/release",
       json{{"pane", "%999"}}.dump(),
       {},
       404,
       "gone",
       "that pane is gone"},
      {"parent without agent",
       "POST",
       "/api/orch/adopt",
       json{{"parent", s1}, {"child", c}}.dump(),
       {},
       409,
       "parent-not-agent",
       s1 + " runs no coding agent qv knows: only an agent can direct workers"},
      {"child without agent",
       "POST",
       "/api/orch/adopt",
       json{{"parent", a}, {"child", s1}}.dump(),
       {},
       409,
       "child-not-agent",
       s1 + " runs no coding agent qv knows"},
      {"loop",
       "POST",
       "/api/orch/adopt",
       json{{"parent", b}, {"child", a}}.dump(),
       {},
       409,
       "loop",
       b + " already works under " + a + ": that would go round"},
      {"team too deep",
       "POST",
       "/api/orch/adopt",
       json{{"parent", c}, {"child", a}}.dump(),
       {{c, "@qv-parent", s1}, {s1, "@qv-parent", s2}},
       409,
       "too-deep",
       ""},
      {"chain too long",
       "POST",
       "/api/orch/adopt",
       json{{"parent", c}, {"child", a}}.dump(),
       {{c, "@qv-parent", s1},
        {s1, "@qv-in-run", "r-00000001"},
        {s1, "@qv-parent", s2},
        {s2, "@qv-parent", s3},
        {s3, "@qv-parent", s4}},
       409,
       "too-deep",
       ""},
      {"parents in a loop",
       "POST",
       "/api/orch/adopt",
       json{{"parent", c}, {"child", a}}.dump(),
       {{c, "@qv-parent", s1}, {s1, "@qv-parent", c}},
       409,
       "too-deep",
       ""},
      {"wrong method", "GET", "/api/orch/adopt", "", {}, 405, "", "method not allowed"},
      {"wrong method on about", "PUT", "/api/orch/about", "{}", {}, 405, "", "method not allowed"},
      {"wrong method on a name", "GET", "/api/orch/name", "", {}, 405, "", "method not allowed"},
      {"about not json", "POST", "/api/orch/about", "pane=%1", {}, 400, "", "bad body"},
      {"a name of another type",
       "POST",
       "/api/orch/name",
       json{{"pane", c}, {"name", 7}}.dump(),
       {},
       400,
       "",
       "bad body"},
      {"not json", "POST", "/api/orch/adopt", "parent=%1", {}, 400, "", "bad body"},
      {"wrong type", "POST", "/api/orch/release", R"({"pane": 3})", {}, 400, "", "bad body"},
      {"oversized body",
       "POST",
       "/api/orch/adopt",
       json{{"parent", a}, {"child", c}, {"about", std::string(5000, 'x')}}.dump(),
       {},
       400,
       "",
       "bad body"},
      {"about on no worker",
       "POST",
       "/api/orch/about",
       json{{"pane", c}, {"about", "x"}}.dump(),
       {},
       409,
       "not-worker",
       c + " is no one's worker"},
      {"about on a bad pane",
       "POST",
       "/api/orch/about",
       json{{"pane", "box"}}.dump(),
       {},
       400,
       "bad-pane",
       "bad pane id"},
  };
  for (const auto& k : cases) {
    // The case's own options are set before the snapshots, so they do not count as a change made
    // by the call.
    for (const auto& [pane, name, value] : k.setup) setOpt(pane, name, value);
    std::string panesBefore = allOptions(), filesBefore = orchFiles();
    auto got = call(k.method, k.path, k.body);
    EXPECT_EQ(got.status, k.status) << k.name << ": " << got.body;
    json body = json::parse(got.body, nullptr, false);
    // A missing field reads as an empty string, so requests refused before any pane is looked at
    // match rows with an empty reason.
    EXPECT_EQ(body.value("reason", ""), k.reason) << k.name << ": " << got.body;
    if (!k.error.empty()) {
      EXPECT_EQ(body.value("error", ""), k.error) << k.name;
    }
    if (k.reason == "too-deep") {
      EXPECT_TRUE(body.value("error", "")
                      .starts_with("too deep: within a team workers go at most "
                                   "2 levels below its coordinator"))
          << got.body;
    }
    EXPECT_EQ(allOptions(), panesBefore) << k.name;
    EXPECT_EQ(orchFiles(), filesBefore) << k.name;
    // Unsets what the case built. A parent left on the third pane would make it someone's worker,
    // and the later "about on no worker" case would no longer be refused.
    for (const auto& [pane, name, value] : k.setup)
      share.tmux({"set-option", "-pu", "-t", pane, name});
  }
  // A path the service does not know is left to the router.
  EXPECT_EQ(call("POST", "/api/orch/adopt/", "{}").status, 404);
  EXPECT_EQ(call("GET", "/api/orch/nothing").status, 404);
}

TEST_F(Orch, BriefsAndMessagesWaitForTheTurnEnd) {
  std::string a = agent("lead"), b = agent("helper"), c = agent("third");
  ASSERT_TRUE(agentIs(a, "idle") && agentIs(b, "idle") && agentIs(c, "idle")) << agents();
  type(b, "prompt");
  ASSERT_TRUE(agentIs(b, "working")) << agents();

  auto got = post("/api/orch/adopt", {{"parent", a}, {"child", b}});
  ASSERT_EQ(got.status, 200) << got.body;
  json res = json::parse(got.body);
  EXPECT_EQ(res["told"][b], "at turn end");
  EXPECT_EQ(res["told"][a], "ok");
  // The text waits in a pane option and not in the agent's input, so the running turn is not
  // disturbed.
  EXPECT_TRUE(opt(b, "@qv-tell-later").starts_with("[qv] You are now a worker"));
  EXPECT_TRUE(typed("helper").empty());

  // The turn ends: the waiting message and the request for a brief go in
  // together, once.
  type(b, "stop");
  ASSERT_TRUE(eventually([&] { return !typed("helper").empty(); }, 30s)) << share.log();
  auto lines = typed("helper");
  // Two texts, one message: typed apart, the second would arrive while the agent is already
  // answering the first.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[qv] You are now a worker of the agent in pane " + a));
  // Spans the seam between the two: the end of the adoption message, a single space, then the
  // start of the request for a brief.
  EXPECT_NE(lines[0].find("The guide: qv skills get worker. [qv] Not a new task. Before you go "
                          "on, leave what you have done so far"),
            std::string::npos)
      << lines[0];
  EXPECT_TRUE(lines[0].ends_with("Then carry on with what you were doing.")) << lines[0];
  // The typing waits for the agent to take the text before the pass goes on.
  EXPECT_TRUE(eventually(
      [&] { return opt(b, "@qv-tell-later").empty() && !opt(b, "@qv-brief-sent").empty(); }));

  // A later pass types the next pane's request, and still nothing more here.
  ASSERT_EQ(post("/api/orch/adopt", {{"parent", a}, {"child", c}, {"tell", false}}).status, 200);
  ASSERT_TRUE(eventually([&] { return contains(typed("third"), "[qv] Not a new task."); }, 30s));
  EXPECT_EQ(typed("helper").size(), 1u);
  EXPECT_EQ(typed("third").size(), 1u);

  // Roles: set, changed and cleared, one event each; the same line again writes none.
  std::string run = res["run"];
  // Roles are trimmed and their line breaks turned into spaces: "  first\\nrole " becomes "first
  // role". The second row sends that cleaned text again and changes nothing, so four calls write
  // three events.
  for (auto [about, want] :
       std::vector<std::pair<std::string, std::string>>{{"  first\nrole ", "first role"},
                                                        {"first role", "first role"},
                                                        {"second", "second"},
                                                        {"", ""}}) {
    auto set = post("/api/orch/about", {{"pane", b}, {"about", about}, {"by", c}});
    ASSERT_EQ(set.status, 200) << set.body;
    EXPECT_EQ(json::parse(set.body), (json{{"ok", true}, {"pane", b}, {"about", want}}));
    EXPECT_EQ(opt(b, "@qv-about"), want);
    // The default covers a cleared role, which may be missing from the entry altogether.
    EXPECT_EQ(record(run)["workers"][0].value("about", ""), want);
  }
  auto abouts = eventsOf(run, "about");
  ASSERT_EQ(abouts.size(), 3u);
  EXPECT_EQ(abouts[0]["title"], "role: first role");
  EXPECT_EQ(abouts[1]["was"], "first role");
  EXPECT_EQ(abouts[2]["title"], "role cleared");
  // "by" was a pane this time, so the event names it by id and by name.
  EXPECT_EQ(abouts[2]["from"], c);
  EXPECT_EQ(abouts[2]["fromName"], "third");
}

// Three child processes add tasks to the run record while the share rewrites its workers. Every
// writer reads, changes and saves the same record, so without a common lock some additions would
// vanish.
TEST_F(Orch, UpdatesFromOtherProcessesAndTheShareLoseNothing) {
  std::string a = agent("lead"), b = agent("helper"), c = agent("third");
  ASSERT_TRUE(agentIs(a, "idle") && agentIs(b, "idle") && agentIs(c, "idle")) << agents();
  auto first = post("/api/orch/adopt", {{"parent", a}, {"child", b}, {"tell", false}});
  ASSERT_EQ(first.status, 200);
  std::string run = json::parse(first.body)["run"];

  constexpr int kProcs = 3, kEach = 40;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("QUORVEL_HOME", share.home.path().c_str(), 1);
      for (int i = 0; i < kEach; ++i) {
        // The change is made inside the callback, on the record Update hands over. Working on a
        // copy loaded earlier would bring back old workers and drop other processes' tasks.
        auto st = qv::orch::Update(run, [&](qv::orch::Run& r) -> base::Status {
          r.Tasks.push_back(qv::orch::Task{"t" + std::to_string(p) + "-" + std::to_string(i)});
          return {};
        });
        // Leaves with _exit because the child holds a copy of the fixture and of gtest: a normal
        // exit or a return would run their cleanup against the share the parent still uses.
        if (!st) ::_exit(1);
      }
      ::_exit(0);
    }
    // Reached by the parent alone, since the child's branch ends in _exit.
    kids.push_back(pid);
  }
  // Meanwhile the share moves the third pane in and out of the run.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(post("/api/orch/adopt", {{"parent", a}, {"child", c}, {"tell", false}}).status, 200);
    EXPECT_EQ(post("/api/orch/release", {{"pane", c}, {"tell", false}}).status, 200);
  }
  // One adoption without a release, so the third pane must be in the final record whatever the
  // order of the writes before it.
  EXPECT_EQ(post("/api/orch/adopt", {{"parent", a}, {"child", c}, {"tell", false}}).status, 200);
  // Waits for every child before reading the record; otherwise the count could be taken while
  // tasks are still being added. Status 0 means all 40 updates of that child succeeded.
  for (pid_t k : kids) {
    int status = 0;
    ::waitpid(k, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  json rec = record(run);
  // 3 processes times 40 tasks makes 120. One lost write would leave fewer.
  EXPECT_EQ(rec["tasks"].size(), size_t(kProcs * kEach));
  ASSERT_EQ(rec["workers"].size(), 2u) << rec;
  EXPECT_EQ(rec["workers"][1]["id"], c);
}

TEST(OrchVersion, OnlyOnTmux) {
  struct Case {
    std::string mux;
    bool orch;
    std::string off;  // what the log and the version answer say, where they say it
    // No row sets this, so the version answer must give no reason even for none and zellij; for
    // those the reason is looked for in the log alone.
    bool noWorkers = false;
  } cases[] = {
      {"tmux", true, ""},
      {"none", false, "none keeps no pane options"},
      {"zellij", false, "zellij keeps no pane options"},
      {"psmux", true, ""},  // the stand-in keeps pane options: the probe passes
  };
  // These stand or fall together: each must be present where orchestration is on and absent where
  // it is off, so a caller can go by any one of them.
  const char* keys[] = {"adopt",      "worktrees",  "remoteWorkers", "parents",
                        "adoptBrief", "orchEvents", "rename",        "acceptRemote"};
  for (const auto& k : cases) {
    base::testing::TempDir state;
    std::filesystem::create_directories(state.path() + "/sessions/main");
    ASSERT_TRUE(base::write_file(state.path() + "/sessions/main/tabs", "0\tTab #1\n", 0644));
    ASSERT_TRUE(base::write_file(state.path() + "/sessions/main/current", "0\n", 0644));
    // Port 0 lets the system choose a free port, so shares started one after another do not
    // collide. The port found is checked before the first call.
    qv::testing::ShareProcess share{
        {"--port", "0", "--mux", k.mux, "--session", "main"},
        {std::string("QUORVEL_TOKEN=") + qv::testing::kOrchToken,
         "QUORVEL_ZELLIJ_BIN=" + base::testing::source_dir() + "/tests/fakes/zellij",
         "QV_FAKE_ZELLIJ_STATE=" + state.path(), "QV_FAKE_ZELLIJ_LOG=" + (state / "log"),
         "QUORVEL_PSMUX_BIN=" + base::testing::source_dir() + "/tests/fakes/psmux"}};
    ASSERT_GT(share.port, 0) << k.mux << share.log();
    auto call = [&](const std::string& method, const std::string& path, const std::string& body) {
      return qv::testing::callShare(share.port, method, path, body,
                                    {{"x-quorvel-token", qv::testing::kOrchToken}}, 10s);
    };
    json version = qv::testing::jsonOf(call("GET", "/api/version", ""));
    for (const char* key : keys) EXPECT_EQ(version.contains(key), k.orch) << k.mux << " " << key;
    EXPECT_EQ(version.value("noWorkers", ""), k.noWorkers ? k.off : "") << k.mux;
    for (const char* path : {"/api/orch/adopt", "/api/orch/release", "/api/orch/about"}) {
      auto got = call("POST", path, "{}");
      // An empty object is a bad adoption, so the exact status does not matter here: anything but
      // 404 proves that the route exists.
      if (k.orch)
        EXPECT_NE(got.status, 404) << k.mux << " " << path;
      else
        EXPECT_EQ(got.status, 404) << k.mux << " " << path << " " << got.body;
    }
    if (!k.orch) {
      EXPECT_NE(share.log().find("orchestration: off: " + k.off), std::string::npos) << share.log();
    }
  }
}

// A psmux that keeps no pane options leaves orchestration off, and says why.
TEST(OrchVersion, APsmuxWithoutPaneOptionsHasNoWorkers) {
  base::testing::TempDir bin;
  const std::string tmux = bin / "tmux-without-pane-options";
  // Wraps tmux: any call with the words "set-option -p" fails with an error, and the rest goes to
  // the real one. The spaces around $* let the pattern match whole words even at either end, and
  // mode 0755 makes the script runnable.
  ASSERT_TRUE(
      base::write_file(tmux,
                       "#!/bin/sh\n"
                       "case \" $* \" in *\" set-option -p \"*) echo 'unknown flag -p' >&2; "
                       "exit 1;; esac\n"
                       "exec tmux \"$@\"\n",
                       0755));
  qv::testing::ShareProcess share{
      {"--port", "0", "--mux", "psmux", "--session", "main"},
      {std::string("QUORVEL_TOKEN=") + qv::testing::kOrchToken,
       "QUORVEL_PSMUX_BIN=" + base::testing::source_dir() + "/tests/fakes/psmux",
       "QV_FAKE_PSMUX_TMUX=" + tmux}};
  ASSERT_GT(share.port, 0) << share.log();
  // Joins the failed probe command and the wrapper's own error text, so the reason shows what was
  // tried. Changing the message in the script above means changing it here too.
  const std::string why =
      "psmux a version that does not say does not keep pane options (set-option -p @qv-probe: "
      "unknown flag -p)";
  json version = qv::testing::jsonOf(qv::testing::callShare(
      share.port, "GET", "/api/version", "", {{"x-quorvel-token", qv::testing::kOrchToken}}, 10s));
  EXPECT_EQ(version.value("noWorkers", ""), why) << version;
  // The reason replaces the feature keys: a caller sees that there are no workers and why, in one
  // answer.
  EXPECT_FALSE(version.contains("adopt")) << version;
  EXPECT_NE(share.log().find("orchestration: off: " + why), std::string::npos) << share.log();
}

}  // namespace
