// Prompts drawn by stand-in agents on a real tmux server: read off the
// screen, answered from the share, the keys the agent received checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/cmdicon/cmdicon.h"
#include "qv/mux/test_server.h"
#include "qv/watch/routes.h"
#include "qv/watch/watcher.h"

namespace qv::watch {
namespace {

using namespace std::chrono_literals;
using mux::testing::eventually;
using mux::testing::TmuxServer;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What the watcher reported, in order.
struct Recorder : Sink {
  std::mutex mu;
  std::vector<std::string> log;
  void PromptCleared(const Pane&, const std::string& id, const std::string& reason) override {
    std::lock_guard l(mu);
    log.push_back("cleared " + id + " " + reason);
  }
  void PromptOpened(const Pane&, const ojson& p) override {
    std::lock_guard l(mu);
    log.push_back("opened " + p.value("id", ""));
  }
  void StateChanged(const std::vector<SessionSummary>&, const Pane&) override {}
  void TurnDelegated(const Pane&, int, int64_t) override {}
  void TurnDone(const Pane&, int64_t, const std::string& result, TurnSubagents) override {
    std::lock_guard l(mu);
    log.push_back("turn " + result);
  }
  std::vector<std::string> seen() {
    std::lock_guard l(mu);
    return log;
  }
  int count(const std::string& line) {
    auto s = seen();
    return static_cast<int>(std::count(s.begin(), s.end(), line));
  }
};

// Passes commands through to tmux, except that typing into panes fails.
class NoTyping : public Tmux {
 public:
  explicit NoTyping(std::shared_ptr<Tmux> real) : real_(std::move(real)) {}
  base::Result<std::string> Run(const mux::Context& ctx,
                                const std::vector<std::string>& args) override {
    if (!args.empty() && args[0] == "send-keys") return base::fail("no server");
    return real_->Run(ctx, args);
  }

 private:
  std::shared_ptr<Tmux> real_;
};

// tmux whose captures show another question while `other` is set.
class OtherQuestion : public Tmux {
 public:
  explicit OtherQuestion(std::shared_ptr<Tmux> real) : real_(std::move(real)) {}
  base::Result<std::string> Run(const mux::Context& ctx,
                                const std::vector<std::string>& args) override {
    if (other && !args.empty() && args[0] == "capture-pane")
      return std::string("Which file?\n❯ 1. a.txt\n  2. b.txt\n");
    return real_->Run(ctx, args);
  }
  std::atomic<bool> other = false;

 private:
  std::shared_ptr<Tmux> real_;
};

std::string fixture(const std::string& name) {
  return base::testing::source_dir() + "/qv/watch/testdata/" + name;
}
std::string fake(const std::string& name) {
  return base::testing::source_dir() + "/tests/fakes/" + name;
}

// A real tmux server, a watcher running its loop on it, and stand-in agents
// run by a program named "claude" (a copy of the shell).
class Agents : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(cmdicon::Load()); }
  Agents() {
    std::filesystem::copy_file("/bin/sh", bin / "claude");
    std::filesystem::permissions(bin / "claude", std::filesystem::perms::owner_all);
    real = std::make_shared<ExecTmux>("tmux", srv.server());
    o.tmux = real;
    o.Socket = srv.socket();
    o.sink = sink;
    o.UserHome = home.path();
    (void)srv.run({"new-session", "-d", "-s", "work", "-x", "100", "-y", "30"});
  }
  ~Agents() override { stop(); }

  // Runs the watch loop until its control-mode client is attached, so that
  // every later output of the panes reaches the watcher.
  void start() {
    w = std::make_unique<Watcher>(o);
    loop = std::jthread([this](std::stop_token st) { w->loop().Run(st, "tmux", srv.server()); });
    ASSERT_TRUE(eventually([&] {
      return srv.out({"list-clients", "-F", "#{client_control_mode}"}).find('1') !=
             std::string::npos;
    }));
  }
  void stop() {
    if (loop.joinable()) {
      loop.request_stop();
      loop.join();
    }
  }

