// The status bar and its pop-up as pictures and element boxes: chips and
// their bars, the guard item, the memory item, the PTY badge, the pop-up's
// machines and the clicks' roads.
#include "desktop/status/status_bar.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cstdlib>

#include "desktop/theme/palette.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"

namespace desktop::status {
namespace {

// The view calls build at each render, so a draw picks up the fixture's current input. The
// flexible spacer takes the free height and holds the bar at the window's foot, leaving room above
// it for the pop-up.
struct BarView {
  std::function<ui::AnyElement(ui::App&)> build;
  ui::AnyElement render(ui::Window&, ui::Context<BarView>& cx) {
    return ui::div()
        .size_full()
        .flex_col()
        .justify(ui::Justify::End)
        .child(ui::div().flex_1())
        .child(build(cx.app()));
  }
};

// Within two steps a channel of the colour.
::testing::AssertionResult near(QColor got, ui::Hsla want) {
  // The wanted colour is unpacked into 8-bit red, green and blue to match what QColor reads from
  // the picture; alpha is not compared.
  uint32_t hex = theme::to_hex(theme::rgb_of(want));
  QColor w((hex >> 16) & 255, (hex >> 8) & 255, hex & 255);
  if (std::abs(got.red() - w.red()) <= 2 && std::abs(got.green() - w.green()) <= 2 &&
      std::abs(got.blue() - w.blue()) <= 2)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << got.name().toStdString() << " is not " << w.name().toStdString();
}

// Builds one agent with one window per percentage. The default levels put 97 above both marks; a
// caller passes {} to send none.
records::UsageReport report(std::vector<double> pcts, std::vector<double> levels = {80, 95}) {
  records::UsageAgent a{.agent = "claude", .state = "ok", .plan = "max"};
  int64_t minutes[] = {300, 10080, 60, 30};
  // The lengths repeat after four, so a fifth percentage would get 300 minutes again.
  for (size_t i = 0; i < pcts.size(); ++i)
    a.windows.push_back({.id = "w", .minutes = minutes[i % 4], .usedPercent = pcts[i]});
  return {.agents = {a}, .levels = std::move(levels)};
}

// The harness is declared after the app and so is destroyed before it. Tests change the input,
// call show() and then read boxes, text or the click counters.
struct StatusBarView : ::testing::Test {
  ui::App app;
  ui::Window* window = nullptr;
  std::unique_ptr<ui::testing::Harness> h;
  StatusBarInput in;
  int metrics_clicks = 0, ghosts_clicks = 0, toggles = 0, closes = 0, settings_clicks = 0;

