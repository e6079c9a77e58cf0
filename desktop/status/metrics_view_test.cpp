// The Metrics tab against a loopback stand-in of the share's metrics,
// version and health routes: its states, captions, the 401 renewal, the
// failures that keep the charts, the slot row, and the charts' lines.
#include "desktop/status/metrics_view.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/testing/testing.h"
#include "desktop/core/net/url.h"
#include "desktop/status/metrics_rules.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "tests/fakes/fake_http.h"

namespace desktop::status {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qvtest::Answer;

constexpr double kGiB = 1073741824.0;

// With self false the three qvSelf keys are left out and not set to 0, so the part about qv itself
// and its line have no value. 104857600 bytes are 100 MiB, which the captions write as 100 MB.
json sample(int64_t at, double mem, double swap, double cpu, bool self = true) {
  json s = {{"at", at},         {"cpu", cpu},   {"load1", 0.5}, {"memUsed", mem},
            {"swapUsed", swap}, {"qvRss", 0.0}, {"qvProcs", 3}, {"qvCpu", 1.25}};
  if (self) s.update({{"qvSelfRss", 104857600.0}, {"qvSelfProcs", 2}, {"qvSelfCpu", 0.5}});
  return s;
}

json reply(std::vector<json> samples) {
  return {
      {"v", 1},
      {"machine", {{"os", "linux"}, {"cpus", 8}, {"memTotal", 16 * kGiB}, {"swapTotal", 2 * kGiB}}},
      {"every", 5000},
      {"window", 600000},
      {"samples", samples}};
}

Answer later(Answer a, std::chrono::milliseconds d) {
  a.delay = d;
  return a;
}

// The server's handler reads mu, metrics and ptys_level, so they are declared before share:
// members are destroyed in reverse order, and the server goes before what it reads. The harness
// likewise goes before the app.
struct MetricsTab : ::testing::Test {
  std::mutex mu;
  Answer metrics = Answer::json(200, reply({}));
  uint32_t ptys_level = 0;
  // The lock pairs with answer(), which swaps the metrics reply while polling goes on. ptys_level
  // is written without it, so a test sets it before open() starts the first request.
  qvtest::FakeHttpServer share{[this](const qvtest::Recorded& r) {
    std::lock_guard lock(mu);
    if (r.path == "/api/metrics") return metrics;
    if (r.path == "/api/version")
      return Answer::json(200, {{"version", "1"}, {"ptys", ptys_level}});
    if (r.path == "/api/health")
      return Answer::json(200,
                          {{"ptys", {{"max", 64}, {"used", 12}, {"level", "ok"}, {"ghosts", 2}}}});
    return Answer::empty(404);
  }};
  std::atomic<int> fresh{0};
  ui::App app;
  ui::Window* window = nullptr;
  ui::Entity<MetricsView> view;
  std::unique_ptr<ui::testing::Harness> h;
  int reviews = 0;
  ui::Subscription sub;

  void answer(Answer a) {
    std::lock_guard lock(mu);
    metrics = std::move(a);
  }
  // The view soon polls by itself, so the first reply must be set before this call. A period of 1h
  // leaves a single refresh within the test's time, which makes request counts exact.
  void open(std::chrono::milliseconds period = 100ms) {
    ui::kit::init(app);
    window = ui::testing::open_window(app, {900, 900});
    ASSERT_NE(window, nullptr);
    core::ClientSource source =
        [this](bool renew) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
      if (renew) ++fresh;
      core::ShareClient c;
      c.auth.text = "tok";
      c.base = *core::parse_url("http://127.0.0.1:" + std::to_string(share.port()));
      co_return c;
    };
    view = MetricsView::make(*window, app, "ana", source, {.period = period});
    window->set_root(view);
    sub = app.subscribe(view.id(), std::type_index(typeid(ReviewGhosts)),
                        [this](const void*) { ++reviews; });
    h = std::make_unique<ui::testing::Harness>(*window);
    h->draw();
  }
  const MetricsView& v() { return view.read(app); }
  // Waits until at least n refreshes have ended, failed ones included. Drawing on each pass puts
  // the new state on screen, so the checks that follow read current texts.
  bool refreshed(uint64_t n) {
    return h->run_until(
        [&] {
          h->draw();
          return v().refreshes() >= n;
        },
        10s);
  }
};

