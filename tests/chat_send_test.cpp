// Typing into a pane's agent through the real share: messages reach the
// stand-in Claude's transcript exactly as written, each refusal says why,
// and a turn is stopped with the agent's own key.
#include <thread>

#include "chat_share.h"

namespace {

using qv::testing::ChatShare;
using qv::testing::json;
using namespace std::chrono_literals;
using base::testing::eventually;
using base::testing::program;

class ChatSend : public ChatShare {
 protected:
  base::HttpAnswer send(const std::string& pane, const json& body) {
    return call("POST", "/api/chat/send?pane=" + q(pane), body.dump());
  }

  // The text a message of the conversation carries, found by its id.
  std::string sentText(const std::string& pane, const std::string& id) {
    json b = body(call("GET", "/api/chat/block?pane=" + q(pane) + "&id=" + id));
    std::string out;
    for (const auto& blk : b["blocks"]) {
      if (blk["type"] == "text") out += blk["text"].get<std::string>();
      if (blk["type"] == "command")
        out += blk["name"].get<std::string>() + " " + blk.value("text", std::string());
    }
    return out;
  }

  std::string screen(const std::string& pane) {
    return share.tmux({"capture-pane", "-p", "-t", pane});
  }

  void clearBox(const std::string& pane) {
    for (int i = 0; i < 3; ++i) share.tmux({"send-keys", "-t", pane, "C-u"});
  }
};

TEST_F(ChatSend, MessagesArriveExactlyAsWritten) {
  const std::string pane = startClaude(newSession());
  struct Case {
    std::string text, arrives;
  } cases[] = {
      {"- a line beginning with a dash", "- a line beginning with a dash"},
      {"#{pane_id} is not expanded", "#{pane_id} is not expanded"},
      {"$(id) is not run", "$(id) is not run"},
      {"a\ttab", "a    tab"},
      {"first\r\n\r\nlast", "first\n\nlast"},
      {"/compact now", "/compact now"},
      {"\"quotes\" and \\ and 'single' ✓", "\"quotes\" and \\ and 'single' ✓"},
      {std::string(16000, 'y'), std::string(16000, 'y')},
  };
  for (const auto& c : cases) {
    auto a = send(pane, {{"text", c.text}});
    json j = body(a);
    ASSERT_EQ(a.status, 200) << c.arrives.substr(0, 40) << ": " << a.body;
    EXPECT_EQ(j["delivered"], true) << j;
    std::string id = sentMessageId(j, q(pane), c.arrives,
                                   [&](const std::string& m) { return sentText(pane, m); });
    EXPECT_EQ(sentText(pane, id), c.arrives) << j;
    ASSERT_TRUE(eventually([&] { return boxEmpty(pane); })) << screen(pane);
  }
}

TEST_F(ChatSend, RefusalsAndErrorsSayWhy) {
  const std::string idle = startClaude(newSession());
  const std::string asking = startClaude(newSession());
  const std::string shellPane = window("exec bash -c 'exec -a claude /bin/sh'");
  const std::string gone = startClaude(newSession());

  // The user has half a prompt in the box.
  typeKeys(idle, "half typed", false);
  ASSERT_TRUE(eventually([&] { return screen(idle).find("❯ half typed") != std::string::npos; }));
  // The agent asks something.
  typeKeys(asking, "ask");
  ASSERT_TRUE(eventually([&] {
    json p =
        qv::testing::servedPane(qv::testing::jsonOf(call("GET", "/api/agents")), asking, nullptr);
    return p.is_object() && p["state"] == "waiting";
  }));
  // A plain shell that goes by the name claude, and a Claude signing in on a
  // full screen: neither shows an input box.
  ASSERT_TRUE(eventually([&] {
    json p = qv::testing::servedPane(qv::testing::jsonOf(call("GET", "/api/agents")), shellPane,
                                     nullptr);
    return p.is_object() && p["agent"] == "claude";
  })) << share.tmux({"display-message", "-p", "-t", shellPane, "#{pane_current_command}"});
  const std::string signingIn = startClaude(newSession());
  typeKeys(signingIn, "login");
  ASSERT_TRUE(eventually([&] { return screen(signingIn).find("url below") != std::string::npos; }));

  struct Case {
    std::string name, pane;
    std::string body;
    int status;
    json want;  // keys the answer must have
  } cases[] = {
      {"busy",
       idle,
       json{{"text", "hello"}}.dump(),
       409,
       {{"error", "refused"}, {"reason", "busy-input"}, {"typed", "half typed"}}},
      {"asking",
       asking,
       json{{"text", "hello"}}.dump(),
       409,
       {{"error", "refused"}, {"reason", "prompt-pending"}}},
      {"shell",
       shellPane,
       json{{"text", "hello"}}.dump(),
       409,
       {{"error", "refused"}, {"reason", "no-input"}}},
      {"login",
       signingIn,
       json{{"text", "hello"}}.dump(),
       409,
       {{"error", "refused"}, {"reason", "no-input"}}},
      {"not json", idle, "not json", 400, {{"error", "bad body"}}},
      {"no text", idle, "{}", 400, {{"error", "bad body"}}},
      {"null text", idle, R"({"text":null})", 400, {{"error", "bad body"}}},
      {"empty", idle, json{{"text", " \r\n\t \n"}}.dump(), 400, {{"error", "empty"}}},
      {"too long",
       idle,
       json{{"text", std::string(16001, 'z')}}.dump(),
       413,
       {{"error", "too long"}, {"max", 16000}}},
      {"mode", idle, json{{"text", "x"}, {"mode", "shout"}}.dump(), 400, {{"error", "bad mode"}}},
      {"no agent",
       "%999999",
       json{{"text", "x"}}.dump(),
       409,
       {{"error", "refused"}, {"reason", "no-agent"}}},
  };
  for (const auto& c : cases) {
    auto a = call("POST", "/api/chat/send?pane=" + q(c.pane), c.body);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    json got = body(a);
    for (auto& [k, v] : c.want.items()) EXPECT_EQ(got[k], v) << c.name << ": " << a.body;
  }

  // Two sends at once: one types, the other is refused.
  clearBox(idle);
  ASSERT_TRUE(eventually([&] { return screen(idle).find("half typed") == std::string::npos; }));
  base::HttpAnswer one, two;
  std::string lines;
  for (int i = 0; i < 30; ++i) lines += "line " + std::to_string(i) + "\n";
  std::thread t([&] { one = send(idle, {{"text", lines}}); });
  two = send(idle, {{"text", lines}});
  t.join();
  int refused = 0, typed = 0;
  for (const auto* a : {&one, &two}) {
    json j = body(*a);
    if (a->status == 409 && j["reason"] == "sending") ++refused;
    // Thirty lines can take longer to type on a busy machine than the five
    // seconds the proof waits, so "unknown" is a fair answer; the transcript
    // below shows what arrived.
    if (a->status == 200 && (j["delivered"] == true || j["delivered"] == "unknown")) ++typed;
  }
  EXPECT_EQ(refused, 1) << one.body << " / " << two.body;
  EXPECT_EQ(typed, 1) << one.body << " / " << two.body;
  auto arrived = [&] {
    int n = 0;
    const json s = snapshot("pane=" + q(idle) + "&tail=40");
    for (const auto& m : s["messages"])
      if (m["role"] == "user" && !m["blocks"].empty() &&
          m["blocks"][0].value("text", "").starts_with("line 0"))
        ++n;
    return n;
  };
  EXPECT_TRUE(eventually([&] { return arrived() == 1; })) << arrived();

  // Gone: the pane was killed.
  share.tmux({"kill-pane", "-t", gone});
  auto g = send(gone, {{"text", "hello"}});
  EXPECT_EQ(body(g)["reason"], "gone") << g.body;
  EXPECT_EQ(g.status, 409);
}

TEST_F(ChatSend, TypeOnlyPressesNoEnterAndStopSendsEscape) {
  const std::string session = newSession();
  const std::string pane = startClaude(session);
  auto a = send(pane, {{"text", "only typed"}, {"mode", "type_only"}});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(body(a), (json{{"typed", true}}));
  ASSERT_TRUE(eventually([&] { return screen(pane).find("❯ only typed") != std::string::npos; }));
  EXPECT_EQ(snapshot("pane=" + q(pane))["messages"].size(), 0u);
  // What was typed by us may be typed over when forced.
  auto forced = send(pane, {{"text", "forced"}, {"force", true}});
  EXPECT_EQ(body(forced)["delivered"], true) << forced.body;

  // A turn that runs until it is stopped. The stand-in shows it is busy only
  // once the turn above has ended and this one began, so a "working" read
  // after that is this turn's and not the end of the last.
  typeKeys(pane, "work");
  ASSERT_TRUE(eventually([&] { return screen(pane).find("Pondering") != std::string::npos; }));
  ASSERT_TRUE(eventually([&] {
    json p =
        qv::testing::servedPane(qv::testing::jsonOf(call("GET", "/api/agents")), pane, nullptr);
    return p.is_object() && p["state"] == "working";
  }));
  auto s = call("POST", "/api/chat/stop?pane=" + q(pane));
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(body(s), (json{{"ok", true}, {"keys", {"Escape"}}, {"working", true}}));
  ASSERT_TRUE(eventually([&] {
    json m = snapshot("pane=" + q(pane))["messages"];
    return !m.empty() && m.back()["blocks"][0]["type"] == "interrupted";
  }));
  auto none = call("POST", "/api/chat/stop?pane=%25999999");
  EXPECT_EQ(none.status, 409);
  EXPECT_EQ(body(none)["reason"], "no-agent");
}

TEST(ChatSendWithoutMultiplexer, SendIsNotServed) {
  qv::testing::ShareProcess share{{"--port", "0", "--mux", "none"},
                                  {std::string("QUORVEL_TOKEN=") + qv::testing::kChatToken}};
  ASSERT_GT(share.port, 0) << share.log();
  auto call = [&](const std::string& method, const std::string& target) {
    return qv::testing::callShare(share.port, method, target, R"({"text":"x"})",
                                  {{"x-quorvel-token", qv::testing::kChatToken}}, 10s);
  };
  EXPECT_EQ(call("POST", "/api/chat/send?pane=%251").status, 404);
  EXPECT_EQ(call("POST", "/api/chat/stop?pane=%251").status, 404);
  // Reading still answers.
  EXPECT_EQ(call("GET", "/api/chat?pane=%251").status, 200);
  auto v = json::parse(call("GET", "/api/version").body);
  EXPECT_EQ(v["chat"], 1);
}

}  // namespace
