#include "qv/agent/psmux_orch.h"

#include <gtest/gtest.h>

#include "base/testing/testing.h"
#include "qv/mux/exec.h"
#include "qv/mux/test_server.h"
#include "qv/watch/psmux.h"

namespace qv::agent {
namespace {

using Args = std::vector<std::string>;

// A psmux server as psmux numbers panes: per session from %1, so a bare id
// may name a pane in several sessions (tmux cannot be made to do this).
struct FakePsmux {
  std::vector<std::pair<std::string, std::string>> panes;  // session, pane id
  bool keepsOptions = true;
  bool dead = false;
  std::map<std::string, std::string> options;  // target -> @qv-probe
  std::vector<Args> ran;

  base::Result<std::string> operator()(const base::Context&, const Args& a) {
    ran.push_back(a);
    if (dead) return base::fail("psmux is not running");
    if (a.empty()) return std::string();
    if (a[0] == "-V") return std::string("psmux 3.2.1\n");
    if (a[0] == "list-panes") {
      std::string out;
      const bool all = a[1] == "-a";
      const std::string format = a.back();
      for (const auto& [s, p] : panes) {
        if (!all && s != a[3]) continue;
        std::string line = format;
        for (auto [key, value] : {std::pair<std::string, std::string>{"#{pane_id}", p},
                                  {"#{session_name}", s},
                                  {"#{pane_title}", "title of " + s + ":" + p}})
          for (size_t at; (at = line.find(key)) != std::string::npos;)
            line.replace(at, key.size(), value);
        out += line + "\n";
      }
      return out;
    }
    if (a[0] == "set-option") {
      if (!keepsOptions) return base::fail("unknown flag -p");
      if (a[1] == "-pu")
        options.erase(a[3]);
      else
        options[a[3]] = a[5];
      return std::string();
    }
    if (a[0] == "show-options") return options.count(a[3]) ? options[a[3]] + "\n" : "";
    return std::string("ran\n");
  }
};

struct Env {
  FakePsmux psmux;
  PsmuxOrch adapter{[this](const base::Context& c, const Args& a) { return psmux(c, a); }};
};

TEST(PsmuxOrch, QualifyWithItsTwoErrors) {
  Env e;
  e.psmux.panes = {{"a", "%1"}, {"a", "%3"}, {"b", "%3"}, {"b", "%4"}};
  EXPECT_EQ(e.adapter.qualify(base::Background(), "%1").value(), "a:%1");
  auto two = e.adapter.qualify(base::Background(), "%3");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().text(),
            "pane %3 is in more than one psmux session (a, b): qv cannot tell which is meant");
  auto none = e.adapter.qualify(base::Background(), "%9");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "can't find pane: %9");
}

TEST(PsmuxOrch, CommandsByTheirFirstWord) {
  Env e;
  e.psmux.panes = {{"a", "%1"}, {"a", "%3"}, {"b", "%3"}, {"b", "%4"}};
  auto ctx = base::Background();
  struct Case {
    Args args;
    std::optional<Args> runs;  // the command psmux runs last; none: nothing runs
    std::string error;
  } cases[] = {
      {{"send-keys", "-t", "%1", "x"}, Args{"send-keys", "-t", "a:%1", "x"}, ""},
      {{"send-keys", "-t", "%3", "x"}, std::nullopt, "more than one psmux session (a, b)"},
      {{"send-keys", "-t", "%9", "x"}, std::nullopt, "can't find pane: %9"},
      {{"send-keys", "-t", "a:%3", "x"}, Args{"send-keys", "-t", "a:%3", "x"}, ""},
      {{"send-keys", "-t", "a", "x"}, Args{"send-keys", "-t", "a", "x"}, ""},
      {{"new-window", "-t", "a"}, std::nullopt, "qv does not start workers on psmux yet"},
      {{"new-session", "-d"}, std::nullopt, "qv does not start workers on psmux yet"},
      {{"has-session", "-t", "a"}, std::nullopt, "qv does not start workers on psmux yet"},
  };
  for (const auto& c : cases) {
    e.psmux.ran.clear();
    auto got = e.adapter.Tmux(ctx, c.args);
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    if (c.error.empty()) {
      EXPECT_TRUE(got) << name;
    } else {
      ASSERT_FALSE(got) << name;
      EXPECT_NE(got.error().text().find(c.error), std::string::npos) << got.error().text();
    }
    if (c.runs) {
      ASSERT_FALSE(e.psmux.ran.empty()) << name;
      EXPECT_EQ(e.psmux.ran.back(), *c.runs) << name;
    } else {
      for (const auto& r : e.psmux.ran) EXPECT_EQ(r[0], "list-panes") << name;
    }
  }
}

TEST(PsmuxOrch, ListPanesHidesAmbiguousIds) {
  Env e;
  e.psmux.panes = {{"a", "%1"}, {"a", "%3"}, {"b", "%3"}, {"b", "%4"}};
  auto got =
      e.adapter.Tmux(base::Background(), {"list-panes", "-a", "-F", "#{pane_id}\t#{session_name}"});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "%1\ta\n%4\tb");
}

TEST(PsmuxOrch, DisplayMessageStandsInAcrossSessions) {
  Env e;
  e.psmux.panes = {{"a", "%1"}, {"b", "%2"}};
  auto ctx = base::Background();
  EXPECT_EQ(e.adapter.Tmux(ctx, {"display-message", "-p", "-t", "%2", "#{pane_title}"}).value(),
            "title of b:%2");
  EXPECT_EQ(e.psmux.ran.back(),
            (Args{"list-panes", "-s", "-t", "b", "-F", "#{pane_id}\t#{pane_title}"}));
  EXPECT_EQ(e.adapter.display(ctx, {"-p", "-t", "a:%1", "#{pane_title}"}).value(), "title of a:%1");
  e.adapter.display(ctx, {"-p", "-t", "a", "#{session_name}"});
  EXPECT_EQ(e.psmux.ran.back(), (Args{"display-message", "-p", "-t", "a", "#{session_name}"}));
  auto gone = e.adapter.display(ctx, {"-p", "-t", "a:%7", "x"});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "can't find pane: %7");
}