TEST_F(MetricsTab, ReadingThenCollectingThenThePanels) {
  answer(later(Answer::json(200, reply({sample(1000, 8 * kGiB, 0, 12)})), 200ms));
  open();
  EXPECT_EQ(h->text_of("metrics-body"), "Reading\u2026");
  EXPECT_EQ(h->text_of("metrics-title"), "ana · last 10 minutes");
  ASSERT_TRUE(refreshed(1));
  EXPECT_EQ(h->text_of("metrics-body"), "Collecting: qv takes a sample every few seconds.");
  answer(
      Answer::json(200, reply({sample(1000, 8 * kGiB, 0, 12), sample(6000, 8 * kGiB, kGiB, 40)})));
  // Polling goes on between the steps, so the wait is for one more than the present count and not
  // for a fixed number.
  uint64_t n = v().refreshes();
  ASSERT_TRUE(refreshed(n + 1));
  EXPECT_FALSE(h->find("metrics-body"));
  EXPECT_EQ(h->text_of("metrics-memory-caption"),
            "8.0 GB of 16.0 GB · qv and its terminals 0 MB in 3 processes · qv itself 100 MB in 2");
  EXPECT_EQ(h->text_of("metrics-swap-caption"), "1.0 GB of 2.0 GB · the line is 80%");
  EXPECT_EQ(h->text_of("metrics-cpu-caption"),
            "40% · load 0.50 on 8 cores · qv and its terminals 1.2% · qv itself 0.5%");
  EXPECT_EQ(h->text_of("metrics-level"), "ok");
  EXPECT_FALSE(h->find("metrics-terminals")) << "a share without slots is not asked for health";
  EXPECT_TRUE(share.requests("GET", "/api/health").empty());
}

// An empty 404 has no message and gets the special text; the 500 brings one, which is shown with
// its status. Neither touches the figures kept from the first reply.
TEST_F(MetricsTab, FailuresKeepTheChartsAndTheNextSuccessClearsTheError) {
  json good = reply({sample(1000, 8 * kGiB, 0, 12), sample(6000, 8 * kGiB, 0, 40)});
  answer(Answer::json(200, good));
  open();
  ASSERT_TRUE(refreshed(1));
  answer(Answer::empty(404));
  uint64_t n = v().refreshes();
  ASSERT_TRUE(refreshed(n + 1));
  EXPECT_EQ(h->text_of("metrics-error"),
            "This machine's qv does not report metrics (too old, or Windows). `qv upgrade` there.");
  EXPECT_TRUE(h->find("metrics-memory-chart-canvas")) << "the last figures stay";
  answer(Answer::json(500, {{"error", "sampler stopped"}}));
  ASSERT_TRUE(refreshed(v().refreshes() + 1));
  EXPECT_EQ(h->text_of("metrics-error"), "Could not read the metrics: sampler stopped (500)");
  answer(Answer::json(200, good));
  ASSERT_TRUE(refreshed(v().refreshes() + 1));
  EXPECT_FALSE(h->find("metrics-error"));
}

// The renewed client gets the same 401, so the refresh ends with the second result: one renewal,
// two metrics requests, and one version request made before the error is returned.
TEST_F(MetricsTab, ABare401IsAskedOnceMoreWithARenewedClient) {
  answer(Answer::empty(401));
  open(1h);
  ASSERT_TRUE(refreshed(1));
  EXPECT_EQ(fresh.load(), 1);
  EXPECT_EQ(share.requests("GET", "/api/metrics").size(), 2u) << "no third attempt";
  EXPECT_EQ(share.requests("GET", "/api/version").size(), 1u) << "a failure still asks the version";
  EXPECT_EQ(v().error(), "Could not read the metrics: HTTP 401");
}

