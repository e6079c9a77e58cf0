// Keep-awake in the real share: a stand-in Claude moves its pane through the
// real `qv hook claude`, and a stand-in systemd-inhibit first on PATH shows
// when the share holds the machine awake; then the real systemd-inhibit of a
// machine without a system bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "agents_api.h"
#include "base/fs.h"
#include "base/run.h"
#include "base/testing/testing.h"
#include "inhibit_stand_in.h"
#include "share_fixture.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using base::testing::program;
using base::testing::TempDir;

// The same token goes to the share's environment, into the record for the hooks and into the
// header of each request made by call(), so the three have to stay equal.
constexpr const char* kToken = "awake-test-token";

// Polls f about every 100 ms until it holds or the limit passes. Time spent inside f counts
// towards the limit, so a predicate that makes slow requests gets fewer tries. f has to be
// repeatable, because it runs again after each false answer.
template <class F>
bool eventually(F f, std::chrono::seconds limit = 30s) {
  // The steady clock is not moved by changes to the wall clock, so the limit stays a true
  // duration.
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(100ms);
  }
  // One last try after the deadline: a condition that came true during the final sleep still
  // counts.
  return f();
}

// A folder with the stand-in systemd-inhibit, and the folder where each of
// its holds leaves a file named by its pid.
struct Inhibitor {
  TempDir bin, holds;
  Inhibitor() {
    // A link rather than a change to PATH's own folders: bin holds nothing but this one name, so
    // it shadows systemd-inhibit and no other program.
    std::filesystem::create_symlink(base::testing::source_dir() + "/tests/fakes/systemd-inhibit",
                                    bin / "systemd-inhibit");
  }
  std::vector<std::string> env() const {
    return {"PATH=" + bin.path() + ":" + std::getenv("PATH"), "FAKE_INHIBIT_DIR=" + holds.path()};
  }
  // How many stand-ins hold now.
  size_t running() const { return qvtest::liveHolds(holds.path()).size(); }
};

// Tests call start() first: the other helpers reach the port, the home folder and tmux through
// share, which is null until then. Starting is left to each test because they need different
// environments, and some start a share more than once.
class Awake : public ::testing::Test {
 protected:
  // Takes env by value, so adding the token leaves the caller's list alone. It returns void
  // because gtest's ASSERT macros need that.
  void start(std::vector<std::string> env) {
    env.push_back(std::string("QUORVEL_TOKEN=") + kToken);
    // Port 0 asks the system for a free port, so tests can run side by side. The number in use is
    // then read from share->port.
    share = std::make_unique<qv::testing::ShareProcess>(
        std::vector<std::string>{"--port", "0", "--mux", "tmux"}, env);
    ASSERT_GT(share->port, 0) << share->log();
    share->recordForHooks(kToken);
  }

  std::string startClaude() {
    std::string command = "exec env QV_BIN=" + program("qv-dev") +
                          " QUORVEL_HOME=" + share->home.path() + " " +
                          base::testing::source_dir() + "/tests/fakes/claude";
    // -P with -F prints the new pane's id, such as "%3" and a newline; the newline has to go
    // before the id can be compared or used as a target. The "=" in the target asks tmux for
    // exactly the session "default", not one whose name merely begins so.
    std::string id = share->tmux(
        {"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", "agent", "-t", "=default:", command});
    while (!id.empty() && id.back() == '\n') id.pop_back();
    // EXPECT and not ASSERT, since a function that returns a value cannot use ASSERT.
    EXPECT_TRUE(id.starts_with("%")) << id;
    return id;
  }

  // Two calls because -l sends text literally: with it, "Enter" would be typed as five letters
  // instead of pressing the key.
  void type(const std::string& pane, const std::string& word) {
    share->tmux({"send-keys", "-t", pane, "-l", word});
    share->tmux({"send-keys", "-t", pane, "Enter"});
  }

  base::HttpAnswer call(const std::string& method, const std::string& target,
                        const std::string& body = {}) {
    return qv::testing::callShare(share->port, method, target, body, {{"x-quorvel-token", kToken}},
                                  20s);
  }

