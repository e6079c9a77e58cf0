// Prompts and turns through the real share: stand-in agents in tmux panes draw
// questions and screens, /api/agents serves what the watcher read, answers
// posted to /api/prompts/<id>/answer are typed into the panes, and the
// stand-ins record the keys they received.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "agents_api.h"
#include "base/fs.h"
#include "base/http_request.h"
#include "base/testing/testing.h"
#include "event_stream.h"
#include "share_fixture.h"

namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using qv::testing::Headers;

constexpr const char* kToken = "prompts-test-token";
const Headers kAuth = {{"x-quorvel-token", kToken}};

template <class F>
bool eventually(F f, std::chrono::seconds limit = 40s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return f();
}

std::string fixture(const std::string& name) {
  return base::testing::source_dir() + "/qv/watch/testdata/" + name;
}
std::string fake(const std::string& name) {
  return base::testing::source_dir() + "/tests/fakes/" + name;
}

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A share on a private tmux server; stand-in agents run by a copy of the
// shell named "claude", which is what the watcher recognises a pane by.
class Prompts : public ::testing::Test {
 protected:
  qv::testing::ShareProcess share{{"--port", "0", "--mux", "tmux"},
                                  {std::string("QUORVEL_TOKEN=") + kToken}};
  base::testing::TempDir bin;
  std::string keyLog = bin / "keys";

  void SetUp() override {
    ASSERT_GT(share.port, 0) << share.log();
    for (const char* name : {"claude", "codex", "gemini"}) {
      std::filesystem::copy_file("/bin/sh", bin / name);
      std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
    }
  }

  // Starts a stand-in in a new window of the share's session under the name
  // of an agent; its pane id, once the share lists the pane with that agent.
  std::string agent(std::vector<std::string> args, const std::string& name = "claude") {
    std::vector<std::string> cmd = {"new-window", "-d",    "-P", "-F",        "#{pane_id}",
                                    "-n",         "agent", "-t", "=default:", bin / name};
    cmd.insert(cmd.end(), args.begin(), args.end());
    std::string id = share.tmux(cmd);
    while (!id.empty() && id.back() == '\n') id.pop_back();
    EXPECT_TRUE(id.starts_with("%")) << id;
    EXPECT_TRUE(eventually([&] { return pane(id).value("agent", "") == name; }))
        << agents() << share.log();
    return id;
  }

  // Resizes the window of a pane and waits until tmux says it has that width.
  void resize(const std::string& id, int columns) {
    share.tmux({"resize-window", "-t", id, "-x", std::to_string(columns)});
    ASSERT_TRUE(eventually([&] {
      return share.tmux({"display-message", "-p", "-t", id, "#{pane_width}"}) ==
             std::to_string(columns) + "\n";
    }));
  }

  // A stand-in showing a fixture's question, once the share serves it.
  std::string asking(const std::string& draw, const std::string& mode = "digit") {
    std::string id = agent({fake("prompt-agent"), fixture(draw), keyLog, mode});
    share.tmux({"send-keys", "-t", id, "Enter"});
    EXPECT_TRUE(eventually([&] { return pane(id)["prompt"].is_object(); }))
        << screen(id) << pane(id);
    return id;
  }

  std::string screen(const std::string& id) { return share.tmux({"capture-pane", "-p", "-t", id}); }

  // What the stand-in read from its terminal.
  std::string keys() const { return base::read_file(keyLog).value_or(""); }

  base::HttpAnswer call(const std::string& method, const std::string& target,
                        const std::string& body = {}, Headers headers = kAuth) {
    // An answer captures, types and confirms; the machine may be slow.
    return qv::testing::callShare(share.port, method, target, body, std::move(headers), 30s);
  }

  // Posts an answer; its status and decoded body.
  std::pair<int, json> answer(const std::string& id, const std::string& body,
                              Headers headers = kAuth) {
    auto got = call("POST", "/api/prompts/" + id + "/answer", body, std::move(headers));
    return {got.status, json::parse(got.body, nullptr, false)};
  }

  json agents() { return qv::testing::jsonOf(call("GET", "/api/agents")); }

