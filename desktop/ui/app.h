// The application: it owns every entity, the globals, the windows, the
// action registry and keymap, and the queue of effects (notifications,
// events, deferred calls) that run after the outermost update. Everything
// here is used on the UI thread only; other threads reach it through the
// foreground queue.
#pragma once

#include <cassert>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "desktop/core/net/foreground.h"
#include "desktop/ui/action.h"
#include "desktop/ui/assets.h"
#include "desktop/ui/keymap.h"
#include "desktop/ui/task.h"

namespace desktop::ui {

class App;
class Window;
struct Menu;
template <class T>
class Context;
template <class T>
class Entity;
template <class T>
class WeakEntity;

using EntityId = uint64_t;

// Ends a subscription or observer when dropped, unless detached.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
  Subscription(Subscription&&) noexcept = default;
  Subscription& operator=(Subscription&& o) noexcept {
    end();
    alive_ = std::move(o.alive_);
    return *this;
  }
  ~Subscription() { end(); }
  void detach() { alive_.reset(); }

 private:
  void end() {
    if (alive_) *alive_ = false;
    alive_.reset();
  }
  std::shared_ptr<bool> alive_;
};

namespace detail {

struct CellBase {
  CellBase(App* a, EntityId i, std::weak_ptr<bool> alive)
      : app(a), id(i), app_alive(std::move(alive)) {}
  virtual ~CellBase();
  App* app;
  EntityId id;
  std::weak_ptr<bool> app_alive;
  bool busy = false;
};

template <class T>
struct Cell final : CellBase {
  using CellBase::CellBase;
  std::optional<T> value;
  std::vector<std::function<void(T&, App&)>> release_hooks;
  ~Cell() override;
};

[[noreturn]] inline void busy_entity(EntityId id) {
  std::fprintf(stderr, "entity %llu is already being updated\n",
               static_cast<unsigned long long>(id));
  std::abort();
}

}  // namespace detail

// A strong handle: the entity lives while one exists.
template <class T>
class Entity {
 public:
  Entity() = default;
  explicit Entity(std::shared_ptr<detail::Cell<T>> cell) : cell_(std::move(cell)) {}
  EntityId id() const { return cell_ ? cell_->id : 0; }
  explicit operator bool() const { return static_cast<bool>(cell_); }
  friend bool operator==(const Entity& a, const Entity& b) { return a.cell_ == b.cell_; }

  WeakEntity<T> downgrade() const { return WeakEntity<T>(cell_); }
  const T& read(const App&) const { return *cell_->value; }
  // f(T&, Context<T>&); its result is returned.
  template <class F>
  decltype(auto) update(App& app, F&& f) const;

 private:
  template <class U>
  friend class WeakEntity;
  std::shared_ptr<detail::Cell<T>> cell_;
};

// A weak handle: it does nothing once the entity was released.
template <class T>
class WeakEntity {
 public:
  WeakEntity() = default;
  explicit WeakEntity(std::weak_ptr<detail::Cell<T>> cell) : cell_(std::move(cell)) {}
  std::optional<Entity<T>> upgrade() const {
    auto c = cell_.lock();
    if (!c || !c->value) return std::nullopt;
    return Entity<T>(std::move(c));
  }
  bool released() const { return !upgrade(); }
  // Runs f(T&, Context<T>&) and answers true, or false when released
  // ("entity released").
  template <class F>
  bool update(App& app, F&& f) const {
    auto e = upgrade();
    if (!e) return false;
    e->update(app, std::forward<F>(f));
    return true;
  }

 private:
  std::weak_ptr<detail::Cell<T>> cell_;
};