  // Starts a stand-in in a new window; its pane id.
  std::string agent(std::vector<std::string> args) {
    std::vector<std::string> cmd = {"new-window", "-d", "-P",    "-F",
                                    "#{pane_id}", "-t", "work:", bin / "claude"};
    cmd.insert(cmd.end(), args.begin(), args.end());
    return mux::trim(srv.run(cmd).out);
  }

  Pane pane(const std::string& id) {
    for (auto& p : w->Panes())
      if (p.id == id) return p;
    return {};
  }
  // The id of the pane's prompt, empty when none is served.
  std::string promptID(const std::string& id) {
    ojson p = pane(id).prompt;
    return p.is_object() ? p.value("id", "") : "";
  }
  std::string keys() {
    auto t = base::read_file(keyLog);
    return t ? *t : "";
  }
  std::string screen(const std::string& id) { return srv.out({"capture-pane", "-p", "-t", id}); }

  // A stand-in showing a fixture's question, known to the watcher.
  std::string asking(const std::string& draw, const std::string& mode = "digit") {
    std::string id = agent({fake("prompt-agent"), fixture(draw), keyLog, mode});
    EXPECT_TRUE(eventually([&] { return pane(id).agent == "claude"; }));
    EXPECT_TRUE(srv.run({"send-keys", "-t", id, "Enter"}).ok());
    EXPECT_TRUE(eventually([&] { return pane(id).prompt.is_object(); })) << screen(id);
    return id;
  }

  TmuxServer srv;
  base::testing::TempDir bin, home;
  std::string keyLog = bin / "keys";
  std::shared_ptr<ExecTmux> real;
  std::shared_ptr<Recorder> sink = std::make_shared<Recorder>();
  Options o;
  std::unique_ptr<Watcher> w;

  // An answer as the share's answer route gives it, and a request's body
  // through the route itself.
  Reply answer(const std::string& id, std::optional<int> option, std::optional<std::string> text) {
    return AnswerReply(w->prompts().Answer(id, {.option = option, .text = std::move(text)}));
  }
  Reply request(const std::string& id, std::string body) {
    std::shared_ptr<Watcher> watcher(w.get(), [](Watcher*) {});
    WatchRoutes routes(watcher, WatcherServices(watcher));
    api::Request r;
    r.method = "POST";
    r.path = "/api/prompts/" + id + "/answer";
    r.body = std::move(body);
    api::BufferedWriter bw;
    EXPECT_TRUE(routes.ServeHTTP(bw, r));
    return {bw.status(), ojson::parse(bw.body(), nullptr, false)};
  }
  std::jthread loop;
};

// An agent that asks as soon as it starts prints its question before the
// listing knows its pane: the first listing reads the screen.
TEST_F(Agents, AQuestionDrawnAsItsPaneAppearsIsRead) {
  start();
  std::string id = agent({fake("prompt-agent"), fixture("claude_permission_box.draw"), keyLog});
  EXPECT_TRUE(srv.run({"send-keys", "-t", id, "Enter"}).ok());
  EXPECT_TRUE(eventually([&] { return pane(id).prompt.is_object(); })) << screen(id);
  EXPECT_EQ(pane(id).state, "waiting");
}