  // A hook event tells that the pane's agent took a prompt: its turn is the
  // hooks' to end.
  void submitted(const std::string& id, const std::string& prompt) {
    json submit = {{"kind", "claude"},
                   {"pane", id},
                   {"event", "UserPromptSubmit"},
                   {"at", nowMs()},
                   {"data", {{"prompt", prompt}}}};
    auto posted = call("POST", "/api/hook", submit.dump());
    ASSERT_EQ(posted.status, 200) << posted.body;
    ASSERT_TRUE(eventually([&] { return pane(id)["state"] == "working"; })) << pane(id);
  }

  // The served record of a pane; an empty object when it is not listed.
  json pane(const std::string& id) { return qv::testing::servedPane(agents(), id, json::object()); }
};

TEST_F(Prompts, AQuestionOnScreenIsServedAndAnsweredWithItsKeys) {
  std::string id = asking("claude_permission_box.draw");
  json p = pane(id);
  EXPECT_EQ(p["state"], "waiting");
  EXPECT_EQ(p["source"], "screen");
  json pr = p["prompt"];
  EXPECT_EQ(pr["kind"], "permission");
  EXPECT_EQ(pr["question"], "Do you want to proceed?");
  EXPECT_EQ(pr["agent"], "claude");
  ASSERT_EQ(pr["options"].size(), 3u) << pr;
  EXPECT_EQ(pr["options"][0]["label"], "Yes");
  EXPECT_EQ(pr["options"][1]["label"], "Yes, and don't ask again for this command");
  EXPECT_EQ(pr["options"][1]["keys"], json::array({"2"}));
  EXPECT_EQ(pr["options"][2]["input"], true);
  const std::string pid = pr["id"];
  ASSERT_EQ(pid.size(), 24u);
  EXPECT_EQ(pid.find_first_not_of("0123456789abcdef"), std::string::npos) << pid;
  EXPECT_EQ(keys(), "") << "nothing typed yet";

  auto got = call("POST", "/api/prompts/" + pid + "/answer", R"({"option":1})");
  EXPECT_EQ(got.status, 200) << got.body;
  EXPECT_EQ(got.body, R"({"ok":true,"id":")" + pid + R"(","confirmed":true})" + "\n");
  bool jsonType = false;
  for (const auto& [k, v] : got.headers)
    jsonType |= k == "content-type" && v == "application/json;charset=utf-8";
  EXPECT_TRUE(jsonType);
  EXPECT_EQ(keys(), "2");
  EXPECT_TRUE(eventually([&] { return pane(id)["prompt"].is_null(); })) << pane(id);
  EXPECT_EQ(pane(id)["state"], "working");

  // The same answer again is recognised; another one is refused; neither types.
  auto again = answer(pid, R"({"option":1})");
  EXPECT_EQ(again.first, 200);
  EXPECT_EQ(again.second, (json{{"ok", true}, {"id", pid}, {"already", true}}));
  auto other = answer(pid, R"({"option":0})");
  EXPECT_EQ(other.first, 409);
  EXPECT_EQ(other.second, (json{{"error", "answered"}, {"reason", "answered-phone"}}));
  EXPECT_EQ(keys(), "2");
}

// An agent drawn in a new session before the share follows it (the share's
// control-mode client comes a second after the session is listed) draws
// its question once and then keeps its screen still, as Claude's start-up
// trust question does: the share reads the screen when it begins to follow
// the session, so what was drawn before is seen.
TEST_F(Prompts, AQuestionDrawnInANewSessionsFirstMomentsIsRead) {
  const std::string run = "exec bash -c 'exec -a claude /bin/sh " + fake("prompt-agent") + " " +
                          fixture("claude_permission_box.draw") + " " + keyLog + " digit'";
  std::string id = share.tmux({"new-session", "-d", "-P", "-F", "#{pane_id}", "-s", "fresh", run});
  while (!id.empty() && id.back() == '\n') id.pop_back();
  ASSERT_TRUE(id.starts_with("%")) << id;
  std::this_thread::sleep_for(800ms);
  share.tmux({"send-keys", "-t", id, "go", "Enter"});
  const auto drawn = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return pane(id)["prompt"].is_object(); }, 20s))
      << screen(id) << pane(id);
  RecordProperty("drawnToReadMs",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - drawn)
                                      .count()));
  json p = pane(id);
  EXPECT_EQ(p["agent"], "claude");
  EXPECT_EQ(p["state"], "waiting");
  EXPECT_EQ(p["prompt"]["kind"], "permission");
  EXPECT_EQ(p["prompt"]["question"], "Do you want to proceed?");
  auto [status, body] = answer(p["prompt"]["id"], R"({"option":0})");
  EXPECT_EQ(status, 200) << body;
  EXPECT_TRUE(eventually([&] { return keys() == "1"; })) << keys();
}

