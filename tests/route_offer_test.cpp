// The first start's route offer: `qv` in a tmux pane with the stand-in
// tailscale on PATH, answered by keys, and what it saves; no question when
// the output is not a terminal or the machine is on no tailnet. And the
// relay token asked for on a terminal, typed unseen.
//
// The start launches a share after the offer; only the offer is looked at,
// and the share is stopped when the case ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/run.h"
#include "base/testing/eventually.h"
#include "base/testing/marked.h"
#include "base/testing/testing.h"
#include "tests/fakes/fake_relay.h"

namespace {

using base::testing::eventually;
using base::testing::program;
using base::testing::source_dir;
using base::testing::TempDir;
using namespace std::chrono_literals;

// One case's private world: a QUORVEL_HOME, a HOME and a directory for a tmux server of its own.
// The destructor body runs before the members are destroyed, so the agent records can still be
// read and the tmux socket still exists while everything is shut down.
struct Pane {
  TempDir home, user, tmux;
  ~Pane() {
    stopShares();
    (void)run({"kill-server"});
  }
  // Ends the shares the start launched (they run detached), and waits.
  void stopShares() {
    std::error_code ec;
    // With an error code passed in, a missing agents directory gives an empty loop instead of an
    // exception, as when no share was launched.
    for (auto& f : std::filesystem::directory_iterator(home / "agents", ec)) {
      if (f.path().extension() != ".json") continue;
      // Parsing without exceptions turns an empty or half-written record into a non-object, which
      // yields pid 0 and is skipped below.
      auto rec = nlohmann::json::parse(base::read_file(f.path()).value_or(""), nullptr, false);
      int pid = rec.is_object() ? rec.value("pid", 0) : 0;
      // Zero and negative pids address process groups when signalled, and 1 is init, so none of
      // them may go further.
      if (pid <= 1) continue;
      EXPECT_TRUE(base::testing::end_marked(pid, "QUORVEL_HOME=" + home.path(), 15s))
          << "share " << pid;
    }
  }
  // TMUX is unset because it would win over TMUX_TMPDIR and send these commands, kill-server
  // included, to the server the tests were started from.
  base::Result<base::RunResult> run(std::vector<std::string> args) {
    args.insert(args.begin(), "tmux");
    return base::run({.argv = args,
                      .timeout = 10s,
                      .env_set = {"TMUX_TMPDIR=" + tmux.path()},
                      .env_unset = {"TMUX", "TMUX_PANE"}});
  }
  // Starts `qv` in a pane; `redirect` sends its output to a file.
  void start(const std::string& status, bool redirect, const std::string& args = "--mux none") {
    std::string env = "env QUORVEL_HOME=" + home.path() + " HOME=" + user.path() +
                      " PATH=" + source_dir() + "/tests/fakes/tailscale:/usr/bin:/bin" +
                      " TMUX_TMPDIR=" + tmux.path();
    // An empty status leaves the variable unset, which is the "no tailnet" case.
    if (!status.empty())
      env += " FAKE_TAILSCALE_STATUS=" + source_dir() + "/tests/fixtures/tailscale/" + status;
    // The redirect covers only the standard output of qv, so EXIT= reaches the pane in either
    // case. The sleep keeps the pane open, since tmux would close it, and the session with it,
    // once the command ended.
    std::string cmd = env + " " + program("qv") + " " + args +
                      (redirect ? " >" + (user / "out") : "") + "; echo EXIT=$?; sleep 60";
    auto r = run({"new-session", "-d", "-s", "offer", "-x", "120", "-y", "60", "sh", "-c", cmd});
    // A failed ASSERT returns from this helper only; the calling test runs on and stops at its own
    // next wait.
    ASSERT_TRUE(r && r->ok()) << (r ? r->err : r.error().text());
  }
  std::string screen() {
    // -J joins wrapped lines, so a searched phrase is found even where the pane broke it, and -S
    // -200 adds up to 200 lines of scrollback.
    auto r = run({"capture-pane", "-p", "-J", "-S", "-200", "-t", "offer"});
    return r ? r->out : "";
  }
  void keys(const std::vector<std::string>& keys) {
    for (const auto& k : keys) {
      // These two go as tmux key names; other text goes literally with -l, and -- keeps a leading
      // dash from being read as an option. {"2", "Enter"} thus types the digit 2 and then presses
      // Enter.
      if (k == "Enter" || k == "C-d")
        ASSERT_TRUE(run({"send-keys", "-t", "offer", k}));
      else
        ASSERT_TRUE(run({"send-keys", "-t", "offer", "-l", "--", k}));
    }
  }
  std::string route() const { return base::read_file(home / "route.json").value_or("<none>"); }
  bool marked() const { return base::exists(home / "route-offered"); }
};

TEST(RouteOffer, AnswersOnATerminal) {
  struct Case {
    const char* name;
    std::string status;
    std::vector<std::vector<std::string>> answers;  // each waits for its prompt
    std::string route, said;
  };
  const Case cases[] = {
      {"Enter with https: Tailscale",
       "https.json",
       {{"Enter"}},
       "{\"mode\":\"tailscale\"}\n",
       "Tailscale it is."},
      {"Enter without https: Cloudflare",
       "http.json",
       {{"Enter"}},
       "{\"mode\":\"cloudflare\"}\n",
       "A Cloudflare quick tunnel it is."},
      {"1", "http.json", {{"1", "Enter"}}, "{\"mode\":\"tailscale\"}\n", "Tailscale it is."},
      {"2",
       "https.json",
       {{"2", "Enter"}},
       "{\"mode\":\"cloudflare\"}\n",
       "A Cloudflare quick tunnel it is."},
      {"Relay, then no address",
       "https.json",
       {{"Relay", "Enter"}, {"Enter"}},
       "<none>",
       "staying on a Cloudflare quick tunnel — qv relay set <host> when the relay is up"},
      {"4",
       "https.json",
       {{"4", "Enter"}},
       "{\"mode\":\"cloudflare\"}\n",
       "A Cloudflare quick tunnel it is."},
      {"end of input",
       "https.json",
       {{"C-d"}},
       "{\"mode\":\"cloudflare\"}\n",
       "A Cloudflare quick tunnel it is."},
  };
  // Matched to the answers by index, so a case can have at most two. The relay case answers
  // "Relay" at the first and a bare Enter at the second.
  const std::vector<std::string> prompts = {"Choose 1–3", "relay address: "};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so that a route.json or route-offered left by one cannot satisfy
    // the checks of the next.
    Pane p;
    p.start(c.status, false);
    for (size_t i = 0; i < c.answers.size(); ++i) {
      ASSERT_TRUE(eventually([&] { return p.screen().find(prompts[i]) != std::string::npos; }, 20s))
          << p.screen();
      p.keys(c.answers[i]);
    }
    ASSERT_TRUE(eventually([&] { return p.screen().find("EXIT=") != std::string::npos; }, 40s))
        << p.screen();
    std::string screen = p.screen();
    EXPECT_NE(screen.find("This machine is on a tailnet (box.tail1.ts.net)."), std::string::npos)
        << screen;
    EXPECT_NE(screen.find(c.said), std::string::npos) << screen;
    EXPECT_EQ(p.route(), c.route);
    // Holds for the relay case too, where no route is saved: the offer counts as made even when it
    // ends without a choice on file.
    EXPECT_TRUE(p.marked());
  }
}