TEST_F(Agents, APromptOnScreenIsServedAndAnsweredWithItsKeys) {
  start();
  std::string id = asking("claude_permission_box.draw");
  Pane p = pane(id);
  EXPECT_EQ(p.state, "waiting");
  EXPECT_EQ(p.source, "screen");
  ASSERT_TRUE(p.turn);
  const ojson& pr = p.prompt;
  EXPECT_EQ(pr["kind"], "permission");
  EXPECT_EQ(pr["question"], "Do you want to proceed?");
  EXPECT_EQ(pr["agent"], "claude");
  ASSERT_EQ(pr["options"].size(), 3u);
  EXPECT_EQ(pr["options"][1]["label"], "Yes, and don't ask again for this command");
  EXPECT_EQ(pr["options"][1]["keys"], ojson::array({"2"}));
  EXPECT_EQ(pr["options"][2]["input"], true);
  const std::string pid = pr["id"];
  EXPECT_EQ(pid.size(), 24u);
  EXPECT_EQ(w->GetSnapshot().panes.size(), 1u);

  auto [status, body] = answer(pid, 1, std::nullopt);
  EXPECT_EQ(status, 200) << body.dump();
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["id"], pid);
  EXPECT_EQ(body["confirmed"], true);
  EXPECT_EQ(keys(), "2");
  p = pane(id);
  EXPECT_TRUE(p.prompt.is_null());
  EXPECT_EQ(p.state, "working");
  EXPECT_EQ(sink->count("opened " + pid), 1);
  EXPECT_EQ(sink->count("cleared " + pid + " answered-phone"), 1);

  // The same answer again is recognised; another one is refused.
  auto again = answer(pid, 1, std::nullopt);
  EXPECT_EQ(again.first, 200);
  EXPECT_EQ(again.second["already"], true);
  auto other = answer(pid, 0, std::nullopt);
  EXPECT_EQ(other.first, 409);
  EXPECT_EQ(other.second, (ojson{{"error", "answered"}, {"reason", "answered-phone"}}));
  EXPECT_EQ(keys(), "2") << "nothing more was typed";

  EXPECT_EQ(answer("0123456789abcdef01234567", 0, std::nullopt).first, 404);
}

TEST_F(Agents, AWrittenAnswerIsTypedLineByLineAfterTheDoubleDash) {
  start();
  std::string id = asking("claude_permission_box.draw", "enter");
  const std::string pid = pane(id).prompt["id"];
  // Refused answers type nothing.
  for (auto bad : {std::string("   "), std::string(4001, 'x')})
    EXPECT_EQ(answer(pid, std::nullopt, bad).first, 400);
  EXPECT_EQ(answer(pid, 0, "text on a plain option").first, 400);
  EXPECT_EQ(answer(pid, 3, std::nullopt).first, 400);

  auto [status, body] = answer(pid, std::nullopt, "-rf is a\tword\nthen\x1b[31m go");
  EXPECT_EQ(status, 200) << body.dump();
  const std::string want = "3-rf is aword\x1b\rthen[31m go\r";
  EXPECT_TRUE(eventually([&] { return keys() == want; })) << keys();
  // A slow agent may still show the question after the answer; it is then
  // read as a prompt of its own until the screen moves on.
  EXPECT_NE(promptID(id), pid);
  EXPECT_TRUE(eventually([&] { return pane(id).prompt.is_null(); }));
}

TEST_F(Agents, EveryLineOfAWrittenAnswerArrivesWhole) {
  start();
  std::string id = asking("claude_permission_box.draw", "enter");
  const std::string pid = pane(id).prompt["id"];
  // Each line is typed by a send-keys of its own: lines ending the way tmux
  // would end a command, and a format that must stay text.
  const std::vector<std::string> lines = {"echo one;", R"(abc\;)", "x ;",           ";",
                                          R"(\;)",     ";;",       "#{pane_id} #;", "plain"};
  std::string text, want = "3";
  for (const auto& line : lines) {
    text += (text.empty() ? "" : "\n") + line;
    want += (want == "3" ? "" : "\x1b\r") + line;
  }
  auto [status, body] = answer(pid, std::nullopt, text);
  EXPECT_EQ(status, 200) << body.dump();
  EXPECT_TRUE(eventually([&] { return keys() == want + "\r"; })) << keys();
}