TEST_F(MetricsTab, A401WithAMessageIsNotRetried) {
  answer(Answer::json(401, {{"error", "signed out"}}));
  open(1h);
  ASSERT_TRUE(refreshed(1));
  EXPECT_EQ(fresh.load(), 0);
  EXPECT_EQ(share.requests("GET", "/api/metrics").size(), 1u);
}

// A ptys other than 0 in the version reply makes the refresh ask for health. The reply has no
// samples, so the row is also shown to stand without charts, and the two ghosts bring the button.
TEST_F(MetricsTab, TheSlotRowAndItsReview) {
  ptys_level = 1;
  answer(Answer::json(200, reply({})));
  open(1h);
  ASSERT_TRUE(refreshed(1));
  EXPECT_EQ(h->text_of("metrics-slots"), "PTY 12 of 64 · 2 ghost shells");
  ASSERT_TRUE(h->click("review-ghosts"));
  EXPECT_EQ(reviews, 1);
}

// One refresh in flight: the next starts a period after the last answer.
TEST_F(MetricsTab, OneRefreshAtATimeAndNoneOnceTheViewIsGone) {
  answer(later(Answer::json(200, reply({sample(1000, kGiB, 0, 5)})), 150ms));
  // Answers take 150 ms and the period is 10 ms, so a timer that did not wait for the answer would
  // soon have several requests out.
  open(10ms);
  size_t most_ahead = 0;
  ASSERT_TRUE(h->run_until(
      [&] {
        h->draw();
        size_t asked = share.requests("GET", "/api/metrics").size();
        // Requests seen by the server less refreshes ended gives those still out. The min keeps
        // the unsigned difference from wrapping should the refreshes be ahead.
        most_ahead = std::max(most_ahead, asked - std::min<size_t>(asked, v().refreshes()));
        return v().refreshes() >= 4;
      },
      20s));
  EXPECT_LE(most_ahead, 1u) << "never two requests out at once";

  // The tab closes: its poll ends with it.
  struct Blank {
    ui::AnyElement render(ui::Window&, ui::Context<Blank>&) { return ui::div(); }
  };
  // The subscription, the window's root and the fixture's handle are let go below, so if the view
  // is still not released, a task is what holds it.
  auto weak = view.downgrade();
  sub = {};
  window->set_root(app.make_value(Blank{}));
  view = {};
  ASSERT_TRUE(h->run_until(
      [&] {
        h->draw();
        return weak.released();
      },
      10s))
      << "no task keeps the view";
  // A request may be out at this moment, so the first wait allows one more; 600 ms is well over
  // its 150 ms delay. In the second wait the count must stand still.
  size_t asked = share.requests("GET", "/api/metrics").size();
  h->run_for(600ms);
  EXPECT_LE(share.requests("GET", "/api/metrics").size(), asked + 1)
      << "at most the refresh that was out";
  asked = share.requests("GET", "/api/metrics").size();
  h->run_for(600ms);
  EXPECT_EQ(share.requests("GET", "/api/metrics").size(), asked);
}

// Only while its window is active: behind another window it asks nothing,
// and starts again once its window is in front.
TEST_F(MetricsTab, AWindowBehindAnotherAsksNothing) {
  answer(Answer::json(200, reply({sample(1000, kGiB, 0, 5)})));
  open(50ms);
  window->activate();
  ASSERT_TRUE(refreshed(2));
  ASSERT_TRUE(h->run_until(
      [&] {
        h->draw();
        return window->is_active();
      },
      5s))
      << "the platform activates windows";
  ui::Window* front = ui::testing::open_window(app, {300, 200});
  ASSERT_NE(front, nullptr);
  front->activate();
  ASSERT_TRUE(h->run_until(
      [&] {
        h->draw();
        return !window->is_active();
      },
      5s));
  // What was out when it went behind may still land; then nothing.
  h->run_for(200ms);
  // The 500 ms that follow are ten periods of 50 ms, enough for a poll that ignored the window's
  // state to show itself.
  uint64_t behind = v().refreshes();
  size_t asked = share.requests("GET", "/api/metrics").size();
  h->run_for(500ms);
  EXPECT_EQ(share.requests("GET", "/api/metrics").size(), asked);
  EXPECT_EQ(v().refreshes(), behind);
  window->activate();
  ASSERT_TRUE(refreshed(behind + 2)) << "in front again, it refreshes again";
}

