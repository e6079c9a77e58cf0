// The live stream of one conversation, shared by all its clients: the hub
// follows the transcript, reads a settled burst of new lines once, and
// queues every client the same appended and replaced messages, turn changes
// and resets, after a snapshot of its own. Internal to the chat service.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "qv/chat/follow.h"
#include "qv/chat/service.h"
#include "qv/stream/queue.h"

namespace qv::chat {

struct Listener {
  std::shared_ptr<stream::Queue> ch;
  int tail = 40;
};

class Hub {
 public:
  using Clock = std::chrono::steady_clock;

  Hub(Service* s, std::string pane, std::string sub)
      : s_(s), pane_(std::move(pane)), sub_(std::move(sub)) {}

  // All of these run with mu held.
  void openLocked();
  void snapshotLocked(Listener& l);
  void resetLocked(const std::string& reason);
  void tickLocked(Clock::time_point now);
  void drainLocked();
  bool noteSentLocked(const std::string& id);
  // The transcript followed, if any.
  const std::string& followedLocked() const;

  std::mutex mu;
  std::vector<std::shared_ptr<Listener>> subs;

 private:
  // Queues an event to every listener (each takes the next number); a
  // listener whose queue is full or closed is dropped.
  void broadcastLocked(const std::string& name, const json& data);
  bool queueLocked(Listener& l, const std::string& name, const json& data);
  void sendBatchLocked(const std::string& name, std::vector<Message>& batch);

  Service* s_;
  std::string pane_, sub_;
  Resolved res_;
  std::optional<Follower> fol_;
  std::unique_ptr<Decoder> dec_;
  int64_t seq_ = 0;
  std::deque<std::string> sentOrder_;
  std::unordered_set<std::string> sent_;
  int64_t lastSize_ = 0;
  Clock::time_point firstGrow_, lastGrw_, lastReconcile_;
  bool pending_ = false;
};

}  // namespace qv::chat
