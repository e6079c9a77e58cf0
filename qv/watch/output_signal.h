// Tells a waiting answer that its pane printed, so that it reads the screen
// when it changes rather than after a fixed pause. A pane's output is
// counted only while some `Watch` of it is open; otherwise `Note` returns at
// once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace qv::watch {

class OutputSignal {
 public:
  // One waiter's view of a pane's output, from its opening on.
  class Watch {
   public:
    Watch(OutputSignal& signal, std::string pane);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Until the pane prints (since the watch opened or the last wait) and
    // then stays quiet for 30 ms, or until `limit` passes; whether it
    // printed.
    bool Wait(std::chrono::milliseconds limit);

   private:
    OutputSignal& signal_;
    const std::string pane_;
    uint64_t seen_ = 0;
  };

  // A chunk of the pane's output came.
  void Note(const std::string& pane);

 private:
  struct Count {
    uint64_t chunks = 0;
    int watches = 0;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Count> panes_;
  std::atomic<int> watches_{0};  // open watches of any pane
};

}  // namespace qv::watch
