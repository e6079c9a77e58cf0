// Rebinding against a real tmux server on a private socket: the server is
// killed, the members' panes come back with their keys in new panes, and
// the run is bound to them again.
#include "qv/orch/rebind.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/run.h"
#include "base/runes.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"

namespace qv::orch {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;

constexpr const char* kRun = "r-00eb1d00";

class Rebind : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv home{"QUORVEL_HOME", tmp / "qv"};

  ~Rebind() override { (void)tmuxRun({"kill-server"}); }

  base::Result<std::string> tmuxRun(const std::vector<std::string>& words) {
    std::vector<std::string> argv{"tmux", "-L", "rebind"};
    argv.insert(argv.end(), words.begin(), words.end());
    auto r = base::run({.argv = argv,
                        .timeout = std::chrono::seconds(10),
                        .env_set = {"TMUX_TMPDIR=" + tmp.path()},
                        .env_unset = {"TMUX", "TMUX_PANE"}});
    if (!r) return base::fail(r.error());
    if (!r->ok()) return base::fail("tmux: " + r->err);
    return r->out;
  }
  Runner runner() {
    return [this](const base::Context&, const std::vector<std::string>& w) { return tmuxRun(w); };
  }
  std::string trimmed(base::Result<std::string> r) {
    return r ? std::string(base::runes::trim(*r)) : "";
  }
  std::string pane(const std::string& window, const std::string& key) {
    std::string id = trimmed(tmuxRun(
        {"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "=work:", "-n", window, "sleep 600"}));
    if (!key.empty()) (void)tmuxRun({"set-option", "-p", "-t", id, "@qv-key", key});
    return id;
  }
  std::string opt(const std::string& p, const std::string& name) {
    return trimmed(tmuxRun({"show-options", "-pqv", "-t", p, name}));
  }
  std::string server() {
    std::string s = trimmed(tmuxRun({"display-message", "-p", "#{pid}\t#{start_time}"}));
    size_t tab = s.find('\t');
    return ServerID(std::stoll(s.substr(0, tab)), std::stoll(s.substr(tab + 1)));
  }
};

TEST_F(Rebind, MembersComeBackWithTheirKeys) {
  ASSERT_TRUE(tmuxRun({"new-session", "-d", "-s", "work", "-n", "first", "sleep 600"}));
  // Ids well above what the new server will hand out.
  for (int i = 0; i < 6; ++i) pane("pad" + std::to_string(i), "");
  std::string oldServer = server();
  orch::Run r{.ID = kRun, .Objective = "o", .Coordinator = "%90", .Session = "work", .Created = 1};
  r.CoordinatorKey = "k-00000000c00d";
  r.CoordinatorLive = true;
  r.CoordinatorPlace = "work:coord";
  r.Server = oldServer;
  r.Workers = {Worker{.ID = "%91",
                      .Name = "api",
                      .Agent = "claude",
                      .Started = 5,
                      .Key = "k-0000000000a1",
                      .Live = true,
                      .Place = "work:api",
                      .Seen = oldServer},
               Worker{.ID = "%92",
                      .Name = "gone",
                      .Agent = "claude",
                      .Started = 6,
                      .Key = "k-0000000000a2",
                      .Live = true,
                      .Place = "work:gone",
                      .Seen = oldServer},
               Worker{.ID = "%93",
                      .Name = "other",
                      .Agent = "claude",
                      .Started = 7,
                      .Key = "k-0000000000a3",
                      .Live = true,
                      .Place = "work:other",
                      .Seen = oldServer}};
  r.Workers[0].Done = true;
  r.Workers[0].Summary = "did it";
  r.Workers[0].About = "the api";
  r.Workers[0].Task = tmp / "api.md";
  r.Workers[0].Worktree = Worktree{.Branch = "qv/r-00eb1d00/api"};
  ASSERT_TRUE(base::write_file(r.Workers[0].Task, "# Build the api\n\nall of it\n", 0600));
  // A task the api worker took, in a record written before tasks kept
  // their workers' keys, and one that waits for it.
  r.Tasks = {Task{.Name = "build-api", .Worker = "%91"},
             Task{.Name = "use-api", .Deps = {"build-api"}}};
  ASSERT_TRUE(r.Save());

  // The server goes; a new one opens the members' panes with their keys.
  ASSERT_TRUE(tmuxRun({"kill-server"}));
  // The old server may still be on its way out.
  ASSERT_TRUE(base::testing::eventually([&] {
    return tmuxRun({"new-session", "-d", "-s", "work", "-n", "first", "sleep 600"}).has_value();
  }));
  std::string coord = pane("coord", "k-00000000c00d");
  std::string api = pane("api2", "k-0000000000a1");
  std::string other = pane("other", "k-0000000000a3");
  (void)tmuxRun({"set-option", "-p", "-t", other, "@qv-run", "r-0000dead"});
  std::string now = server();
  ASSERT_NE(now, oldServer);

  ASSERT_TRUE(RebindRun(base::Context{}, runner(), now, kRun));
  auto got = Load(kRun);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Coordinator, coord);
  EXPECT_TRUE(got->CoordinatorLive);
  EXPECT_EQ(got->Server, now);
  const Worker& w = got->Workers[0];
  EXPECT_EQ(w.ID, api);
  EXPECT_EQ(w.Place, "work:api2");
  EXPECT_EQ(w.Seen, now);
  EXPECT_TRUE(w.Live);
  // Not found, last seen under another server: still expected.
  EXPECT_EQ(got->Workers[1].ID, "%92");
  EXPECT_TRUE(got->Workers[1].Live);
  // Its pane belongs to another run now.
  EXPECT_FALSE(got->Workers[2].Live);
  EXPECT_EQ(got->Workers[2].ID, "%93");
  // The task follows its worker to its pane of now, by key from here on.
  ASSERT_EQ(got->Tasks.size(), 2u);
  EXPECT_EQ(got->Tasks[0].Worker, api);
  EXPECT_EQ(got->Tasks[0].WorkerKey, "k-0000000000a1");
  EXPECT_EQ(got->TaskState(got->Tasks[0]), "done");
  EXPECT_EQ(got->TaskState(got->Tasks[1]), "ready");

  struct Want {
    std::string pane, option, value;
  } wants[] = {
      {coord, "@qv-run", kRun},
      {coord, "@qv-role", "coordinator"},
      {api, "@qv-run", kRun},
      {api, "@qv-role", "worker"},
      {api, "@qv-name", "api"},
      {api, "@qv-parent", coord},
      {api, "@qv-done", "1"},
      {api, "@qv-summary", "did it"},
      {api, "@qv-about", "the api"},
      {api, "@qv-task", "Build the api"},
      {api, "@qv-worktree", "qv/r-00eb1d00/api"},
      {other, "@qv-run", "r-0000dead"},
      {other, "@qv-name", ""},
  };
  for (const auto& c : wants) EXPECT_EQ(opt(c.pane, c.option), c.value) << c.pane << c.option;

  // A second pass on the same server changes nothing; the worker not found
  // under this server is gone now only once it was seen here.
  std::string before = base::read_file(RunDir(kRun) + "/run.json").value_or("");
  ASSERT_TRUE(RebindRun(base::Context{}, runner(), now, kRun));
  EXPECT_EQ(base::read_file(RunDir(kRun) + "/run.json").value_or(""), before);
}

// After a restart every run still taken to be live is bound, newest first:
// the newer run of a coordinator that started two gets its pane, and the
// older one finds it taken; the workers of both get their options back.
TEST_F(Rebind, AllLiveRunsNewestFirst) {
  ASSERT_TRUE(tmuxRun({"new-session", "-d", "-s", "work", "-n", "first", "sleep 600"}));
  for (int i = 0; i < 4; ++i) pane("pad" + std::to_string(i), "");
  const std::string was = CurrentServer(base::Context{}, runner());
  ASSERT_EQ(was, server());
  auto runOf = [&](const char* id, int64_t created, const char* worker, const char* key) {
    orch::Run r{
        .ID = id, .Objective = "o", .Coordinator = "%40", .Session = "work", .Created = created};
    r.CoordinatorKey = "k-00000000c00d";
    r.CoordinatorLive = true;
    r.Server = was;
    r.Workers = {Worker{.ID = "%41",
                        .Name = worker,
                        .Agent = "claude",
                        .Started = created,
                        .Key = key,
                        .Live = true,
                        .Seen = was}};
    return r;
  };
  ASSERT_TRUE(runOf("r-0000000a", 1, "old", "k-0000000000b1").Save());
  ASSERT_TRUE(runOf("r-0000000b", 2, "new", "k-0000000000b2").Save());
  orch::Run ended = runOf("r-0000000c", 3, "ended", "k-0000000000b3");
  ended.CoordinatorLive = false;
  ended.Workers[0].Live = false;
  ASSERT_TRUE(ended.Save());

  ASSERT_TRUE(tmuxRun({"kill-server"}));
  ASSERT_TRUE(base::testing::eventually([&] {
    return tmuxRun({"new-session", "-d", "-s", "work", "-n", "first", "sleep 600"}).has_value();
  }));
  std::string coord = pane("coord", "k-00000000c00d");
  std::string fresh = pane("new", "k-0000000000b2");
  std::string stale = pane("old", "k-0000000000b1");
  std::string third = pane("ended", "k-0000000000b3");

  auto rebound = RebindAll(base::Context{}, runner());
  EXPECT_EQ(rebound, (std::vector<std::string>{"r-0000000b", "r-0000000a"}));
  EXPECT_EQ(opt(coord, "@qv-run"), "r-0000000b");
  EXPECT_EQ(opt(fresh, "@qv-run"), "r-0000000b");
  EXPECT_EQ(opt(fresh, "@qv-parent"), coord);
  auto b = Load("r-0000000b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Coordinator, coord);
  EXPECT_EQ(b->Workers[0].ID, fresh);
  EXPECT_EQ(b->Server, server());
  // The older run: its coordinator leads the newer one now; its worker is
  // still its own, under no parent of this run.
  auto a = Load("r-0000000a");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->CoordinatorLive);
  EXPECT_EQ(a->Workers[0].ID, stale);
  EXPECT_EQ(opt(stale, "@qv-run"), "r-0000000a");
  EXPECT_EQ(opt(stale, "@qv-parent"), "");
  // A run with nobody live is left alone.
  EXPECT_EQ(opt(third, "@qv-run"), "");
  EXPECT_EQ(Load("r-0000000c")->Workers[0].ID, "%41");
}

TEST(RebindListing, ParseLive) {
  auto live = parseLive(
      "%1\tk-1\tr-1\tworker\t%0\t\tmain\tapi\n"
      "%1\tk-x\t\t\t\t\tother\tdup\n"
      "%2\t\t\t\t\n"
      "bad\tk\t\t\t\t\n"
      "%3\tk\n");
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live["%1"].Key, "k-1");
  EXPECT_EQ(live["%1"].Place, "main:api");
  EXPECT_EQ(live["%2"].Place, "");
}

}  // namespace
}  // namespace qv::orch