// The share's client of a session goes (tmux detached it) and comes back:
// a question drawn meanwhile is in no output the share read, and is read
// when the session's watch is established again.
TEST_F(Prompts, AQuestionDrawnWhileASessionWasUnwatchedIsReadWhenTheWatchReturns) {
  std::string id = agent({fake("prompt-agent"), fixture("claude_permission_box.draw"), keyLog});
  // The share's control-mode client of the session.
  std::string client;
  ASSERT_TRUE(eventually([&] {
    std::string rows = share.tmux({"list-clients", "-F", "#{client_control_mode} #{client_name}"});
    for (size_t at = 0; at < rows.size();) {
      size_t end = rows.find('\n', at);
      std::string row = rows.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? rows.size() : end + 1;
      if (row.starts_with("1 ")) client = row.substr(2);
    }
    return !client.empty();
  })) << share.log();
  share.tmux({"detach-client", "-t", client});
  share.tmux({"send-keys", "-t", id, "Enter"});
  ASSERT_TRUE(eventually([&] { return pane(id)["prompt"].is_object(); }, 20s))
      << screen(id) << pane(id);
  EXPECT_EQ(pane(id)["prompt"]["question"], "Do you want to proceed?");
}

// A phone's browser narrows the window to its own width and a desk's widens
// it again, while a card shows the question: the terminal wraps its lines
// anew (and pushes the rows above into its history), and the question is
// still the same one, served under its id and answered from that card.
TEST_F(Prompts, AQuestionKeepsItsIdWhenTheWindowNarrowsOrWidensUnderIt) {
  struct Form {
    std::string agent, draw, mode;
    std::string detail, second;  // the question's detail and its second option
    size_t options;
    std::string key;  // what the first option types
  };
  const Form forms[] = {
      {"claude", "claude_ask.draw", "digit", "Bash command\nrm -rf build",
       "No, and tell Claude what to do differently", 2, "1"},
      {"codex", "codex_approval.draw", "key", "$ cargo test",
       "Yes, and don't ask again for this command", 3, "y"},
      {"gemini", "gemini_confirm.draw", "digit",
       "?  Shell rm -rf build && npm test (remove the build folder, run the tests)\n"
       "rm -rf build && npm test",
       "Yes, allow always ...", 3, "1"},
  };
  struct Widths {
    int before, after;  // the window's width when asked and when answered
  } widths[] = {{48, 48}, {52, 52}, {126, 48}, {48, 126}};
  for (const auto& f : forms) {
    for (const auto& c : widths) {
      SCOPED_TRACE(f.agent + " at " + std::to_string(c.before) + " then " +
                   std::to_string(c.after) + " columns");
      std::filesystem::remove(keyLog);
      std::string id = agent({fake("prompt-agent"), fixture(f.draw), keyLog, f.mode}, f.agent);
      resize(id, c.before);
      share.tmux({"send-keys", "-t", id, "Enter"});
      ASSERT_TRUE(eventually([&] { return pane(id)["prompt"].is_object(); }))
          << screen(id) << pane(id);
      json pr = pane(id)["prompt"];
      EXPECT_EQ(pr["kind"], "permission");
      EXPECT_EQ(pr["agent"], f.agent);
      EXPECT_EQ(pr["detail"], f.detail);
      ASSERT_EQ(pr["options"].size(), f.options) << pr;
      EXPECT_EQ(pr["options"][1]["label"], f.second);
      const std::string pid = pr["id"];

      resize(id, c.after);
      // Through the readings that follow the new width the question keeps its id.
      for (auto until = std::chrono::steady_clock::now() + 4s;
           std::chrono::steady_clock::now() < until;) {
        json now = pane(id)["prompt"];
        ASSERT_TRUE(now.is_object() && now["id"] == pid) << now << "\n" << screen(id);
        std::this_thread::sleep_for(200ms);
      }
      auto [status, body] = answer(pid, R"({"option":0})");
      EXPECT_EQ(status, 200) << body << "\n" << screen(id);
      EXPECT_TRUE(eventually([&] { return keys() == f.key; })) << keys();
      share.tmux({"kill-pane", "-t", id});
    }
  }
}