  // Looks the pane up in a fresh /api/agents answer each time, so polling it sees changes. The
  // result is not an object while the pane is not listed, which callers check before reading
  // fields.
  json pane(const std::string& id) {
    return qv::testing::servedPane(qv::testing::jsonOf(call("GET", "/api/agents")), id, nullptr);
  }
  // The pane's served state; "" while it is not listed.
  std::string state(const std::string& id) {
    // value() throws on anything but an object, so an unlisted pane has to be caught here.
    json p = pane(id);
    return p.is_object() ? p.value("state", "") : "";
  }

  // "(none)" stands for a file that cannot be read, so a comparison of before and after also
  // notices a file that appears or vanishes.
  std::string awakeFile() const {
    return base::read_file(share->home / "awake.json").value_or("(none)");
  }

  std::unique_ptr<qv::testing::ShareProcess> share;
};

// Checks the hold along two paths: the pane changes under a fixed mode and the share must notice
// by itself, then the mode changes under a fixed pane and the reply must already be true.
TEST_F(Awake, TheHoldFollowsModeAndPaneStates) {
  Inhibitor inhibitor;
  start(inhibitor.env());
  std::string a = startClaude();
  ASSERT_TRUE(eventually([&] { return state(a) == "idle"; })) << pane(a);

  // Each row moves the pane by its stand-in's hooks (or opens and cancels a
  // decision gate on it) while the mode is "agents", then sets every mode in
  // turn: each POST is applied by the time it is answered.
  std::string gate;
  // Returns an action to run later, since the table is built before any row is acted on. The pane
  // id and the word are copied into it.
  auto typed = [&](const char* word) { return [this, a, word] { type(a, word); }; };
  auto stateIs = [](const char* want) {
    return [want](const json& p) { return p.is_object() && p.value("state", "") == want; };
  };
  // The rows are steps of one story, not independent cases: each starts from the pane state the
  // row before it left, so their order matters.
  struct Row {
    const char* name;
    std::function<void()> act;
    std::function<bool(const json&)> reached;
    bool off, working, agents;  // inhibitor running under each mode
  } rows[] = {
      {"working", typed("prompt"), stateIs("working"), false, true, true},
      {"waiting", typed("permission"), stateIs("waiting"), false, false, true},
      {"done", typed("stop"), stateIs("done"), false, false, false},
      // A finished turn that put a decision gate to the person waits for its answer.
      {"on a decision gate",
       [&] {
         // The pane is "done" from the row above, so the gate alone is what turns it to "waiting".
         auto opened =
             call("POST", "/api/gates",
                  json{{"pane", a}, {"question", "Ship it?"}, {"options", {"yes", "no"}}}.dump());
         ASSERT_EQ(opened.status, 200) << opened.body;
         // Kept outside the row because the next row builds its cancel address from this id.
         gate = json::parse(opened.body)["id"];
       },
       [](const json& p) {
         // The state alone would not tell this wait from the permission prompt's; the tool name
         // shows that the gate is its cause.
         return p.is_object() && p.value("state", "") == "waiting" && p["prompt"].is_object() &&
                p["prompt"].value("tool", "") == "qv gate";
       },
       false, false, true},
      {"the gate cancelled",
       [&] { ASSERT_EQ(call("POST", "/api/gates/" + gate + "/cancel").status, 200); },
       [](const json& p) {
         return p.is_object() && p.value("state", "") == "done" && p["prompt"].is_null();
       },
       false, false, false},
      // The agent has gone: the pane is back at its shell.
      {"unknown agent", typed("quit"),
       [](const json& p) { return p.is_null() || p.value("agent", "") != "claude"; }, false, false,
       false},
  };
  // Sets the mode for the first row. Later rows find "agents" again because the inner loop sets it
  // last.
  ASSERT_EQ(call("POST", "/api/awake", R"({"mode":"agents"})").status, 200);
  for (const auto& r : rows) {
    r.act();
    ASSERT_TRUE(eventually([&] { return r.reached(pane(a)); })) << r.name << ": " << pane(a);
    // No request asks for this change, so it may take a while and is polled, unlike the count
    // after a POST below.
    EXPECT_TRUE(eventually([&] { return inhibitor.running() == (r.agents ? 1u : 0u); }))
        << r.name << " by the watcher: " << inhibitor.running();
    // For "waiting" the expected holds run 0, 0, 1, and for "working" 0, 1, 1. "agents" has to
    // stay last, for the next row's act depends on it.
    for (auto [mode, want] : {std::pair{"off", r.off}, std::pair{"working", r.working},
                              std::pair{"agents", r.agents}}) {
      auto got = call("POST", "/api/awake", json({{"mode", mode}}).dump());
      ASSERT_EQ(got.status, 200) << got.body;
      auto info = json::parse(got.body);
      EXPECT_EQ(info["mode"], mode);
      EXPECT_EQ(info["holding"], want) << r.name << " " << mode;
      EXPECT_EQ(info["can"], true);
      EXPECT_EQ(inhibitor.running(), want ? 1u : 0u) << r.name << " " << mode;
      // The version reply shows the change at once.
      EXPECT_EQ(qv::testing::jsonOf(call("GET", "/api/version"))["awake"], info)
          << r.name << " " << mode;
    }
  }
  // The version reply carries the same.
  auto version = qv::testing::jsonOf(call("GET", "/api/version"));
  // "holding" is false because the last row left no agent in the pane, though the mode is still
  // "agents".
  EXPECT_EQ(version["awake"], json::parse(R"({"mode":"agents","modes":["off","working","agents"],
                                               "holding":false,"can":true})"));
}