TEST_F(Agents, AnAnswerToAPromptThatLeftTheScreenIsStaleAndTypesNothing) {
  start();
  std::string id = asking("claude_permission_box.draw");
  const std::string pid = pane(id).prompt["id"];
  // Answered at the desk; the watcher keeps the prompt through its grace.
  ASSERT_TRUE(srv.run({"send-keys", "-t", id, "1"}).ok());
  ASSERT_TRUE(eventually([&] { return screen(id).find("Working on it") != std::string::npos; }));
  auto [status, body] = answer(pid, 1, std::nullopt);
  EXPECT_EQ(status, 409);
  EXPECT_EQ(body, (ojson{{"error", "stale"}}));
  EXPECT_EQ(keys(), "1");
  Pane p = pane(id);
  EXPECT_TRUE(p.prompt.is_null());
  EXPECT_EQ(p.state, "working");
  EXPECT_EQ(sink->count("cleared " + pid + " answered-desk"), 1);
  // Asked again, the ended prompt says how it ended.
  auto late = answer(pid, 1, std::nullopt);
  EXPECT_EQ(late.first, 409);
  EXPECT_EQ(late.second["reason"], "answered-desk");
}

TEST_F(Agents, AQuestionOnTheScreenThatReadsOtherwiseIsStaleAndStaysOpen) {
  auto shown = std::make_shared<OtherQuestion>(real);
  o.tmux = shown;
  start();
  std::string id = asking("claude_permission_box.draw");
  const std::string pid = pane(id).prompt["id"];
  // Nobody answered: the screen only reads as another question for now.
  shown->other = true;
  auto [status, body] = answer(pid, 0, std::nullopt);
  shown->other = false;
  EXPECT_EQ(status, 422);
  // The refusal says which question the screen shows instead.
  EXPECT_EQ(body, (ojson{{"error", "stale"}, {"question", "Which file?"}}));
  EXPECT_EQ(keys(), "");
  EXPECT_EQ(sink->count("cleared " + pid + " answered-desk"), 0);
  // The question is still open, and answered once the screen reads as it.
  EXPECT_EQ(promptID(id), pid);
  auto again = answer(pid, 0, std::nullopt);
  EXPECT_EQ(again.first, 200) << again.second.dump();
  EXPECT_TRUE(eventually([&] { return keys() == "1"; })) << keys();
}

TEST_F(Agents, AQuestionTheAgentReplacedByItselfIsRefusedWithTheNewOne) {
  start();
  // Two permission boxes of one question ("Do you want to proceed?"), the
  // second (another tool's, with its own choices) drawn in place of the first
  // once `next` exists, with nobody typing.
  const std::string next = bin / "next";
  const std::string script =
      "read go; printf '\\033[2J\\033[H\\342\\224\\202 Bash command\\n\\342\\224\\202   rm -rf "
      "build\\n\\nDo you want to proceed?\\n\\342\\235\\257 1. Yes\\n  2. No\\n'; "
      "while [ ! -e '" +
      next +
      "' ]; do sleep 0.1; done; "
      "printf '\\033[2J\\033[H\\342\\224\\202 Edit file\\n\\342\\224\\202   src/main.rs\\n\\nDo "
      "you want to proceed?\\n\\342\\235\\257 1. Yes\\n  2. Yes, allow all edits during this "
      "session\\n  3. No\\n'; stty raw -echo; "
      "dd bs=1 count=1 2>/dev/null >'" +
      keyLog + "'; cat >/dev/null";
  std::string id = agent({"-c", script});
  ASSERT_TRUE(eventually([&] { return pane(id).agent == "claude"; }));
  ASSERT_TRUE(srv.run({"send-keys", "-t", id, "Enter"}).ok());
  ASSERT_TRUE(eventually([&] { return pane(id).prompt.is_object(); })) << screen(id);
  const std::string first = pane(id).prompt["id"];
  std::ofstream(next) << "";
  ASSERT_TRUE(eventually([&] {
    Pane p = pane(id);
    return p.prompt.is_object() && p.prompt["id"] != first;
  })) << screen(id);
  const std::string second = pane(id).prompt["id"];

  // The first card answered after the second question came: nobody answered
  // the first, and the refusal quotes enough of the new one to tell them apart.
  auto [status, body] = answer(first, 0, std::nullopt);
  EXPECT_EQ(status, 422) << body.dump();
  EXPECT_EQ(body,
            (ojson{{"error", "stale"},
                   {"question", "Do you want to proceed? \u2014 Edit file \u00b7 src/main.rs"}}));
  EXPECT_EQ(base::read_file(keyLog).value_or(""), "");
  EXPECT_EQ(promptID(id), second);
  // The question on the screen is answered as ever.
  auto again = answer(second, 0, std::nullopt);
  EXPECT_EQ(again.first, 200) << again.second.dump();
  EXPECT_TRUE(eventually([&] { return base::read_file(keyLog).value_or("") == "1"; }));
}

