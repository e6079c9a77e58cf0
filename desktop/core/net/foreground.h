// The UI thread as the desktop core sees it: a queue of calls run there in
// the order posted. The element layer implements it on the toolkit's event
// loop; the core never touches the toolkit itself.
#pragma once

#include <functional>

namespace desktop::core {

class Foreground {
 public:
  virtual ~Foreground() = default;
  // Queues `call` to run on the UI thread. Safe from any thread; never runs
  // `call` before returning.
  virtual void post(std::function<void()> call) = 0;
};

}  // namespace desktop::core