TEST_F(Awake, EndingTheShareEndsTheInhibitor) {
  for (const char* how : {"qv exit", "SIGKILL"}) {
    // New folders for each round, so the count starts at zero and a hold left by the first round
    // cannot pass for one of the second.
    Inhibitor inhibitor;
    start(inhibitor.env());
    std::string a = startClaude();
    ASSERT_TRUE(eventually([&] { return state(a) == "idle"; })) << pane(a);
    ASSERT_EQ(call("POST", "/api/awake", R"({"mode":"working"})").status, 200);
    type(a, "prompt");
    // The hold has to be seen first; otherwise the zero expected below would prove nothing.
    ASSERT_TRUE(eventually([&] { return inhibitor.running() == 1; })) << how;
    int pid = share->pid;
    if (std::string(how) == "qv exit") {
      // The command finds this share by its home and tmux folders. TMUX and TMUX_PANE are removed
      // so that a test run from inside tmux does not hand its own session on.
      auto r = base::run({.argv = {program("qv-dev"), "exit"},
                          .timeout = 60s,
                          .env_set = {"QUORVEL_HOME=" + share->home.path(),
                                      "TMUX_TMPDIR=" + share->tmux_dir.path()},
                          .env_unset = {"TMUX", "TMUX_PANE"}});
      ASSERT_TRUE(r);
      EXPECT_TRUE(r->ok()) << r->out << r->err;
    } else {
      ::kill(pid, SIGKILL);
    }
    // SIGKILL cannot be caught, so in that round the inhibitor has to end without any clean-up by
    // the share.
    EXPECT_TRUE(eventually([&] { return inhibitor.running() == 0; }, 10s))
        << how << ": " << inhibitor.running();
    // The kept mode is there for the next share.
    EXPECT_NE(awakeFile().find("\"working\""), std::string::npos) << how;
    // Comes after awakeFile(), which reads from the share's home, and before the inhibitor's
    // folders leave scope at the end of the round.
    share.reset();
  }
}

