#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/chat/service.h"

namespace qv::chat {
namespace {

using ojson = nlohmann::ordered_json;

ojson user(const std::string& text) {
  return {{"type", "user"}, {"message", {{"role", "user"}, {"content", text}}}};
}
ojson say(const std::string& text) {
  return {{"type", "assistant"},
          {"message",
           {{"role", "assistant"},
            {"content", ojson::array({{{"type", "text"}, {"text", text}}})},
            {"stop_reason", "end_turn"}}}};
}
ojson tool() {
  return {{"type", "assistant"},
          {"message",
           {{"role", "assistant"},
            {"content", ojson::array({{{"type", "tool_use"},
                                       {"id", "t1"},
                                       {"name", "Bash"},
                                       {"input", {{"command", "ls"}}}}})},
            {"stop_reason", "tool_use"}}}};
}
ojson failed(const std::string& text) {
  ojson j = say(text);
  j["isApiErrorMessage"] = true;
  return j;
}
ojson interrupted() {
  return user("[Request interrupted by user]");
}

// A service whose one pane "%1" shows a Claude conversation in `path`.
class Transcripts : public ::testing::Test {
 protected:
  base::testing::TempDir dir;
  std::string path = dir / "session.jsonl";
  Service service{[this] {
    Options o;
    o.Source = [this](const std::string& pane) {
      chat::Source s;
      s.Agent = "claude";
      s.SessionID = "session";
      s.Path = path;
      return std::tuple<chat::Source, std::string, bool>{s, "", pane == "%1"};
    };
    return o;
  }()};

  void write(const std::vector<ojson>& records) {
    std::string all;
    int n = 0;
    for (auto r : records) {
      r["uuid"] = "m" + std::to_string(n++);
      all += r.dump() + "\n";
    }
    ASSERT_TRUE(base::write_file(path, all, 0600));
  }
};

TEST_F(Transcripts, LastTurn) {
  std::vector<ojson> many = {user("long ago")};
  for (int i = 0; i < 45; ++i) many.push_back(say("part " + std::to_string(i)));
  struct Case {
    std::string name;
    std::vector<ojson> records;
    std::string answer, error;
    bool interrupted;
  } cases[] = {
      {"a prompt is the newest", {say("old"), user("new question")}, "", "", false},
      {"an answer in three messages",
       {user("q"), say("first"), tool(), say("second")},
       "first\n\nsecond",
       "",
       false},
      {"the newest text is an error",
       {user("q"), failed("overloaded"), say("retrying"), failed("rate limited")},
       "overloaded\n\nretrying\n\nrate limited",
       "rate limited",
       false},
      {"an older error sets nothing",
       {user("q"), failed("overloaded"), say("fine now")},
       "overloaded\n\nfine now",
       "",
       false},
      {"an interrupt after the prompt",
       {user("q"), say("started"), interrupted(), say("after")},
       "started\n\nafter",
       "",
       true},
      {"an interrupt before the prompt", {interrupted(), user("q"), say("a")}, "a", "", false},
      {"only the latest forty messages", many, "", "", false},
  };
  // The walk of the last case stops at the window's oldest message: the
  // forty latest answers, and nothing of the prompt before them.
  for (int i = 5; i < 45; ++i) {
    auto& a = cases[6].answer;
    if (!a.empty()) a += "\n\n";
    a += "part " + std::to_string(i);
  }
  for (const auto& c : cases) {
    write(c.records);
    TurnEnd t = service.LastTurn("%1");
    EXPECT_TRUE(t.Known) << c.name;
    EXPECT_EQ(t.Answer, c.answer) << c.name;
    EXPECT_EQ(t.Error, c.error) << c.name;
    EXPECT_EQ(t.Interrupted, c.interrupted) << c.name;
  }
  // No transcript, no agent: known, and nothing in it.
  ASSERT_TRUE(base::remove_all(path));
  for (const char* pane : {"%1", "%2"}) {
    TurnEnd t = service.LastTurn(pane);
    EXPECT_TRUE(t.Known) << pane;
    EXPECT_EQ(t.Answer, "");
    EXPECT_FALSE(t.Interrupted);
  }
}

TEST_F(Transcripts, LastAsked) {
  const std::string eighty(80, 'e'), eightyOne(81, 'f');
  struct Case {
    std::string name;
    std::vector<ojson> records;
    std::string asked;
  } cases[] = {
      {"the newest prompt's first line", {user("  fix it\nand more  "), say("ok")}, "fix it"},
      {"a notice of qv is passed over",
       {user("the real question"), say("a"), user("[qv] Decision gate answered")},
       "the real question"},
      {"a task notification is passed over",
       {user("asked"), user("<task-notification>done</task-notification>")},
       "asked"},
      {"81 characters are cut", {user(eightyOne)}, std::string(79, 'f') + "…"},
      {"80 characters are whole", {user(eighty)}, eighty},
      {"no prompt at all", {say("hello")}, ""},
  };
  for (const auto& c : cases) {
    write(c.records);
    EXPECT_EQ(service.LastAsked("%1"), c.asked) << c.name;
  }
  EXPECT_EQ(service.LastAsked("%2"), "");
}

}  // namespace
}  // namespace qv::chat