TEST_F(Agents, KeysThatCannotBeTypedAreAFailureAndThePromptStaysOpen) {
  o.tmux = std::make_shared<NoTyping>(real);
  start();
  std::string id = asking("claude_permission_box.draw");
  const std::string pid = pane(id).prompt["id"];
  auto [status, body] = answer(pid, 0, std::nullopt);
  EXPECT_EQ(status, 502);
  EXPECT_EQ(body, (ojson{{"error", "typing failed"}}));
  EXPECT_EQ(keys(), "");
  Pane p = pane(id);
  ASSERT_TRUE(p.prompt.is_object());
  EXPECT_EQ(p.prompt["id"], pid);
  EXPECT_EQ(p.state, "waiting");
  EXPECT_EQ(sink->count("cleared " + pid + " answered-phone"), 0);
}

TEST_F(Agents, TheAskToolsQuestionsFromHooksAreMatchedToTheScreenAndAnswered) {
  start();
  std::string id = agent({fake("prompt-agent"), fixture("question_checkbox.draw"), keyLog});
  ASSERT_TRUE(eventually([&] { return pane(id).agent == "claude"; }));
  ojson form = {{"questions",
                 {{{"header", "Framework"},
                   {"question", "Which framework?"},
                   {"options", {{{"label", "React"}}, {{"label", "Vue"}}}}},
                  {{"header", "Database"},
                   {"question", "Which database should we use?"},
                   {"options",
                    {{{"label", "Postgres"}, {"description", "Mature relational database"}},
                     {{"label", "SQLite"}, {"description", "File-based"}}}},
                   {"multiSelect", false}}}}};
  hookclient::Event e;
  e.Kind = "claude";
  e.Pane = id;
  e.Event = "PreToolUse";
  e.At = nowMs();
  e.Data = {{"tool_name", "AskUserQuestion"}, {"tool_input", form.dump()}};
  w->Hook(e);
  ASSERT_TRUE(srv.run({"send-keys", "-t", id, "Enter"}).ok());
  ASSERT_TRUE(eventually([&] { return pane(id).prompt.is_object(); })) << screen(id);
  ojson pr = pane(id).prompt;
  EXPECT_EQ(pr["tool"], "AskUserQuestion");
  ASSERT_EQ(pr["questions"].size(), 1u) << "the screen shows the second question, the last";
  EXPECT_EQ(pr["questions"][0]["header"], "Database");
  EXPECT_EQ(pr["questions"][0]["options"][1],
            (ojson{{"label", "SQLite"}, {"description", "File-based"}}));

  const std::string pid = pr["id"];
  EXPECT_EQ(request(pid, R"({"answers":[{"options":[0,1]}]})").first, 400);
  EXPECT_EQ(request(pid, R"({"answers":[]})").first, 400);
  auto [status, body] = request(pid, R"({"answers":[{"options":[1]}]})");
  EXPECT_EQ(status, 200) << body.dump();
  EXPECT_EQ(keys(), "2");
  auto again = request(pid, R"({"answers":[{"options":[1]}],"option":0})");
  EXPECT_EQ(again.second["already"], true);
}