// A fixed reply: memory in use at 100 %, the qv tree at 0 %.
TEST_F(MetricsTab, TheChartsLinesLieWhereTheirPercentagesAre) {
  std::vector<json> samples;
  // 120 samples 5 s apart fill the ten minutes. self is false because 100 MB of 16 GB is 0.6 %, a
  // line that would lie almost on the qv tree's line at 0 %.
  for (int i = 0; i < 120; ++i) samples.push_back(sample(i * 5000, 16 * kGiB, 0, 50, false));
  answer(Answer::json(200, reply(samples)));
  open(1h);
  ASSERT_TRUE(refreshed(1));
  h->draw();
  auto chart = h->bounds_of("metrics-memory-chart-canvas");
  ASSERT_TRUE(chart);
  EXPECT_EQ(chart->size.height, 150);
  // The x axis names every 24th point, the last being -0:00.
  EXPECT_TRUE(h->find("metrics-memory-chart-frame-x-23"));
  EXPECT_FALSE(h->find("metrics-memory-chart-frame-x-24"));
  EXPECT_EQ(h->text_of("metrics-memory-chart-frame-x-119"), "-0:00");
  QImage img;
  window->render_to(img);
  theme::Palette p = theme::app_palette(app);
  QColor machine(p.dark ? 0x7dd3fc : 0x358eb5);
  QColor qv(p.dark ? 0xa78bfa : 0x9073df);
  // The chart may start between pixels: a line then covers two rows. The
  // most coloured row near where the line should be is it, in its hue.
  const int x = static_cast<int>(chart->origin.x + chart->size.width / 2);
  // Looks at the seven rows around y and takes the one with the highest saturation. It passes when
  // that row is at most 1 px from y, its hue is within 12 degrees of the wanted one and its
  // saturation is at least 60.
  auto line_near = [&](float y, const QColor& want) -> ::testing::AssertionResult {
    int best = -1, best_sat = -1;
    for (int r = static_cast<int>(y) - 3; r <= static_cast<int>(y) + 3; ++r) {
      int s = QColor(img.pixel(x, r)).saturation();
      if (s > best_sat) best_sat = s, best = r;
    }
    QColor got(img.pixel(x, best));
    if (std::abs(best - y) > 1)
      return ::testing::AssertionFailure() << "the line is at " << best << ", not " << y;
    // Hue is a circle: 358 and 2 differ by 356 one way and by 4 the other, and the shorter way
    // counts.
    int dh = std::abs(got.hue() - want.hue());
    if (std::min(dh, 360 - dh) > 12 || got.saturation() < 60)
      return ::testing::AssertionFailure()
             << got.name().toStdString() << " is not in " << want.name().toStdString();
    return ::testing::AssertionSuccess();
  };
  // In a canvas 150 px high, 100 % is at 10 px and 0 % at 132 px, which leaves 122 px for the
  // scale.
  EXPECT_TRUE(line_near(chart->origin.y + 10, machine)) << "100 % lies 10 px below the top";
  EXPECT_TRUE(line_near(chart->origin.y + chart->size.height - 18, qv))
      << "0 % lies 18 px above the bottom";
  // 60 px down is 50 of those 122 px, about 59 % on the scale, well clear of both lines.
  EXPECT_LT(QColor(img.pixel(x, static_cast<int>(chart->origin.y + 60))).value(), 100)
      << "between them only the faint fill";
}

}  // namespace
}  // namespace desktop::status