class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Makes an entity whose value `build(Context<T>&)` returns.
  template <class T, class Build>
  Entity<T> make(Build&& build);
  template <class T>
  Entity<T> make_value(T value) {
    return make<T>([&](Context<T>&) { return std::move(value); });
  }

  // Runs f(App&) as one update: effects run when the outermost one ends.
  template <class F>
  void update(F&& f) {
    begin_update();
    f(*this);
    end_update();
  }
  // Queues f(App&) to run after the current update (at once when idle).
  void defer(std::function<void(App&)> f);

  // The one asset source of the application and what was read from it.
  Assets& assets() { return assets_; }

  // Globals keyed by type; observers run after the update that set them.
  template <class G>
  void set_global(G value) {
    globals_[std::type_index(typeid(G))] = std::make_shared<G>(std::move(value));
    global_changed(std::type_index(typeid(G)));
  }
  template <class G>
  bool has_global() const {
    return globals_.count(std::type_index(typeid(G))) != 0;
  }
  template <class G>
  G* try_global() {
    auto it = globals_.find(std::type_index(typeid(G)));
    return it == globals_.end() ? nullptr : static_cast<G*>(it->second.get());
  }
  template <class G>
  G& global() {
    G* g = try_global<G>();
    if (!g) {
      std::fprintf(stderr, "no global %s\n", typeid(G).name());
      std::abort();
    }
    return *g;
  }
  // Created with its default on first use; f(G&, App&); observers notified.
  template <class G, class F>
  decltype(auto) update_global(F&& f) {
    if (!has_global<G>()) globals_[std::type_index(typeid(G))] = std::make_shared<G>();
    auto keep = globals_[std::type_index(typeid(G))];
    begin_update();
    global_changed(std::type_index(typeid(G)));
    if constexpr (std::is_void_v<decltype(f(std::declval<G&>(), *this))>) {
      f(*static_cast<G*>(keep.get()), *this);
      end_update();
    } else {
      auto r = f(*static_cast<G*>(keep.get()), *this);
      end_update();
      return r;
    }
  }
  template <class G>
  Subscription observe_global(std::function<void(App&)> f) {
    return add_global_observer(std::type_index(typeid(G)), std::move(f));
  }

  // Notifies observers of the entity and redraws the windows that drew it.
  void notify(EntityId id);
  Subscription observe(EntityId id, std::function<void()> f);
  Subscription subscribe(EntityId emitter, std::type_index event,
                         std::function<void(const void*)> f);
  void emit(EntityId emitter, std::type_index event, std::shared_ptr<const void> payload);

  // Timers and the UI thread's queue.
  std::shared_ptr<core::Foreground> foreground() const { return foreground_; }
  Task timer(std::chrono::milliseconds delay, std::function<void(App&)> f);
  Task interval(std::chrono::milliseconds period, std::function<void(App&)> f);

  // Actions and the keymap.
  ActionRegistry& action_registry() { return registry_; }
  Keymap& keymap() { return keymap_; }
  // An application-wide handler: it answers an action that no element on
  // the focused path took.
  template <class A>
  void on_action(std::function<void(const A&, App&)> f) {
    global_actions_[type_key<A>()] = [f = std::move(f)](const Action& a, App& app) {
      f(*a.as<A>(), app);
    };
  }
  bool has_global_action(const Action& a) const { return global_actions_.count(a.type_id()) != 0; }
  // Runs the application-wide handler; false when there is none.
  bool dispatch_global_action(const Action& a);

  // Windows, in the order they were opened.
  std::vector<Window*> windows() const;
  Window* window(uint64_t handle) const;
  Window* active_window() const;
  Window& add_window(std::unique_ptr<Window> w);
  void remove_window(uint64_t handle);
  Subscription on_window_closed(std::function<void(App&)> f);

  // Menus: the bar every window shows.
  void set_menus(std::vector<Menu> menus);
  const std::vector<Menu>& menus() const;

  // Quitting: the run loop ends, then every quit observer runs once.
  void quit();
  Subscription on_quit(std::function<void(App&)> f);
  void run_quit_observers();
  bool quitting() const { return quitting_; }

  void begin_update() { ++depth_; }
  void end_update();
  bool updating() const { return depth_ > 0; }

  std::shared_ptr<bool> alive_token() const { return alive_; }
  EntityId next_entity_id() { return ++next_id_; }
  void entity_released(EntityId id);

 private:
  struct Observer {
    std::shared_ptr<bool> alive;
    std::function<void()> fn;
  };
  struct EventSub {
    std::shared_ptr<bool> alive;
    std::type_index type;
    std::function<void(const void*)> fn;
  };
  struct AppObserver {
    std::shared_ptr<bool> alive;
    std::function<void(App&)> fn;
  };

  void global_changed(std::type_index type);
  Subscription add_global_observer(std::type_index type, std::function<void(App&)> f);
  void push_effect(std::function<void()> f);
  void flush_effects();
  static void run_app_observers(std::vector<AppObserver>& list, App& app);

  std::shared_ptr<bool> alive_;
  std::shared_ptr<core::Foreground> foreground_;
  void* timer_owner_ = nullptr;  // the event loop object that owns timers
  int depth_ = 0;
  bool flushing_ = false;
  bool quitting_ = false;
  EntityId next_id_ = 0;
  std::deque<std::function<void()>> effects_;
  std::unordered_set<EntityId> pending_notify_;
  std::unordered_map<EntityId, std::vector<Observer>> observers_;
  std::unordered_map<EntityId, std::vector<EventSub>> subscribers_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> globals_;
  Assets assets_;
  std::unordered_map<std::type_index, std::vector<AppObserver>> global_observers_;
  std::unordered_map<const void*, std::function<void(const Action&, App&)>> global_actions_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::vector<AppObserver> window_closed_;
  std::vector<AppObserver> quit_observers_;
  std::shared_ptr<std::vector<Menu>> menus_;
  ActionRegistry registry_;
  Keymap keymap_;
};

// What an update of one entity may do.
template <class T>
class Context {
 public:
  Context(App& app, std::shared_ptr<detail::Cell<T>> cell) : app_(app), cell_(std::move(cell)) {}