// The launch code's runner: display-message through the stand-in, whatever
// else as it comes (the launch names its pane with the session already).
TEST(PsmuxOrch, LaunchRunnerStandsInForDisplayMessageOnly) {
  Env e;
  e.psmux.panes = {{"a", "%1"}, {"b", "%1"}, {"b", "%2"}};
  PsmuxTmux runner(std::shared_ptr<PsmuxOrch>(std::shared_ptr<void>(), &e.adapter));
  auto ctx = base::Background();
  struct Case {
    Args args;
    std::string answer;
    Args runs;  // the command psmux runs last
  } cases[] = {
      {{"display-message", "-p", "-t", "b:%1", "#{pane_title}"},
       "title of b:%1",
       {"list-panes", "-s", "-t", "b", "-F", "#{pane_id}\t#{pane_title}"}},
      {{"send-keys", "-t", "b:%1", "-l", "--", "-N9"},
       "ran\n",
       {"send-keys", "-t", "b:%1", "-l", "--", "-N9"}},
      {{"send-keys", "-t", "%2", "Enter"}, "ran\n", {"send-keys", "-t", "%2", "Enter"}},
      {{"new-window", "-t", "a"}, "ran\n", {"new-window", "-t", "a"}},
  };
  for (const auto& c : cases) {
    auto got = runner.Run(ctx, c.args);
    ASSERT_TRUE(got) << c.args[0] << ": " << got.error().text();
    EXPECT_EQ(*got, c.answer) << c.args[0];
    EXPECT_EQ(e.psmux.ran.back(), c.runs) << c.args[0];
  }
}

TEST(PsmuxOrch, BareAndWatched) {
  Env e;
  e.psmux.panes = {{"a", "%3"}, {"a", "%5"}, {"b", "%5"}};
  ASSERT_TRUE(e.adapter.sessions(base::Background()));
  for (const auto& [target, want] : std::vector<std::pair<std::string, std::string>>{
           {"a:%3", "%3"}, {"b:%3", ""}, {"a:%5", ""}, {"c:%8", "%8"}, {"x", "x"}})
    EXPECT_EQ(e.adapter.bare(target), want) << target;

  const std::vector<std::string> keys = {"a:%3", "a:%5", "b:%5"};
  for (const auto& [pane, want] : std::vector<std::pair<std::string, std::string>>{
           {"%3", "a:%3"}, {"%5", ""}, {"%9", ""}, {"a:%5", "a:%5"}})
    EXPECT_EQ(watched(keys, pane), want) << pane;
  EXPECT_EQ(watchedOf([&] { return keys; }, "%5"), "%5");
  EXPECT_EQ(watchedOf([&] { return keys; }, "%3"), "a:%3");

  auto agents = e.adapter.agents([] {
    return std::map<std::string, std::string>{{"a:%3", "claude"}, {"a:%5", "codex"}};
  });
  EXPECT_EQ(agents, (std::map<std::string, std::string>{{"%3", "claude"}}));
}

TEST(PsmuxOrch, Probe) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> panes;
    bool keeps;
    bool ok;
    std::string reason;
  } cases[] = {
      {"keeps pane options", {{"a", "%1"}}, true, true, ""},
      {"an empty server", {}, true, false, "psmux 3.2.1 has no pane to try a pane option on"},
      {"only ambiguous ids",
       {{"a", "%1"}, {"b", "%1"}},
       true,
       false,
       "psmux 3.2.1: every pane id is in more than one session"},
      {"no pane options",
       {{"a", "%1"}},
       false,
       false,
       "psmux 3.2.1 does not keep pane options (set-option -p @qv-probe: unknown flag -p)"},
  };
  for (const auto& c : cases) {
    Env e;
    e.psmux.panes = c.panes;
    e.psmux.keepsOptions = c.keeps;
    auto [ok, reason] = psmuxProbe(base::Background(), e.adapter);
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
    EXPECT_TRUE(e.psmux.options.empty()) << c.name << ": the probe's option is taken away";
  }
  Env dead;
  dead.psmux.dead = true;
  EXPECT_EQ(psmuxProbe(base::Background(), dead.adapter).second,
            "psmux a version that does not say has no pane to try a pane option on");
}

// Over the stand-in psmux (which runs tmux and keeps pane options).
TEST(PsmuxOrch, ProbeOnTheStandIn) {
  mux::testing::TmuxServer srv;
  auto psmux = std::make_shared<watch::ExecPsmux>(
      base::testing::source_dir() + "/tests/fakes/psmux", srv.server());
  PsmuxOrch adapter([psmux](const base::Context& c, const Args& a) { return psmux->Run(c, a); });
  ASSERT_EQ(srv.run({"new-session", "-d", "-s", "a", "cat"}).exit_code, 0);
  auto [ok, reason] = psmuxProbe(base::Background(), adapter);
  EXPECT_TRUE(ok) << reason;
  std::string pane = srv.out({"display-message", "-p", "-t", "a", "#{pane_id}"});
  EXPECT_EQ(srv.out({"show-options", "-pqv", "-t", pane, "@qv-probe"}), "")
      << "the probe's option is taken away";
  EXPECT_EQ(
      adapter.Tmux(base::Background(), {"display-message", "-p", "-t", pane, "#{session_name}"})
          .value(),
      "a");
}

}  // namespace
}  // namespace qv::agent
