// Following a conversation live through the real share: clients over a
// websocket and over server-sent events share one hub per conversation and
// get the same appended and replaced messages, turns and resets after a
// snapshot of their own.
#include <sys/types.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "base/net/websocket_client.h"
#include "chat_share.h"
#include "event_stream.h"

namespace {

using qv::testing::ChatShare;
using qv::testing::EventStream;
using qv::testing::json;
using namespace std::chrono_literals;
using base::testing::eventually;

// /api/chat/stream over a websocket, read on a thread of its own.
class ChatSocket {
 public:
  ChatSocket(int port, const std::string& target) {
    base::net::WebSocket::DialOptions how;
    how.port = port;
    how.target = target;
    how.headers = {{"x-quorvel-token", qv::testing::kChatToken}};
    how.timeout = 20s;
    status_ = ws_.Open(std::move(how));
    reader_ = std::thread([this] {
      while (!stop_) {
        auto m = ws_.Next(100ms);
        if (!m) {
          if (ws_.closed()) return;
          continue;
        }
        json j = json::parse(m->data, nullptr, false);
        std::lock_guard l(mu_);
        events_.push_back({j["event"], j["id"], j["data"]});
      }
    });
  }
  ~ChatSocket() {
    stop_ = true;
    reader_.join();
    if (!ws_.closed()) ws_.Close(1000, 2s);
  }
  int status() const { return status_; }
  std::vector<EventStream::Event> events() {
    std::lock_guard l(mu_);
    return events_;
  }

 private:
  base::net::WebSocketClient ws_;
  int status_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<EventStream::Event> events_;
  std::thread reader_;
};

std::string textOf(const json& m) {
  for (const auto& b : m["blocks"])
    if (b["type"] == "text") return b["text"];
  return {};
}

// The events after the first, without their numbers.
std::vector<std::pair<std::string, std::string>> after(const std::vector<EventStream::Event>& es,
                                                       size_t from) {
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t i = from; i < es.size(); ++i) out.push_back({es[i].name, es[i].data.dump()});
  return out;
}

bool has(const std::vector<EventStream::Event>& es, const std::string& name,
         const std::string& text) {
  for (const auto& e : es) {
    if (e.name != name) continue;
    if (name == "reset" && e.data["reason"] == text) return true;
    if (e.data.contains("messages"))
      for (const auto& m : e.data["messages"])
        if (textOf(m) == text) return true;
  }
  return false;
}

class ChatStream : public ChatShare {
 protected:
  std::string target(const std::string& pane, int tail) {
    return "/api/chat/stream?pane=" + q(pane) + "&tail=" + std::to_string(tail);
  }
};