TEST_F(Agents, AFinishedTurnIsReportedOnceTheScreenStaysQuiet) {
  start();
  std::string id =
      agent({fake("draw-agent"), fixture("claude_busy.draw"), fixture("claude_idle.draw")});
  ASSERT_TRUE(eventually([&] { return pane(id).agent == "claude"; }));
  ASSERT_TRUE(srv.run({"send-keys", "-t", id, "Enter"}).ok());
  ASSERT_TRUE(eventually([&] { return pane(id).state == "working"; })) << screen(id);
  EXPECT_EQ(pane(id).source, "screen");
  ASSERT_TRUE(srv.run({"send-keys", "-t", id, "Enter"}).ok());
  // The agent was only guessed from its command: the first quiet screen ends the turn.
  ASSERT_TRUE(eventually([&] { return pane(id).state == "done"; })) << screen(id);
  ASSERT_TRUE(eventually([&] { return sink->count("turn done") == 1; }));
  EXPECT_TRUE(pane(id).lastTurnMs);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(sink->count("turn done"), 1) << "reported once";
}

TEST_F(Agents, AHookNamedClaudeTurnEndsAfterTheQuietSpell) {
  o.QuietTurn = 300ms;
  o.QuietHold = 200ms;
  start();
  std::string id =
      agent({fake("draw-agent"), fixture("claude_busy.draw"), fixture("claude_idle.draw")});
  ASSERT_TRUE(eventually([&] { return pane(id).agent == "claude"; }));
  hookclient::Event e;
  e.Kind = "claude";
  e.Pane = id;
  e.Event = "UserPromptSubmit";
  e.At = nowMs();
  w->Hook(e);
  EXPECT_EQ(pane(id).state, "working");
  ASSERT_TRUE(srv.run({"send-keys", "-t", id, "Enter"}).ok());
  ASSERT_TRUE(eventually([&] { return screen(id).find("Pondering") != std::string::npos; }));
  ASSERT_TRUE(srv.run({"send-keys", "-t", id, "Enter"}).ok());
  ASSERT_TRUE(eventually([&] { return pane(id).state == "done"; })) << screen(id);
  EXPECT_EQ(pane(id).source, "screen");
  ASSERT_TRUE(eventually([&] { return sink->count("turn done") == 1; }));
}

TEST_F(Agents, APromptThatFlickersKeepsItsIdUntilAHookShowsTheAgentMovedOn) {
  start();
  std::string box = fixture("claude_permission_box.draw"), idle = fixture("claude_idle.draw");
  std::string id = agent({fake("draw-agent"), box, idle, box, idle, box});
  ASSERT_TRUE(eventually([&] { return pane(id).agent == "claude"; }));
  hookclient::Event perm;
  perm.Kind = "claude";
  perm.Pane = id;
  perm.Event = "PermissionRequest";
  perm.At = nowMs();
  perm.Data = {{"tool_name", "Bash"}, {"tool_summary", "  npm test  "}};
  w->Hook(perm);
  auto next = [&] { EXPECT_TRUE(srv.run({"send-keys", "-t", id, "Enter"}).ok()); };
  next();
  ASSERT_TRUE(eventually([&] { return pane(id).prompt.is_object(); })) << screen(id);
  ojson first = pane(id).prompt;
  EXPECT_EQ(first["tool"], "Bash");
  EXPECT_EQ(first["detail"], "npm test\nRun command")
      << "the request's summary, trimmed, over the box's text";

  // Off the screen for a moment: it ends at the desk, and comes back as itself.
  next();
  ASSERT_TRUE(eventually([&] { return pane(id).prompt.is_null(); }));
  EXPECT_EQ(pane(id).state, "working");
  next();
  ASSERT_TRUE(eventually([&] { return pane(id).prompt.is_object(); }));
  EXPECT_EQ(pane(id).prompt["id"], first["id"]);
  EXPECT_EQ(pane(id).state, "waiting");

  // After a hook event shows the agent went on, the same question is a new prompt.
  next();
  ASSERT_TRUE(eventually([&] { return pane(id).prompt.is_null(); }));
  hookclient::Event tool = perm;
  tool.Event = "PostToolUse";
  tool.At = nowMs();
  w->Hook(tool);
  next();
  ASSERT_TRUE(eventually([&] { return pane(id).prompt.is_object(); }));
  EXPECT_NE(pane(id).prompt["id"], first["id"]);
  EXPECT_EQ(sink->count("opened " + first["id"].get<std::string>()), 2);
}

