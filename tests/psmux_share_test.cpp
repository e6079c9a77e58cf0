// A share on the psmux stand-in (which runs tmux): text typed into a pane
// arrives as it was written, also where a line begins with "-" and psmux
// would otherwise read it as one of its options; and the windows API starts
// an agent in a new window through the psmux runner.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "chat_share.h"

namespace {

using qv::testing::ChatShare;
using qv::testing::json;
using namespace std::chrono_literals;
using base::testing::eventually;

std::string source(const std::string& path) {
  return base::testing::source_dir() + "/" + path;
}

class PsmuxShare : public ChatShare {
 protected:
  PsmuxShare() : ChatShare("psmux") {}

  json pane(const std::string& bare) {
    return qv::testing::servedPane(qv::testing::jsonOf(call("GET", "/api/agents")), key(bare),
                                   json::object());
  }

  // The text of a message of the conversation, found by its id.
  std::string sentText(const std::string& bare, const std::string& id) {
    json b = body(call("GET", "/api/chat/block?pane=" + q(key(bare)) + "&id=" + id));
    std::string out;
    for (const auto& blk : b["blocks"])
      if (blk["type"] == "text") out += blk["text"].get<std::string>();
    return out;
  }
};

// Lines that psmux would read as its own options were they passed as they are.
const std::vector<std::string> kDashed = {"-t%5 is not a target", "-N9", "-l", "--",
                                          "- a list item"};

TEST_F(PsmuxShare, ChatTextBeginningWithADashArrivesAsWritten) {
  const std::string bare = startClaude(newSession());
  for (const auto& text : kDashed) {
    auto a = call("POST", "/api/chat/send?pane=" + q(key(bare)), json{{"text", text}}.dump());
    json j = body(a);
    ASSERT_EQ(a.status, 200) << text << ": " << a.body << share.log();
    EXPECT_EQ(j["delivered"], true) << text << ": " << j;
    std::string id = sentMessageId(j, q(key(bare)), text,
                                   [&](const std::string& m) { return sentText(bare, m); });
    EXPECT_EQ(sentText(bare, id), text) << j;
    ASSERT_TRUE(eventually([&] { return boxEmpty(bare); }));
  }
}

TEST_F(PsmuxShare, AWrittenAnswerBeginningWithADashIsTypedAsWritten) {
  base::testing::TempDir bin;
  std::filesystem::copy_file("/bin/sh", bin / "claude");
  std::filesystem::permissions(bin / "claude", std::filesystem::perms::owner_all);
  const std::string keys = bin / "keys";
  std::string bare =
      window("exec " + bin / "claude" + " " + source("tests/fakes/prompt-agent") + " " +
             source("qv/watch/testdata/claude_permission_box.draw") + " " + keys + " enter");
  ASSERT_TRUE(eventually([&] { return pane(bare).value("agent", "") == "claude"; })) << share.log();
  share.tmux({"send-keys", "-t", bare, "Enter"});
  ASSERT_TRUE(eventually([&] {
    return share.tmux({"capture-pane", "-p", "-t", bare}).find("Do you want to proceed?") !=
           std::string::npos;
  }));
  // psmux has no control mode to show the share the new screen: the agent's
  // hook says it asks, and the share reads the screen then.
  std::string server = share.tmux({"display-message", "-p", "#{pid}"});
  while (!server.empty() && server.back() == '\n') server.pop_back();
  json hook = {{"kind", "claude"},
               {"pane", bare},
               {"socket", "/tmp/psmux-" + server + "/default"},
               {"event", "PermissionRequest"},
               {"data", {{"tool_name", "Bash"}}}};
  ASSERT_EQ(call("POST", "/api/hook", hook.dump()).status, 200);
  ASSERT_TRUE(eventually([&] { return pane(bare)["prompt"].is_object(); })) << pane(bare);
  const std::string id = pane(bare)["prompt"]["id"];

  // The free-text option, then each line; Claude breaks lines with Alt-Enter.
  std::string text, want = "3";
  for (const auto& line : kDashed) {
    text += (text.empty() ? "" : "\n") + line;
    want += (want == "3" ? "" : "\x1b\r") + line;
  }
  auto a = call("POST", "/api/prompts/" + id + "/answer", json{{"text", text}}.dump());
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(eventually([&] { return base::read_file(keys).value_or("") == want + "\r"; }))
      << base::read_file(keys).value_or("");
}

// The windows API's agent start on psmux: the agent's command is typed and
// its first prompt pasted, through the psmux runner and its stand-in for
// display-message.
TEST(PsmuxWindows, ANewWindowStartsItsAgentWithItsPrompt) {
  base::testing::TempDir bin, userHome;
  // Takes the terminal out of line mode as agents do, and writes back each line.
  ASSERT_TRUE(base::write_file(bin / "claude",
                               "#!/bin/bash\n"
                               "if [ -z \"$STANDIN_NAMED\" ]; then export STANDIN_NAMED=1; exec -a "
                               "claude /bin/bash \"$0\"; fi\n"
                               "stty -icanon\n"
                               "while IFS= read -r line; do printf 'got:%s\\n' \"$line\"; done\n",
                               0755));
  // Pane shells are login shells, which set PATH again from the profile.
  ASSERT_TRUE(base::write_file(userHome / ".profile",
                               "PATH=" + bin.path() + ":$PATH; export PATH\n", 0644));
  qv::testing::ShareProcess share{
      {"--port", "0", "--mux", "psmux", "--session", "main"},
      {std::string("QUORVEL_TOKEN=") + qv::testing::kChatToken,
       "QUORVEL_PSMUX_BIN=" + source("tests/fakes/psmux"),
       "PATH=" + bin.path() + ":" + std::getenv("PATH"), "HOME=" + userHome.path()}};
  ASSERT_GT(share.port, 0) << share.log();
  auto made = qv::testing::callShare(
      share.port, "POST", "/api/windows",
      json{{"session", "main"}, {"agent", "claude"}, {"prompt", "-t%5 build it"}}.dump(),
      {{"x-quorvel-token", qv::testing::kChatToken}}, 20s);
  ASSERT_EQ(made.status, 200) << made.body;
  json v = json::parse(made.body, nullptr, false);
  EXPECT_EQ(v["agent"], "claude");
  const std::string id = v.value("pane", "");
  ASSERT_TRUE(id.starts_with("main:%")) << id;
  const std::string bare = id.substr(id.find(':') + 1);
  auto screen = [&] { return share.tmux({"capture-pane", "-p", "-J", "-t", bare}); };
  EXPECT_TRUE(
      eventually([&] { return screen().find("got:-t%5 build it") != std::string::npos; }, 60s))
      << screen() << share.log();
}

}  // namespace
