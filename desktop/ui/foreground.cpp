#include "desktop/ui/foreground.h"

#include <QCoreApplication>
#include <QObject>

namespace desktop::ui {

QtForeground::QtForeground() : receiver_(new QObject()), open_(std::make_shared<bool>(true)) {}

QtForeground::~QtForeground() {
  shutdown();
}

void QtForeground::post(std::function<void()> call) {
  std::lock_guard lock(mu_);
  if (!receiver_) return;
  std::weak_ptr<bool> open = open_;
  QMetaObject::invokeMethod(
      receiver_,
      [open, call = std::move(call)]() {
        if (auto o = open.lock(); o && *o) call();
      },
      Qt::QueuedConnection);
}

void QtForeground::shutdown() {
  QObject* r = nullptr;
  {
    std::lock_guard lock(mu_);
    if (open_) *open_ = false;
    r = receiver_;
    receiver_ = nullptr;
  }
  delete r;
}

}  // namespace desktop::ui
