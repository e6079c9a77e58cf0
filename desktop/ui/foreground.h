// The UI thread's queue on Qt's event loop: a call posted from any thread
// runs on the thread of the object that receives it (the UI thread), in the
// order posted. Posts after shutdown are dropped.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "desktop/core/net/foreground.h"

class QObject;

namespace desktop::ui {

class QtForeground final : public core::Foreground {
 public:
  // Must be made on the UI thread, after the Qt application exists.
  QtForeground();
  ~QtForeground() override;
  void post(std::function<void()> call) override;
  // Drops every later post; pending ones do not run.
  void shutdown();
  // The object whose thread runs the calls (timers hang on it too).
  QObject* receiver() const { return receiver_; }

 private:
  std::mutex mu_;
  QObject* receiver_ = nullptr;
  std::shared_ptr<bool> open_;
};

}  // namespace desktop::ui