  App& app() { return app_; }
  operator App&() { return app_; }
  EntityId entity_id() const { return cell_->id; }
  Entity<T> entity() const { return Entity<T>(cell_); }
  WeakEntity<T> weak_entity() const { return WeakEntity<T>(cell_); }

  void notify() { app_.notify(cell_->id); }

  template <class E>
  void emit(E event) {
    app_.emit(cell_->id, std::type_index(typeid(E)), std::make_shared<const E>(std::move(event)));
  }

  // f(T&, const E&, Context<T>&) for each E that `emitter` emits, while
  // this entity lives.
  template <class E, class U, class F>
  Subscription subscribe(const Entity<U>& emitter, F f) {
    return subscribe<E>(emitter.id(), std::move(f));
  }
  // The same for an emitter known by its id.
  template <class E, class F>
  Subscription subscribe(EntityId emitter, F f) {
    auto weak = weak_entity();
    App* app = &app_;
    return app_.subscribe(
        emitter, std::type_index(typeid(E)), [weak, app, f](const void* ev) mutable {
          weak.update(*app,
                      [&](T& self, Context<T>& cx) { f(self, *static_cast<const E*>(ev), cx); });
        });
  }
  // f(T&, Context<T>&) whenever `other` notifies.
  template <class U, class F>
  Subscription observe(const Entity<U>& other, F f) {
    auto weak = weak_entity();
    App* app = &app_;
    return app_.observe(other.id(), [weak, app, f]() mutable {
      weak.update(*app, [&](T& self, Context<T>& cx) { f(self, cx); });
    });
  }
  template <class G, class F>
  Subscription observe_global(F f) {
    auto weak = weak_entity();
    return app_.observe_global<G>([weak, f](App& app) mutable {
      weak.update(app, [&](T& self, Context<T>& cx) { f(self, cx); });
    });
  }
  // f(T&, Context<T>&) after the current update; nothing when released.
  template <class F>
  void defer(F f) {
    auto weak = weak_entity();
    app_.defer([weak, f](App& app) mutable {
      weak.update(app, [&](T& self, Context<T>& cx) { f(self, cx); });
    });
  }
  // f(T&, App&) when the entity is released.
  void on_release(std::function<void(T&, App&)> f) { cell_->release_hooks.push_back(std::move(f)); }

  // f(T&, Context<T>&) once after `delay`, holding only a weak handle.
  template <class F>
  Task timer(std::chrono::milliseconds delay, F f) {
    auto weak = weak_entity();
    return app_.timer(delay, [weak, f](App& app) mutable {
      weak.update(app, [&](T& self, Context<T>& cx) { f(self, cx); });
    });
  }
  template <class F>
  Task interval(std::chrono::milliseconds period, F f) {
    auto weak = weak_entity();
    return app_.interval(period, [weak, f](App& app) mutable {
      weak.update(app, [&](T& self, Context<T>& cx) { f(self, cx); });
    });
  }
  // f(T&, std::optional<R>, Context<T>&) when the answer arrives on the UI
  // thread; dropped when the entity is gone or the task was cancelled.
  template <class R, class F>
  Task await(OneShot<R> answer, F f) {
    auto alive = std::make_shared<bool>(true);
    auto weak = weak_entity();
    App* app = &app_;
    std::weak_ptr<bool> app_alive = app_.alive_token();
    std::move(answer).then([alive, weak, app, app_alive, f](std::optional<R> v) mutable {
      if (!*alive || app_alive.expired()) return;
      *alive = false;
      app->update([&](App& a) {
        weak.update(a, [&](T& self, Context<T>& cx) { f(self, std::move(v), cx); });
      });
    });
    return Task(alive);
  }

  template <class U, class Build>
  Entity<U> make(Build&& build) {
    return app_.make<U>(std::forward<Build>(build));
  }

 private:
  App& app_;
  std::shared_ptr<detail::Cell<T>> cell_;
};

template <class T>
detail::Cell<T>::~Cell() {
  if (value && !app_alive.expired()) {
    auto hooks = std::move(release_hooks);
    for (auto& h : hooks) h(*value, *app);
  }
  value.reset();
}

template <class T>
template <class F>
decltype(auto) Entity<T>::update(App& app, F&& f) const {
  auto cell = cell_;
  if (cell->busy) detail::busy_entity(cell->id);
  cell->busy = true;
  app.begin_update();
  Context<T> cx(app, cell);
  struct Done {
    detail::Cell<T>* c;
    App& a;
    ~Done() {
      c->busy = false;
      a.end_update();
    }
  } done{cell.get(), app};
  return f(*cell->value, cx);
}

template <class T, class Build>
Entity<T> App::make(Build&& build) {
  auto cell = std::make_shared<detail::Cell<T>>(this, next_entity_id(), alive_);
  begin_update();
  {
    Context<T> cx(*this, cell);
    cell->busy = true;
    cell->value.emplace(build(cx));
    cell->busy = false;
  }
  end_update();
  return Entity<T>(std::move(cell));
}

}  // namespace desktop::ui