  // The handlers only count, so a click never changes the input: a pop-up opened by a test stays
  // open until the test itself closes it. The fixed clock keeps draws independent of the real
  // time.
  void SetUp() override {
    ui::kit::init(app);
    in.source.name = "ana";
    in.source.os_icon = "linux";
    in.source.color = ui::rgb(0x33aa55);
    in.source.open_metrics = [this](ui::EventContext&) { ++metrics_clicks; };
    in.source.open_ghosts = [this](ui::EventContext&) { ++ghosts_clicks; };
    in.toggle_popup = [this](ui::EventContext&) { ++toggles; };
    in.close_popup = [this](ui::EventContext&) { ++closes; };
    in.open_settings = [this](ui::EventContext&) { ++settings_clicks; };
    in.usage_bounds = std::make_shared<ui::BoundsRecord>();
    in.now_ms = 1'000'000'000'000;
  }
  // The window is opened on the first call and reused later; each call sets a new root and a new
  // harness, so boxes found earlier describe the previous draw. A failed ASSERT here leaves only
  // show(), not the calling test.
  void show() {
    if (!window) {
      window = ui::testing::open_window(app, {900, 600});
      ASSERT_NE(window, nullptr);
    }
    // The lambda holds the fixture pointer and reads the input when it runs, not a copy taken
    // here.
    window->set_root(app.make_value(
        BarView{[this](ui::App& a) { return render_status_bar(in, theme::app_palette(a)); }}));
    h = std::make_unique<ui::testing::Harness>(*window);
    h->draw();
  }
  // Each call paints the whole window anew and cuts the coordinates to whole pixels, so a point at
  // y 2.5 reads row 2.
  QColor at(ui::Point pt) {
    QImage img;
    window->render_to(img);
    return QColor(img.pixel(static_cast<int>(pt.x), static_cast<int>(pt.y)));
  }
};

TEST_F(StatusBarView, AChipAtNinetySevenPercentIsFilledInTheAlertColour) {
  in.source.usage = report({30, 97});
  show();
  auto bar = h->bounds_of("status-bar");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->size.height, kStatusBarHeight);
  auto fill = h->bounds_of("status-usage-chip-0-fill");
  ASSERT_TRUE(fill);
  // The chip's bar is 32 px wide at full: 32 * 97 / 100 = 31.04. It follows the second window's
  // 97, not the first one's 30.
  EXPECT_NEAR(fill->size.width, 31.04f, 0.01f);
  EXPECT_EQ(fill->size.height, 5);
  theme::Palette p = theme::app_palette(app);
  // The sample lies 15 px into a 31 px fill and at half its height, clear of the edges where
  // blending would alter the colour.
  EXPECT_TRUE(near(at({fill->origin.x + 15, fill->origin.y + 2.5f}), p.error));
  std::string chip = h->text_of("status-usage-chip-0");
  // The window labels come from the minutes: 300 is shown as "5h" and 10080, seven days, as
  // "week".
  for (const char* part : {"Claude", "30%", "5h", "\u00b7", "97%", "week"})
    EXPECT_NE(chip.find(part), std::string::npos) << part << " in " << chip;
  EXPECT_FALSE(h->find("status-guard"));
  EXPECT_FALSE(h->find("status-metrics")) << "no figures, no memory item";
  EXPECT_NE(h->text_of("status-machine").find("ana"), std::string::npos);
  ASSERT_TRUE(h->click("status-usage"));
  EXPECT_EQ(toggles, 1);
}

TEST_F(StatusBarView, WithoutChipsTheBarSaysSo) {
  // An agent with no windows gives no chip, so the fallback text stands in although the report is
  // present.
  in.source.usage = records::UsageReport{.agents = {{.agent = "codex", .state = "setup"}}};
  show();
  EXPECT_NE(h->text_of("status-usage").find("No agent usage yet"), std::string::npos);
  EXPECT_FALSE(h->find("status-usage-chip-0"));
  in.source.usage = report({10, 20, 30, 99});
  show();
  EXPECT_FALSE(h->find("status-usage-chip-1"));
  std::string chip = h->text_of("status-usage-chip-0");
  EXPECT_EQ(chip.find("99%"), std::string::npos) << "three windows shown";
  // 32 * 99 / 100 = 31.68, so the window missing from the text still drives the bar.
  EXPECT_NEAR(h->bounds_of("status-usage-chip-0-fill")->size.width, 31.68f, 0.01f)
      << "the bar takes the fourth";
}

TEST_F(StatusBarView, TheGuardAndMemoryItemsAndThePtyBadge) {
  // The two known shares left are 0.4 and 0.25 and the item shows the smaller, 25%. The agent
  // without data adds "no data" instead of hiding that figure.
  in.guard =
      records::Guard{.on = true,
                     .agents = {{.agent = "claude", .state = "go", .left = 0.4, .guarded = true},
                                {.agent = "codex", .state = "go", .left = 0.25, .guarded = true},
                                {.agent = "kimi", .state = "nodata", .guarded = true}}};
  MemoryFigures f;
  // The half is not rounded up: 42.5 is expected as "42%" below.
  f.mem_pct = 42.5;
  f.swap_pct = 3;
  f.level = MemLevel::Ok;
  in.source.figures = f;
  in.source.ptys = records::Ptys{.max = 256, .used = 250, .level = "critical", .ghosts = 7};
  show();
  EXPECT_EQ(h->text_of("status-guard"), "guard 25% · no data");
  EXPECT_EQ(h->text_of("status-metrics"), "mem 42% · swap 3%");
  EXPECT_NE(h->text_of("status-ptys").find("PTY 250/256"), std::string::npos);
  // The items' hover texts.
  EXPECT_EQ(h->tooltip_of("status-metrics"),
            "Memory and swap now; swap over the last ten minutes. Click for Metrics");
  EXPECT_EQ(h->tooltip_of("status-ptys"),
            "250 of 256 terminals in use, 7 by ghost shells (critical). Click to review.");
  EXPECT_TRUE(h->tooltip_of("status-guard").starts_with("Usage guard on: "))
      << h->tooltip_of("status-guard");
  ASSERT_TRUE(h->click("status-metrics"));
  ASSERT_TRUE(h->click("status-ptys"));
  ASSERT_TRUE(h->click("status-guard"));
  EXPECT_EQ(metrics_clicks, 1);
  EXPECT_EQ(ghosts_clicks, 1);
  EXPECT_EQ(settings_clicks, 1);

  // Another machine's bar never shows this machine's guard; an ok level no
  // badge; a guard that is off no item.
  in.source_local = false;
  // Only the level changes, while 250 of 256 stay in use, so the level and not the count decides
  // whether the badge appears.
  in.source.ptys->level = "ok";
  show();
  EXPECT_FALSE(h->find("status-guard"));
  EXPECT_FALSE(h->find("status-ptys"));
  // The bar is back on this machine before the guard goes off, so the switch alone explains the
  // missing item.
  in.source_local = true;
  in.guard->on = false;
  show();
  EXPECT_FALSE(h->find("status-guard"));
}

TEST_F(StatusBarView, ThePopUpListsTheMachinesWithSomethingToShow) {
  in.popup_open = true;
  MachineCard local = in.source;
  // This report carries no levels, yet the 97% row must still be drawn in the error colour.
  local.usage = report({30, 97, 50, 60}, {});
  // With a name but no figures, usage or terminals, this card has nothing to draw.
  MachineCard empty;
  empty.name = "quiet";
  MachineCard other;
  other.name = "bo";
  MemoryFigures f;
  f.mem_pct = 10;
  f.no_swap = true;
  other.figures = f;
  int other_metrics = 0;
  // The counter is a local taken by reference, so this handler may be clicked only within this
  // test.
  other.open_metrics = [&](ui::EventContext&) { ++other_metrics; };
  in.popup = {local, empty, other};
  show();
  ASSERT_TRUE(h->find("status-pop"));
  EXPECT_NE(h->text_of("status-pop").find("USAGE AND MEMORY"), std::string::npos);
  EXPECT_TRUE(h->find("pop-machine-0"));
  EXPECT_FALSE(h->find("pop-machine-1")) << "nothing to show: skipped";
  EXPECT_TRUE(h->find("pop-machine-2")) << "indexes count every entry";
  EXPECT_TRUE(h->find("pop-usage-0-0-2"));
  EXPECT_FALSE(h->find("pop-usage-0-0-3")) << "three window rows";
  // A row's bar is 28 px wide at full, so 97% gives 27.16. The id's last number is the window's
  // index, here the second.
  EXPECT_NEAR(h->bounds_of("pop-usage-0-0-1-fill")->size.width, 97 * 28 / 100.f, 0.01f);
  theme::Palette p = theme::app_palette(app);
  auto fill = *h->bounds_of("pop-usage-0-0-1-fill");
  EXPECT_TRUE(near(at({fill.origin.x + 10, fill.origin.y + 2}), p.error));
  EXPECT_NE(h->text_of("pop-machine-2").find("bo"), std::string::npos);
  EXPECT_NE(h->text_of("status-pop").find("mem 10% · no swap"), std::string::npos);
  auto pop = *h->bounds_of("status-pop");
  auto bar = *h->bounds_of("status-bar");
  EXPECT_EQ(pop.size.width, 380);
  EXPECT_EQ(pop.origin.x, bar.origin.x + 8);
  // The pop-up's bottom is 30 px above the bar's bottom; with the bar 26 px high, that leaves a 4
  // px gap.
  EXPECT_EQ(pop.origin.y + pop.size.height, bar.origin.y + bar.size.height - 30);
  ASSERT_TRUE(h->click("pop-machine-2"));
  EXPECT_EQ(other_metrics, 1);
  EXPECT_EQ(closes, 0) << "a press inside keeps it";
  // The pop-up reaches 388 px from the bar's left edge, so x 600 falls outside it.
  h->click_at({600, 100});
  EXPECT_EQ(closes, 1) << "a press outside closes it";
  // The pop-up is still drawn here, so this press lies outside its card; it must raise toggle
  // alone, or one press would both close and toggle.
  ASSERT_TRUE(h->click("status-usage"));
  EXPECT_EQ(closes, 1) << "the usage item toggles rather than closes";
  EXPECT_EQ(toggles, 1);
}

}  // namespace
}  // namespace desktop::status