TEST_F(Awake, AMachineWithoutASystemBusCannotStayAwake) {
  // Tries a real hold around the harmless command "true". No result means the tool could not be
  // run, and success means that holding works here; in both cases there is no refusal to test.
  auto bus = base::run({.argv = {"systemd-inhibit", "--what=sleep:idle", "true"}, .timeout = 10s});
  if (!bus) GTEST_SKIP() << "no systemd-inhibit here";
  if (bus->ok()) GTEST_SKIP() << "this machine has a system bus";
  // Saved before the share starts: it applies "agents" and fails to hold.
  start({});
  // The home exists only once a share was started, so the mode is written into it afterwards and
  // the restart makes the share read it.
  ASSERT_TRUE(base::write_file(share->home / "awake.json", "{\n  \"mode\": \"agents\"\n}\n", 0600));
  share->restart();
  ASSERT_GT(share->port, 0);
  share->recordForHooks(kToken);

  auto info = qv::testing::jsonOf(call("GET", "/api/awake"));
  EXPECT_EQ(info, json::parse(R"({"mode":"agents","modes":["off","working","agents"],
                                  "holding":false,"can":false})"));
  std::string a = startClaude();
  // Working, waiting and working again all ask for a hold under "agents", so the share gets
  // repeated reasons to try. The count of log messages at the end must still be one.
  for (const char* word : {"prompt", "permission", "prompt"}) {
    type(a, word);
    std::this_thread::sleep_for(500ms);
  }
  ASSERT_TRUE(eventually([&] { return state(a) == "working"; })) << pane(a);

  const std::string refused = R"({"error":"mode must be one of off, working, agents"})";
  // The refused cases come first and must leave the file as it was; "off" changes it and so stands
  // last. The long body is 1121 bytes with a valid mode, so its size alone can be the reason for
  // refusal.
  struct Case {
    const char* name;
    const char* method;
    std::string body;
    int status;
    std::string answer;  // "" when 200
  } cases[] = {
      {"working", "POST", R"({"mode":"working"})", 409,
       R"({"error":"this machine has no way to stay awake"})"},
      {"Agents", "POST", R"({"mode":"Agents"})", 400, refused},
      {"bad JSON", "POST", R"({"mode")", 400, refused},
      {"over 1024 bytes", "POST", R"({"mode":"off","x":")" + std::string(1100, 'x') + "\"}", 400,
       refused},
      {"PUT", "PUT", R"({"mode":"off"})", 405, R"({"error":"method not allowed"})"},
      {"off", "POST", R"({"mode":"off"})", 200, ""},
  };
  for (const auto& c : cases) {
    std::string before = awakeFile();
    auto got = call(c.method, "/api/awake", c.body);
    EXPECT_EQ(got.status, c.status) << c.name << got.body;
    if (c.status != 200) {
      // With exceptions turned off, an answer that is not JSON becomes a discarded value and fails
      // the comparison instead of throwing.
      EXPECT_EQ(json::parse(got.body, nullptr, false), json::parse(c.answer)) << c.name;
      EXPECT_EQ(awakeFile(), before) << c.name;
    } else {
      EXPECT_EQ(json::parse(got.body)["mode"], "off");
      EXPECT_EQ(awakeFile(), "{\n  \"mode\": \"off\"\n}\n");
    }
  }
  std::string log = share->log();
  size_t n = 0;
  // Each search starts one past the last match, or it would find the same message for ever.
  for (size_t at = log.find("qv: cannot keep this machine awake: "); at != std::string::npos;
       at = log.find("qv: cannot keep this machine awake: ", at + 1))
    ++n;
  EXPECT_EQ(n, 1u) << log;
}

}  // namespace