TEST_F(Prompts, AWrittenAnswerIsTypedLineByLine) {
  std::string id = asking("claude_permission_box.draw", "enter");
  const std::string pid = pane(id)["prompt"]["id"];
  // The free-text option, then each line; Claude breaks lines with Alt-Enter.
  auto [status, body] = answer(pid, json{{"text", "run it\tonce\nthen stop"}}.dump());
  EXPECT_EQ(status, 200) << body;
  EXPECT_EQ(body["ok"], true);
  EXPECT_TRUE(eventually([&] { return keys() == "3run itonce\x1b\rthen stop\r"; })) << keys();
  EXPECT_TRUE(eventually([&] { return pane(id)["prompt"].is_null(); })) << pane(id);
}

TEST_F(Prompts, EveryLineOfAWrittenAnswerArrivesWhole) {
  std::string id = asking("claude_permission_box.draw", "enter");
  const std::string pid = pane(id)["prompt"]["id"];
  // Lines ending the way tmux would end a command, and a format that must
  // stay text; each line is typed by a command of its own.
  const std::vector<std::string> lines = {"echo one;", R"(abc\;)", "x ;",           ";",
                                          R"(\;)",     ";;",       "#{pane_id} #;", "plain"};
  std::string text, want = "3";
  for (const auto& line : lines) {
    text += (text.empty() ? "" : "\n") + line;
    want += (want == "3" ? "" : "\x1b\r") + line;
  }
  auto [status, body] = answer(pid, json{{"text", text}}.dump());
  EXPECT_EQ(status, 200) << body;
  EXPECT_TRUE(eventually([&] { return keys() == want + "\r"; })) << keys();
}

TEST_F(Prompts, AnAnswerToAQuestionThatLeftTheScreenIsStaleAndTypesNothing) {
  std::string id = asking("claude_permission_box.draw");
  const std::string pid = pane(id)["prompt"]["id"];
  // Answered at the desk; the watcher keeps the prompt through a short grace.
  share.tmux({"send-keys", "-t", id, "1"});
  ASSERT_TRUE(eventually([&] { return screen(id).find("Working on it") != std::string::npos; }))
      << screen(id);
  auto [status, body] = answer(pid, R"({"option":1})");
  EXPECT_EQ(status, 409);
  EXPECT_EQ(body, (json{{"error", "stale"}}));
  EXPECT_EQ(keys(), "1");
  json p = pane(id);
  EXPECT_TRUE(p["prompt"].is_null()) << p;
  EXPECT_EQ(p["state"], "working");
  // Asked again, the ended prompt says how it ended.
  auto late = answer(pid, R"({"option":1})");
  EXPECT_EQ(late.first, 409);
  EXPECT_EQ(late.second, (json{{"error", "answered"}, {"reason", "answered-desk"}}));
  EXPECT_EQ(keys(), "1");
}

TEST_F(Prompts, BadAnswersAreRefusedAndTypeNothing) {
  std::string id = asking("claude_permission_box.draw");
  const std::string pid = pane(id)["prompt"]["id"];
  const json badAnswer = {{"error", "bad answer"}};

  struct Case {
    std::string name, body;
  };
  std::vector<Case> cases = {
      {"not JSON", "option=1"},
      {"a list", "[1]"},
      {"a number", "1"},
      {"neither option nor text", "{}"},
      {"both null", R"({"option":null,"text":null})"},
      {"option a text", R"({"option":"1"})"},
      {"option a fraction", R"({"option":1.5})"},
      {"option too large for an int", R"({"option":4294967297})"},
      {"text a number", R"({"text":3})"},
      {"answers empty", R"({"answers":[]})"},
      {"answers not a list", R"({"answers":{"options":[0]}})"},
      {"answers with a text option", R"({"answers":[{"options":["0"]}]})"},
      {"option past the last", R"({"option":3})"},
      {"option below the first", R"({"option":-1})"},
      {"blank text", R"({"text":"  \n "})"},
      {"text of 4001 characters", json{{"text", std::string(4001, 'x')}}.dump()},
      {"text with an option that takes none", R"({"option":0,"text":"yes"})"},
  };
  for (const auto& c : cases) {
    auto [status, body] = answer(pid, c.body);
    EXPECT_EQ(status, 400) << c.name << ": " << body;
    EXPECT_EQ(body, badAnswer) << c.name;
  }
  // A body over 64 KiB is refused while it is read.
  auto big = answer(pid, R"({"option":1,"pad":")" + std::string(70000, 'x') + "\"}");
  EXPECT_EQ(big.first, 413);
  EXPECT_EQ(big.second, (json{{"error", "request too large"}}));

  // An id that names no prompt, another method, no token.
  auto unknown = answer("0123456789abcdef01234567", R"({"option":0})");
  EXPECT_EQ(unknown.first, 404);
  EXPECT_EQ(unknown.second, (json{{"error", "no such prompt"}}));
  auto get = call("GET", "/api/prompts/" + pid + "/answer");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(json::parse(get.body, nullptr, false), (json{{"error", "method not allowed"}}));
  EXPECT_EQ(answer(pid, R"({"option":0})", {}).first, 401);

  // The question is still open, as it was, and the agent read nothing.
  EXPECT_EQ(keys(), "");
  json p = pane(id);
  EXPECT_EQ(p["prompt"]["id"], pid) << p;
  EXPECT_EQ(p["state"], "waiting");
  EXPECT_NE(screen(id).find("Do you want to proceed?"), std::string::npos);
}