TEST_F(Agents, OpenPromptsExpireAfterADayAndEndedOnesAreForgotten) {
  auto shift = std::make_shared<std::atomic<int64_t>>(0);
  o.Now = [shift] {
    return std::chrono::system_clock::now() + std::chrono::minutes(shift->load());
  };
  start();
  std::string id = asking("claude_permission_box.draw");
  const std::string pid = pane(id).prompt["id"];
  *shift = 23 * 60 + 50;
  w->loop().tick();
  EXPECT_EQ(pane(id).prompt["id"], pid);
  *shift = 24 * 60 + 10;
  w->loop().tick();
  EXPECT_NE(promptID(id), pid) << "(the question still on screen may open anew)";
  EXPECT_EQ(sink->count("cleared " + pid + " expired"), 1);
  auto expired = answer(pid, 0, std::nullopt);
  EXPECT_EQ(expired.second["reason"], "expired") << expired.second.dump();
  *shift = 25 * 60 + 10;
  w->loop().tick();
  EXPECT_EQ(answer(pid, 0, std::nullopt).first, 404);
  EXPECT_EQ(keys(), "");
}

TEST_F(Agents, BackgroundSessionEventsReachThePaneThatShowsTheJob) {
  o.ClaudeDir = home / ".claude";
  const std::string sid = "0f3c9a1b-7d2e-4c55";
  ASSERT_TRUE(base::make_dirs(home / (".claude/jobs/" + sid.substr(0, 8)), 0755));
  ASSERT_TRUE(base::write_file(home / (".claude/jobs/" + sid.substr(0, 8) + "/state.json"),
                               ojson{{"name", "nightly"}, {"sessionId", sid}}.dump(), 0644));
  start();
  std::string job = agent({fake("draw-agent")});
  std::string other = agent({fake("draw-agent")});
  ASSERT_TRUE(srv.run({"select-pane", "-t", job, "-T", "✳ nightly"}).ok());
  ASSERT_TRUE(srv.run({"select-pane", "-t", other, "-T", "night"}).ok());
  ASSERT_TRUE(
      eventually([&] { return pane(job).title == "✳ nightly" && pane(other).title == "night"; }));

  hookclient::Event e;
  e.Kind = "claude";
  e.Event = "UserPromptSubmit";
  e.At = nowMs();
  e.Background = true;
  e.Data = {{"session_id", sid}};
  w->Hook(e);
  EXPECT_EQ(pane(job).state, "working");
  EXPECT_EQ(pane(other).state, "idle");

  // Ids that could leave the jobs folder are never looked up.
  for (std::string bad : {"abc", "0f3c9a1b.x", "../../x/abcd"}) {
    hookclient::Event s = e;
    s.Event = "Stop";
    s.Data = {{"session_id", bad}};
    w->Hook(s);
  }
  EXPECT_EQ(pane(job).state, "working");

  // Two panes show the job: neither is named.
  ASSERT_TRUE(srv.run({"select-pane", "-t", other, "-T", "nightly"}).ok());
  ASSERT_TRUE(eventually([&] { return pane(other).title == "nightly"; }));
  hookclient::Event stop = e;
  stop.Event = "Stop";
  w->Hook(stop);
  EXPECT_EQ(pane(job).state, "working");
  EXPECT_EQ(pane(other).state, "idle");
}

}  // namespace
}  // namespace qv::watch
