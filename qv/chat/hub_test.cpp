#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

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

// The ids appended to the stream, in order, until `last` or 5 s without one.
std::vector<std::string> appendedUntil(stream::Queue& q, const std::string& last) {
  std::vector<std::string> ids;
  while (ids.empty() || ids.back() != last) {
    auto e = q.Next(5s);
    if (!e) break;
    if (e->Name != "append") continue;
    for (const auto& m : e->Data["messages"]) ids.push_back(m["id"]);
  }
  return ids;
}

// A line read as soon as it comes may be only half written: its rest comes
// with the next read, and the message is sent once, whole.
TEST_F(Hubs, AHalfWrittenLineIsSentOnceWhole) {
  auto [q, cancel] = service.Listen("%1", "", 1);
  ASSERT_TRUE(q->Next(2s));  // the snapshot
  const std::string line = json{{"type", "user"},
                                {"uuid", "m1"},
                                {"message", {{"role", "user"}, {"content", "message 1"}}}}
                               .dump() +
                           "\n";
  auto write = [&](std::string_view bytes) {
    FILE* f = std::fopen(path.c_str(), "a");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  write(line.substr(0, line.size() / 2));
  // Long enough for a read of the half to have been made.
  EXPECT_FALSE(q->Next(300ms)) << "nothing is sent of half a line";
  write(line.substr(line.size() / 2));
  append(2, 1);
  EXPECT_EQ(appendedUntil(*q, "m2"), (std::vector<std::string>{"m1", "m2"}));
  cancel();
}

// A writer that appends a line every few milliseconds: every line reaches the
// client once and in order, whether read alone or in a burst.
TEST_F(Hubs, AStreamingWriterIsReadWholeAndInOrder) {
  auto [q, cancel] = service.Listen("%1", "", 1);
  ASSERT_TRUE(q->Next(2s));
  std::vector<std::string> want;
  for (int i = 1; i <= 60; ++i) want.push_back("m" + std::to_string(i));
  std::thread writer([&] {
    for (int i = 1; i <= 60; ++i) {
      append(i, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(i % 7));
    }
  });
  auto got = appendedUntil(*q, "m60");
  writer.join();
  EXPECT_EQ(got, want);
  cancel();
}

// A line written while a hub opens the transcript (a first client, or a
// reset) is in that client's snapshot or comes after it, never held back
// until the next line. Each round writes at another moment of the opening.
TEST_F(Hubs, ALineWrittenAsTheHubOpensIsSent) {
  for (int round = 1; round <= 300; ++round) {
    const std::string id = "m" + std::to_string(round);
    std::atomic<bool> go{false};
    std::thread writer([&] {
      while (!go.load()) std::this_thread::yield();
      const auto at = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 150);
      while (std::chrono::steady_clock::now() < at) {
      }
      append(round, 1);
    });
    go = true;
    auto [q, cancel] = service.Listen("%1", "", 1);
    writer.join();
    bool seen = false;
    while (!seen) {
      auto e = q->Next(3s);
      if (!e) break;
      for (const auto& m : e->Data.value("messages", json::array())) seen = seen || m["id"] == id;
    }
    cancel();
    ASSERT_TRUE(seen) << "round " << round;
  }
}

}  // namespace
}  // namespace qv::chat