TEST_F(ChatStream, TwoClientsShareOneHubInTranscriptOrder) {
  const std::string session = newSession();
  const std::string pane = startClaude(session);
  typeKeys(pane, "hello");
  ASSERT_TRUE(eventually([&] { return snapshot("pane=" + q(pane))["messages"].size() == 2; }));
  const std::string path = transcript(session);

  ChatSocket ws(share.port, target(pane, 1));
  ASSERT_EQ(ws.status(), 101);
  EventStream sse(share.port, qv::testing::kChatToken, target(pane, 40));
  ASSERT_TRUE(eventually([&] { return !ws.events().empty() && !sse.events().empty(); }));
  // Each its own snapshot, sized by its own tail.
  EXPECT_EQ(ws.events()[0].name, "snapshot");
  EXPECT_EQ(sse.events()[0].name, "snapshot");
  EXPECT_EQ(ws.events()[0].data["messages"].size(), 1u);
  EXPECT_EQ(sse.events()[0].data["messages"].size(), 2u);
  EXPECT_EQ(ws.events()[0].data["sessionId"], session);

  // A prompt, an answer written twice under one id (the agent extends it),
  // and a second prompt in one write.
  json partial = assistant("thinking about it", false);
  partial["uuid"] = "answer-1";
  json whole = assistant("thinking about it: done");
  whole["uuid"] = "answer-1";
  append(path, {user("second question")});
  ASSERT_TRUE(eventually([&] { return has(sse.events(), "append", "second question"); }));
  append(path, {partial, whole, user("third question")});
  // Both have had the snapshot and the seven events that follow it.
  ASSERT_TRUE(eventually([&] { return ws.events().size() >= 8 && sse.events().size() >= 8; }))
      << ws.events().size() << " " << sse.events().size();
  auto w = ws.events(), s = sse.events();
  // The same events after the snapshots, in transcript order.
  EXPECT_EQ(after(w, 1), after(s, 1));
  std::vector<std::string> names;
  for (size_t i = 1; i < s.size(); ++i) names.push_back(s[i].name);
  // The rewritten answer repeats no turn; the prompts and the answer each move it.
  EXPECT_EQ(names, (std::vector<std::string>{"append", "turn", "append", "turn", "replace",
                                             "append", "turn"}))
      << s.size();
  EXPECT_TRUE(has(s, "replace", "thinking about it: done"));
  for (size_t i = 1; i < s.size(); ++i) EXPECT_GT(s[i].id, s[i - 1].id);
  for (size_t i = 1; i < w.size(); ++i) EXPECT_GT(w[i].id, w[i - 1].id);

  // Truncated: a reset, then a snapshot of what is there now.
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  append(path, {user("after the rewrite")});
  ASSERT_TRUE(eventually([&] { return has(sse.events(), "reset", "rewritten"); }));
  // The snapshot right after the reset, and the new line in it or after it
  // (the reset may come before the line is written).
  ASSERT_TRUE(eventually([&] {
    auto es = ws.events();
    for (size_t i = 0; i + 1 < es.size(); ++i) {
      if (es[i].name != "reset" || es[i].data["reason"] != "rewritten") continue;
      if (es[i + 1].name != "snapshot") return false;
      std::vector<qv::testing::EventStream::Event> since(es.begin() + i + 1, es.end());
      for (const auto& m : es[i + 1].data["messages"])
        if (textOf(m) == "after the rewrite") return true;
      return has(since, "append", "after the rewrite");
    }
    return false;
  })) << ws.events().size();

  // A new conversation in the pane.
  typeKeys(pane, "/clear");
  ASSERT_TRUE(eventually([&] { return has(ws.events(), "reset", "switched"); }));
  ASSERT_TRUE(eventually([&] {
    auto es = sse.events();
    return es.back().name == "snapshot" && es.back().data["sessionId"] != session;
  }));
}

TEST_F(ChatStream, AClientThatStopsReadingIsDroppedAndTheHubEndsWithItsLastClient) {
  const std::string session = newSession();
  const std::string pane = startClaude(session);
  typeKeys(pane, "hello");
  ASSERT_TRUE(eventually([&] { return snapshot("pane=" + q(pane))["messages"].size() == 2; }));
  const std::string path = transcript(session);

  std::optional<ChatSocket> live;
  live.emplace(share.port, target(pane, 40));
  EventStream stuck(share.port, qv::testing::kChatToken, target(pane, 40), false);
  ASSERT_TRUE(eventually([&] { return !live->events().empty(); }));
  const int64_t first = live->events()[0].id;

  // Far more events than a client's queue holds, with enough text to fill
  // the unread socket.
  const std::string big(60000, 'x');
  for (int round = 0; round < 6; ++round) {
    std::vector<json> records;
    for (int i = 0; i < 30; ++i) {
      records.push_back(user(big + " question " + std::to_string(round * 30 + i)));
      records.push_back(assistant("answer " + std::to_string(round * 30 + i)));
    }
    append(path, records);
    const std::string last = "answer " + std::to_string(round * 30 + 29);
    ASSERT_TRUE(eventually([&] { return has(live->events(), "append", last); })) << round;
  }
  // The reader got every event; the one that stopped reading was let go
  // (its stream ends after what it had been given).
  stuck.Resume();
  ASSERT_TRUE(eventually([&] { return stuck.Ended(); }, 20s));
  auto got = stuck.events();
  ASSERT_FALSE(got.empty());
  EXPECT_LT(got.size(), live->events().size());
  EXPECT_FALSE(has(got, "append", "answer 179"));

  // Once the last client has gone, the next one meets a new hub: its
  // numbers start again.
  live.reset();
  EXPECT_TRUE(eventually([&] {
    ChatSocket again(share.port, target(pane, 1));
    if (!eventually([&] { return !again.events().empty(); }, 5s)) return false;
    return again.events()[0].id == 1;
  })) << "first number was "
      << first;
}

}  // namespace
