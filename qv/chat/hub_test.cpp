#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "base/fs.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "qv/chat/service.h"

namespace qv::chat {
namespace {

using namespace std::chrono_literals;

// A service whose pane "%1" shows a Claude conversation in a file.
class Hubs : public ::testing::Test {
 protected:
  base::testing::TempDir dir;
  std::string path = dir / "session.jsonl";
  Service service{[this] {
    Options o;
    o.Source = [this](const std::string& pane) {
      chat::Source s;
      s.Agent = "claude";
      s.Path = path;
      return std::tuple<chat::Source, std::string, bool>{s, "", pane == "%1"};
    };
    return o;
  }()};

  void SetUp() override { append(0, 1); }

  void append(int from, int count) {
    std::string lines;
    for (int i = from; i < from + count; ++i)
      lines += json{{"type", "user"},
                    {"uuid", "m" + std::to_string(i)},
                    {"message", {{"role", "user"}, {"content", "message " + std::to_string(i)}}}}
                   .dump() +
               "\n";
    FILE* f = std::fopen(path.c_str(), "a");
    ASSERT_NE(f, nullptr);
    std::fwrite(lines.data(), 1, lines.size(), f);
    std::fclose(f);
  }
};

TEST_F(Hubs, OneHubPerConversationGoneWithItsLastClient) {
  auto [a, cancelA] = service.Listen("%1", "", 40);
  auto [b, cancelB] = service.Listen("%1", "", 40);
  auto [c, cancelC] = service.Listen("%1", "sub", 40);
  EXPECT_EQ(service.Hubs(), 2u);
  cancelA();
  EXPECT_EQ(service.Hubs(), 2u);
  cancelB();
  cancelC();
  EXPECT_EQ(service.Hubs(), 0u) << "at once, not at the next tick";
  EXPECT_TRUE(a->Closed());
  // A new client meets a new hub: its numbers start again.
  auto [d, cancelD] = service.Listen("%1", "", 40);
  auto first = d->Next(1s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Name, "snapshot");
  EXPECT_EQ(first->Seq, 1);
  cancelD();
}

TEST_F(Hubs, AClientThatFallsBehindIsLetGo) {
  auto [slow, cancelSlow] = service.Listen("%1", "", 1);
  auto [live, cancelLive] = service.Listen("%1", "", 1);
  // Bursts of lines, each read on its own, until the slow queue overflows;
  // the live one is read all along.
  int got = 0;
  for (int burst = 0; burst < 300 && !slow->Closed(); ++burst) {
    append(1 + burst, 1);
    while (auto e = live->Next(2s)) {
      if (e->Name == "append" && e->Data["messages"][0]["id"] == "m" + std::to_string(1 + burst)) {
        ++got;
        break;
      }
    }
  }
  EXPECT_TRUE(slow->Closed());
  EXPECT_FALSE(live->Closed());
  EXPECT_GE(got, 128);
  cancelSlow();
  cancelLive();
}

}  // namespace
}  // namespace qv::chat
