#include "desktop/ui/app.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>

#include "desktop/ui/testing/harness.h"

namespace desktop::ui {
namespace {

struct Counter {
  int value = 0;
};
struct Changed {
  int value;
};
struct Watcher {
  std::vector<int> seen;
  int notified = 0;
  Subscription sub, obs;
};

void pump(std::chrono::milliseconds d = std::chrono::milliseconds(50)) {
  auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(App, EventsAndNotifyReachSubscribersAfterTheUpdate) {
  App app;
  auto counter = app.make_value(Counter{});
  auto watcher = app.make<Watcher>([&](Context<Watcher>& cx) {
    Watcher w;
    w.sub = cx.subscribe<Changed>(counter, [](Watcher& self, const Changed& e, Context<Watcher>&) {
      self.seen.push_back(e.value);
    });
    w.obs = cx.observe(counter, [](Watcher& self, Context<Watcher>&) { ++self.notified; });
    return w;
  });
  bool ran_inside = false;
  counter.update(app, [&](Counter& c, Context<Counter>& cx) {
    c.value = 7;
    cx.emit(Changed{7});
    cx.notify();
    cx.notify();  // one notification per update
    ran_inside = watcher.read(app).seen.empty();
  });
  EXPECT_TRUE(ran_inside) << "effects must wait for the update to end";
  EXPECT_EQ(watcher.read(app).seen, std::vector<int>{7});
  EXPECT_EQ(watcher.read(app).notified, 1);

  // Dropping the subscription stops the events.
  watcher.update(app, [](Watcher& w, Context<Watcher>&) { w.sub = Subscription(); });
  counter.update(app, [](Counter&, Context<Counter>& cx) { cx.emit(Changed{8}); });
  EXPECT_EQ(watcher.read(app).seen, std::vector<int>{7});
}

TEST(App, ReleasedSubscriberGetsNothingAndWeakHandlesDoNothing) {
  App app;
  auto counter = app.make_value(Counter{});
  int calls = 0;
  WeakEntity<Watcher> weak;
  {
    auto watcher = app.make<Watcher>([&](Context<Watcher>& cx) {
      Watcher w;
      cx.subscribe<Changed>(counter, [&](Watcher&, const Changed&, Context<Watcher>&) {
          ++calls;
        }).detach();
      return w;
    });
    weak = watcher.downgrade();
    EXPECT_FALSE(weak.released());
  }
  EXPECT_TRUE(weak.released());
  EXPECT_FALSE(weak.update(app, [](Watcher&, Context<Watcher>&) { ADD_FAILURE(); }));
  counter.update(app, [](Counter&, Context<Counter>& cx) { cx.emit(Changed{1}); });
  EXPECT_EQ(calls, 0);
}

TEST(App, ReleaseHooksRunWithTheValue) {
  App app;
  int seen = -1;
  {
    auto e = app.make<Counter>([&](Context<Counter>& cx) {
      cx.on_release([&](Counter& c, App&) { seen = c.value; });
      return Counter{42};
    });
  }
  EXPECT_EQ(seen, 42);
}

TEST(App, DeferRunsAfterTheUpdateInOrder) {
  App app;
  std::vector<std::string> order;
  app.update([&](App& a) {
    a.defer([&](App&) { order.push_back("first"); });
    a.defer([&](App& b) {
      order.push_back("second");
      b.defer([&](App&) { order.push_back("third"); });
    });
    order.push_back("update");
  });
  EXPECT_EQ(order, (std::vector<std::string>{"update", "first", "second", "third"}));
}

TEST(App, GlobalsAndTheirObservers) {
  App app;
  struct Setting {
    int level = 1;
  };
  int seen = 0;
  auto sub = app.observe_global<Setting>([&](App& a) { seen = a.global<Setting>().level; });
  EXPECT_FALSE(app.has_global<Setting>());
  app.set_global(Setting{3});
  EXPECT_EQ(seen, 3);
  app.update_global<Setting>([](Setting& s, App&) { s.level = 5; });
  EXPECT_EQ(seen, 5);
}

TEST(App, TimersRunOnTheLoopAndCancelWhenDropped) {
  App app;
  auto counter = app.make_value(Counter{});
  Task kept, dropped;
  counter.update(app, [&](Counter&, Context<Counter>& cx) {
    kept = cx.timer(std::chrono::milliseconds(10),
                    [](Counter& c, Context<Counter>&) { c.value += 1; });
    dropped = cx.timer(std::chrono::milliseconds(10),
                       [](Counter& c, Context<Counter>&) { c.value += 100; });
  });
  dropped = Task();
  pump();
  EXPECT_EQ(counter.read(app).value, 1);
}

TEST(App, AnswerFromAnotherThreadArrivesOnTheUiThread) {
  App app;
  auto counter = app.make_value(Counter{});
  auto [tx, rx] = oneshot<int>(app.foreground());
  std::thread::id ui = std::this_thread::get_id(), ran_on;
  Task t;
  counter.update(app, [&](Counter&, Context<Counter>& cx) {
    t = cx.await(std::move(rx), [&](Counter& c, std::optional<int> v, Context<Counter>&) {
      ran_on = std::this_thread::get_id();
      c.value = v.value_or(-1);
    });
  });
  std::thread worker([tx = std::move(tx)]() mutable { tx.send(9); });
  worker.join();
  EXPECT_EQ(counter.read(app).value, 0) << "never before the loop runs";
  pump();
  EXPECT_EQ(counter.read(app).value, 9);
  EXPECT_EQ(ran_on, ui);
}

TEST(App, EntityReleasedWhileATaskRunsDropsTheResult) {
  App app;
  bool delivered = false;
  Task t;
  auto [tx, rx] = oneshot<int>(app.foreground());
  {
    auto counter = app.make_value(Counter{});
    counter.update(app, [&](Counter&, Context<Counter>& cx) {
      t = cx.await(std::move(rx),
                   [&](Counter&, std::optional<int>, Context<Counter>&) { delivered = true; });
    });
    t.detach();  // the task runs on; only the entity goes
  }
  std::thread worker([tx = std::move(tx)]() mutable { tx.send(1); });
  worker.join();
  pump();
  EXPECT_FALSE(delivered);
}

TEST(App, SenderDroppedWithoutAnswerDeliversMissing) {
  App app;
  auto counter = app.make_value(Counter{});
  std::optional<std::optional<int>> got;
  Task t;
  {
    auto [tx, rx] = oneshot<int>(app.foreground());
    counter.update(app, [&](Counter&, Context<Counter>& cx) {
      t = cx.await(std::move(rx),
                   [&](Counter&, std::optional<int> v, Context<Counter>&) { got = v; });
    });
    std::thread worker([tx = std::move(tx)]() mutable { (void)tx; });
    worker.join();
  }
  pump();
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
}

TEST(App, NestedUpdateOfTheSameEntityIsAProgrammingError) {
  App app;
  auto counter = app.make_value(Counter{});
  EXPECT_DEATH(counter.update(app,
                              [&](Counter&, Context<Counter>&) {
                                counter.update(app, [](Counter&, Context<Counter>&) {});
                              }),
               "already being updated");
}

}  // namespace
}  // namespace desktop::ui
