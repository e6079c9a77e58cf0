// Follows the share's agents stream and asks for a snapshot when it tells of
// a change, so that the dashboard shows a change well before its 2 s read.
// Without the stream (an older share, a failure) the 2 s read goes on alone.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace qv::ui {

class Follower {
 public:
  // `changed` runs on the follower's thread, at most once every 250 ms.
  Follower(int port, std::string token, std::function<void()> changed);
  // With the share's port and token asked for at every connection: a share
  // started again is followed where it listens now.
  Follower(std::function<std::pair<int, std::string>()> where, std::function<void()> changed);
  ~Follower();  // stops and joins the thread
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;

 private:
  void run();
  // One connection: reads until it ends or the follower stops.
  void follow();
  bool stopping();
  bool pause(std::chrono::milliseconds d);  // false once stopping

  std::function<std::pair<int, std::string>()> where_;
  std::function<void()> changed_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::jthread thread_;
};

// What a block of the stream's bytes tells, given where the previous block
// left off: whether a line in it began an event.
struct StreamLines {
  std::string start;  // the beginning of the line being read, at most 6 bytes
  bool midLine = false;
  bool feed(std::string_view bytes);
};

}  // namespace qv::ui
