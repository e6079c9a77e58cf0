// The terminal the dashboard owns while it runs: raw input, the alternate
// screen, key names from the bytes typed, and one write per frame. The
// terminal is put back as it was however the process ends: by `close`, or
// from the handler of a terminating signal.
#pragma once

#include <termios.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"

namespace qv::ui {

// The key names in a block of input bytes, in order.
std::vector<std::string> splitKeys(std::string_view block);

// Where the reader hands its keys: `put` waits while the queue is full and
// gives false once the screen is being closed; `end` tells that input ended.
struct KeySink {
  std::function<bool(std::string)> put;
  std::function<void()> end;
};

class Screen {
 public:
  // Checks that standard input and output are terminals, enters the full
  // screen and starts the key reader.
  static base::Result<std::unique_ptr<Screen>> open(KeySink sink);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  base::Status enter();  // raw mode, alternate screen, cleared
  void leave();          // normal screen, cursor shown, saved mode back
  void close();          // pause, leave, stop the reader
  void pause();          // returns once the reader has let go of the input
  void resume();
  std::pair<int, int> size() const;  // width, height; 80x24 when unknown or tiny
  // Writes a frame in one write: home, the lines joined by "\r\n", each reset.
  void draw(const std::vector<std::string>& lines);
  // Writes bytes as they are (a clear after a resize, banners).
  void write(std::string_view bytes);

  // Raw mode on the input for one key press (handing over); restores after.
  std::string readOneKey();

 private:
  explicit Screen(KeySink sink);
  void read();

  void wake();  // ends the reader's current wait at once

  KeySink sink_;
  std::string buf_;  // the frame, written at once
  // Guards paused_, reading_ and stop_; never held while the reader waits on
  // the terminal, so pausing cannot be starved by the reader's loop.
  std::mutex mu_;
  bool paused_ = false;
  bool reading_ = false;  // the reader is taking bytes off the input
  bool stop_ = false;
  std::condition_variable changed_;  // told when any of the three changes
  int wake_[2] = {-1, -1};           // a pipe that interrupts the reader's wait
  std::jthread reader_;
};

// The frame's bytes, as `draw` writes them (for measuring).
std::string frameBytes(const std::vector<std::string>& lines);

}  // namespace qv::ui