namespace {

struct Verb {
  int status;
  std::string out, err;
};

// Runs `qv awake` against a home folder and returns its exit code and both streams. NO_COLOR and
// TMUX are removed so the caller's terminal settings do not reach the command.
Verb awakeVerb(const std::string& home, std::vector<std::string> args) {
  args.insert(args.begin(), {program("qv-dev"), "awake"});
  auto r = base::run({.argv = args,
                      .timeout = 60s,
                      .env_set = {"QUORVEL_HOME=" + home},
                      .env_unset = {"NO_COLOR", "TMUX"}});
  EXPECT_TRUE(r);
  // If the command could not be run, the empty Verb has status 0, but the EXPECT above has already
  // failed the test.
  return r ? Verb{r->exit_code, r->out, r->err} : Verb{};
}

// Runs one sequence of commands against no share, a share that can hold and one that cannot. The
// saved mode is carried from row to row, so a row's expected file depends on those before it.
TEST_F(Awake, TheVerbWithAndWithoutAShare) {
  const std::string off = "  awake  off \u2014 qv never keeps this machine awake\n";
  const std::string working = "  awake  working \u2014 awake while an agent is working\n";
  const std::string agents = "  awake  agents \u2014 awake while an agent is working or waiting\n";
  const std::string later = "         takes effect when qv starts\n";
  const std::string cannot = "  this machine has no way to stay awake\n";
  const std::string notAMode = "  not a mode \u2014 off, working or agents\n";
  auto file = [](const std::string& mode) { return "{\n  \"mode\": \"" + mode + "\"\n}\n"; };

  Inhibitor inhibitor;
  auto bus = base::run({.argv = {"systemd-inhibit", "--what=sleep:idle", "true"}, .timeout = 10s});
  // True only if the tool ran and failed; a machine without the tool counts as not refusing and
  // skips the "real" rows.
  bool refusing = bus && !bus->ok();
  struct Row {
    const char* name;
    const char* share;  // "none", "stand-in" (can stay awake), "real" (cannot: no bus)
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string file;  // awake.json afterwards; "" when there is none
  } rows[] = {
      {"show, no file", "none", {}, 0, off, ""},
      {"set, no share", "none", {"working"}, 0, working + later, file("working")},
      {"show the file", "none", {}, 0, working + later, file("working")},
      {"not a mode", "none", {"sleepy"}, 1, notAMode, file("working")},
      {"capital letter", "none", {"Agents"}, 1, notAMode, file("working")},
      {"--json refused",
       "none",
       {"--json", "agents"},
       1,
       "  --json is not a flag of this command (it takes none)\n",
       file("working")},
      {"off, no share", "none", {"off"}, 0, off, file("off")},
      {"set through the share", "stand-in", {"agents"}, 0, agents, file("agents")},
      {"show through the share", "stand-in", {}, 0, agents, file("agents")},
      {"not a mode, a share", "stand-in", {"sleepy"}, 1, notAMode, file("agents")},
      {"a refusing share",
       "real",
       {"working"},
       1,
       "  this machine has no way to stay awake\n",
       file("agents")},
      {"shown by a refusing share", "real", {}, 0, cannot + agents, file("agents")},
      {"off on a refusing share", "real", {"off"}, 0, off, file("off")},
  };
  // Names the kind of share now up, so a share is replaced only where the table changes kind. The
  // "none" rows stand first, because home is not set back to solo later.
  std::string running = "none";
  TempDir solo;  // the home while no share runs
  std::string home = solo.path();
  for (const auto& r : rows) {
    if (std::string(r.share) == "real" && !refusing) {
      GTEST_SKIP() << "this machine has a system bus";
    }
    if (r.share != running) {
      std::string saved = base::read_file(home + "/awake.json").value_or("");
      share.reset();
      if (std::string(r.share) != "none") {
        start(std::string(r.share) == "stand-in" ? inhibitor.env() : std::vector<std::string>{});
        // The new share starts from the mode saved so far.
        if (!saved.empty()) {
          ASSERT_TRUE(base::write_file(share->home / "awake.json", saved, 0600));
          share->restart();
          share->recordForHooks(kToken);
        }
        home = share->home.path();
      }
      running = r.share;
    }
    Verb v = awakeVerb(home, r.args);
    EXPECT_EQ(v.status, r.status) << r.name << v.err;
    EXPECT_EQ(v.err, r.err) << r.name;
    // The verb writes its messages to standard error, even on success, and leaves standard output
    // empty.
    EXPECT_EQ(v.out, "") << r.name;
    auto text = base::read_file(home + "/awake.json");
    EXPECT_EQ(text.value_or(""), r.file) << r.name;
    if (text) {
      struct stat st {};
      ASSERT_EQ(::stat((home + "/awake.json").c_str(), &st), 0);
      // The mask drops the file type bits and leaves the permissions, which must be the owner's
      // alone whether the verb or the share wrote the file.
      EXPECT_EQ(st.st_mode & 0777, 0600u) << r.name;
    }
  }
}

}  // namespace