TEST_F(Prompts, ATurnEndsWhenTheScreenGoesQuiet) {
  qv::testing::EventStream stream(share.port, kToken);
  // An agent known only by its command, and one that a hook event named.
  std::string guessed =
      agent({fake("draw-agent"), fixture("claude_busy.draw"), fixture("claude_idle.draw")});
  std::string named =
      agent({fake("draw-agent"), fixture("claude_busy.draw"), fixture("claude_idle.draw")});
  submitted(named, "fix the failing test");
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(pane(named)["source"], "hook");

  // Both show the agent at work.
  for (const auto& id : {guessed, named}) share.tmux({"send-keys", "-t", id, "Enter"});
  ASSERT_TRUE(eventually([&] {
    return pane(guessed)["state"] == "working" &&
           screen(named).find("Pondering") != std::string::npos;
  })) << pane(guessed);
  EXPECT_EQ(pane(guessed)["source"], "screen");

  // Both go quiet, showing their input box.
  auto quiet = std::chrono::steady_clock::now();
  for (const auto& id : {guessed, named}) share.tmux({"send-keys", "-t", id, "Enter"});

  // The guessed agent finishes on its first quiet screen.
  ASSERT_TRUE(eventually([&] { return pane(guessed)["state"] == "done"; })) << pane(guessed);
  json g = pane(guessed);
  EXPECT_EQ(g["source"], "screen");
  EXPECT_TRUE(g["lastTurnMs"].is_number()) << g;

  // The named one waits out the quiet spell (5 s) before its turn is done.
  ASSERT_TRUE(eventually([&] { return pane(named)["state"] == "done"; }, 60s)) << pane(named);
  EXPECT_GE(std::chrono::steady_clock::now() - quiet, 5s);
  json n = pane(named);
  EXPECT_EQ(n["source"], "screen");
  EXPECT_TRUE(n["lastTurnMs"].is_number()) << n;

  // The stream told the same story, in order.
  EXPECT_TRUE(eventually([&] {
    auto s = stream.states(named);
    return s.size() >= 2 && s[s.size() - 2] == "working" && s.back() == "done";
  })) << pane(named);
  auto s = stream.states(guessed);
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(s[s.size() - 2], "working");
  EXPECT_EQ(s.back(), "done");
}

// Escape during a Claude turn: no hook tells of the interrupt, and the mark
// Claude draws above its input box ends the turn at once, idle, as another
// agent's interrupt hook does (a quiet screen alone waits out its quiet
// spell and calls the turn done).
TEST_F(Prompts, AnInterruptedClaudeTurnEndsAtItsMark) {
  std::string id =
      agent({fake("draw-agent"), fixture("claude_busy.draw"), fixture("claude_interrupted.draw")});
  submitted(id, "refactor the parser");
  ASSERT_FALSE(HasFailure());
  share.tmux({"send-keys", "-t", id, "Enter"});
  ASSERT_TRUE(eventually([&] { return screen(id).find("Pondering") != std::string::npos; }));
  share.tmux({"send-keys", "-t", id, "Enter"});
  const auto drawn = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return pane(id)["state"] != "working"; })) << pane(id);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - drawn);
  json p = pane(id);
  EXPECT_EQ(p["state"], "idle") << p;
  EXPECT_EQ(p["source"], "interrupt") << p;
  RecordProperty("interruptToIdleMs", static_cast<int>(took.count()));
}

}  // namespace
