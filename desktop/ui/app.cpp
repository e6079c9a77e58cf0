#include "desktop/ui/app.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include "desktop/ui/foreground.h"
#include "desktop/ui/menu.h"
#include "desktop/ui/window.h"

namespace desktop::ui {

detail::CellBase::~CellBase() {
  if (!app_alive.expired()) app->entity_released(id);
}

App::App() : alive_(std::make_shared<bool>(true)), menus_(std::make_shared<std::vector<Menu>>()) {
  auto fg = std::make_shared<QtForeground>();
  timer_owner_ = fg->receiver();
  foreground_ = fg;
}

App::~App() {
  // Windows first: their views may hold entities whose release hooks
  // look at the app.
  while (!windows_.empty()) {
    auto w = std::move(windows_.back());
    windows_.pop_back();
    w.reset();
  }
  effects_.clear();
  globals_.clear();
  *alive_ = false;
  alive_.reset();
  static_cast<QtForeground*>(foreground_.get())->shutdown();
}

void App::end_update() {
  if (--depth_ == 0 && !flushing_) flush_effects();
}

void App::push_effect(std::function<void()> f) {
  effects_.push_back(std::move(f));
  if (depth_ == 0 && !flushing_) flush_effects();
}

void App::flush_effects() {
  flushing_ = true;
  while (!effects_.empty()) {
    auto f = std::move(effects_.front());
    effects_.pop_front();
    ++depth_;
    f();
    --depth_;
  }
  flushing_ = false;
}

void App::defer(std::function<void(App&)> f) {
  push_effect([this, f = std::move(f)] { f(*this); });
}

void App::notify(EntityId id) {
  if (!pending_notify_.insert(id).second) return;
  push_effect([this, id] {
    pending_notify_.erase(id);
    auto it = observers_.find(id);
    if (it != observers_.end()) {
      auto list = it->second;  // observers may subscribe while running
      for (auto& o : list)
        if (*o.alive) o.fn();
      auto& live = observers_[id];
      std::erase_if(live, [](const Observer& o) { return !*o.alive; });
    }
    for (auto& w : windows_)
      if (w->drew_entity(id)) w->invalidate();
  });
}

Subscription App::observe(EntityId id, std::function<void()> f) {
  auto alive = std::make_shared<bool>(true);
  observers_[id].push_back({alive, std::move(f)});
  return Subscription(alive);
}

Subscription App::subscribe(EntityId emitter, std::type_index event,
                            std::function<void(const void*)> f) {
  auto alive = std::make_shared<bool>(true);
  subscribers_[emitter].push_back({alive, event, std::move(f)});
  return Subscription(alive);
}

void App::emit(EntityId emitter, std::type_index event, std::shared_ptr<const void> payload) {
  push_effect([this, emitter, event, payload = std::move(payload)] {
    auto it = subscribers_.find(emitter);
    if (it == subscribers_.end()) return;
    auto list = it->second;
    for (auto& s : list)
      if (*s.alive && s.type == event) s.fn(payload.get());
    auto found = subscribers_.find(emitter);
    if (found != subscribers_.end())
      std::erase_if(found->second, [](const EventSub& s) { return !*s.alive; });
  });
}

void App::entity_released(EntityId id) {
  observers_.erase(id);
  subscribers_.erase(id);
  pending_notify_.erase(id);
}

void App::global_changed(std::type_index type) {
  push_effect([this, type] {
    auto it = global_observers_.find(type);
    if (it != global_observers_.end()) run_app_observers(it->second, *this);
  });
}

Subscription App::add_global_observer(std::type_index type, std::function<void(App&)> f) {
  auto alive = std::make_shared<bool>(true);
  global_observers_[type].push_back({alive, std::move(f)});
  return Subscription(alive);
}

void App::run_app_observers(std::vector<AppObserver>& list, App& app) {
  auto copy = list;
  for (auto& o : copy)
    if (*o.alive) o.fn(app);
  std::erase_if(list, [](const AppObserver& o) { return !*o.alive; });
}

Task App::timer(std::chrono::milliseconds delay, std::function<void(App&)> f) {
  auto alive = std::make_shared<bool>(true);
  std::weak_ptr<bool> app_alive = alive_;
  QTimer::singleShot(std::chrono::milliseconds(std::max<int64_t>(0, delay.count())),
                     static_cast<QObject*>(timer_owner_),
                     [this, alive, app_alive, f = std::move(f)] {
                       if (!*alive || app_alive.expired()) return;
                       *alive = false;
                       update([&](App& app) { f(app); });
                     });
  return Task(alive);
}

Task App::interval(std::chrono::milliseconds period, std::function<void(App&)> f) {
  auto alive = std::make_shared<bool>(true);
  std::weak_ptr<bool> app_alive = alive_;
  auto* t = new QTimer(static_cast<QObject*>(timer_owner_));
  t->setInterval(std::chrono::milliseconds(std::max<int64_t>(1, period.count())));
  QObject::connect(t, &QTimer::timeout, t, [this, t, alive, app_alive, f = std::move(f)] {
    if (!*alive || app_alive.expired()) {
      t->stop();
      t->deleteLater();
      return;
    }
    update([&](App& app) { f(app); });
  });
  t->start();
  return Task(alive);
}

bool App::dispatch_global_action(const Action& a) {
  auto it = global_actions_.find(a.type_id());
  if (it == global_actions_.end()) return false;
  auto fn = it->second;
  update([&](App& app) { fn(a, app); });
  return true;
}

std::vector<Window*> App::windows() const {
  std::vector<Window*> out;
  for (auto& w : windows_) out.push_back(w.get());
  return out;
}

Window* App::window(uint64_t handle) const {
  for (auto& w : windows_)
    if (w->handle() == handle) return w.get();
  return nullptr;
}

Window* App::active_window() const {
  for (auto& w : windows_)
    if (w->is_active()) return w.get();
  return nullptr;
}

Window& App::add_window(std::unique_ptr<Window> w) {
  windows_.push_back(std::move(w));
  return *windows_.back();
}

void App::remove_window(uint64_t handle) {
  for (size_t i = 0; i < windows_.size(); ++i) {
    if (windows_[i]->handle() != handle) continue;
    auto w = std::move(windows_[i]);
    windows_.erase(windows_.begin() + static_cast<long>(i));
    // The window object goes on the next turn of the loop, so that a close
    // asked from inside the window's own dispatch finishes first; the
    // observers run after the current update.
    std::shared_ptr<Window> gone(std::move(w));
    foreground_->post([gone]() mutable { gone.reset(); });
    defer([](App& app) { run_app_observers(app.window_closed_, app); });
    return;
  }
}

Subscription App::on_window_closed(std::function<void(App&)> f) {
  auto alive = std::make_shared<bool>(true);
  window_closed_.push_back({alive, std::move(f)});
  return Subscription(alive);
}

void App::set_menus(std::vector<Menu> menus) {
  *menus_ = std::move(menus);
  for (auto& w : windows_) w->install_menus();
}

const std::vector<Menu>& App::menus() const {
  return *menus_;
}

void App::quit() {
  quitting_ = true;
  if (QCoreApplication::instance()) QCoreApplication::exit(0);
}

Subscription App::on_quit(std::function<void(App&)> f) {
  auto alive = std::make_shared<bool>(true);
  quit_observers_.push_back({alive, std::move(f)});
  return Subscription(alive);
}

void App::run_quit_observers() {
  auto list = std::move(quit_observers_);
  quit_observers_.clear();
  for (auto& o : list)
    if (*o.alive) o.fn(*this);
}

}  // namespace desktop::ui
