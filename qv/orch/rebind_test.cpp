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

  struct Want {
    std::string pane, option, value;
  } wants[] = {
      {coord, "@qv-run", kRun},      {coord, "@qv-role", "coordinator"},
      {api, "@qv-run", kRun},        {api, "@qv-role", "worker"},
      {api, "@qv-name", "api"},      {api, "@qv-parent", coord},
      {api, "@qv-done", "1"},        {api, "@qv-summary", "did it"},
      {api, "@qv-about", "the api"}, {other, "@qv-run", "r-0000dead"},
      {other, "@qv-name", ""},
  };
  for (const auto& c : wants) EXPECT_EQ(opt(c.pane, c.option), c.value) << c.pane << c.option;

  // A second pass on the same server changes nothing; the worker not found
  // under this server is gone now only once it was seen here.
  std::string before = base::read_file(RunDir(kRun) + "/run.json").value_or("");
  ASSERT_TRUE(RebindRun(base::Context{}, runner(), now, kRun));
  EXPECT_EQ(base::read_file(RunDir(kRun) + "/run.json").value_or(""), before);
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