TEST(RouteOffer, NoQuestionWithoutATerminalOrATailnet) {
  struct Case {
    const char* name;
    std::string status;
    bool redirect;
  };
  const Case cases[] = {
      {"output to a file", "https.json", true},
      {"no tailnet", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pane p;
    p.start(c.status, c.redirect);
    ASSERT_TRUE(eventually([&] { return p.screen().find("EXIT=") != std::string::npos; }, 40s))
        << p.screen();
    // With the redirect the question could show up in the file or, through standard error, in the
    // pane, so both are searched. Without it the file is missing and adds nothing.
    std::string all = p.screen() + base::read_file(p.user / "out").value_or("");
    EXPECT_EQ(all.find("How should your phone"), std::string::npos) << all;
    EXPECT_FALSE(p.marked());
    EXPECT_EQ(p.route(), "<none>");
  }
}

}  // namespace

namespace {

TEST(RelayPrompt, TheTokenIsTypedUnseen) {
  qvtest::FakeRelay relay({});
  Pane p;
  p.start("", false, "relay set " + relay.server());
  // The token is typed only after the prompt shows; keys sent earlier could be echoed by the
  // terminal and fail the check below.
  ASSERT_TRUE(
      eventually([&] { return p.screen().find("  relay token: ") != std::string::npos; }, 20s))
      << p.screen();
  p.keys({"relay-token", "Enter"});
  ASSERT_TRUE(eventually([&] { return p.screen().find("EXIT=0") != std::string::npos; }, 30s))
      << p.screen();
  std::string screen = p.screen();
  // The prompt itself does not match, as it has a space where the token has a hyphen.
  EXPECT_EQ(screen.find("relay-token"), std::string::npos) << screen;
  EXPECT_NE(screen.find("saved; this machine is reached through " + relay.server()),
            std::string::npos)
      << screen;
  // Shows that the unseen keys did arrive. The match includes the space after the colon, so it
  // also depends on how the JSON is laid out.
  EXPECT_NE(base::read_file(p.home / "relay.json").value_or("").find("\"token\": \"relay-token\""),
            std::string::npos);
}

}  // namespace
