/*
 * Keeps one machine's figures on screen by asking its share again and again and drawing the last
 * good answer. A poll runs refresh_metrics in a task, hands the result to apply_metrics_result and
 * then sets the timer for the next poll, so the loop drives itself from the first poll that make
 * defers. metrics_, slots_ and error_ are the state between the two halves: applying a result
 * writes them, and render reads them. render works out one chart axis and builds the three panels
 * from it through chart_series and metrics_chart.
 */
#include "desktop/status/metrics_view.h"

#include <fmt/format.h>

#include <algorithm>

#include "desktop/core/net/entity_task.h"
#include "desktop/core/share/api.h"
#include "desktop/core/share/machine_calls.h"
#include "desktop/core/share/share_calls.h"
#include "desktop/status/ghost_texts.h"
#include "desktop/status/metrics_rules.h"
#include "desktop/status/usage_rules.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/window.h"

namespace desktop::status {

using namespace ui;

// The calls run one after another. The metrics result is put aside until the end, so a failed
// metrics request still leads to a version request, while a source that gives no client ends the
// refresh at once.
boost::asio::awaitable<base::Result<MetricsRefresh>> refresh_metrics(core::ClientSource source) {
  auto client_op = source(false);
  base::Result<core::ShareClient> client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(client.error());
  auto metrics_op = core::get_metrics_or_error(*client);
  base::Result<records::Metrics> metrics = co_await std::move(metrics_op);
  // A bare 401 may be a stale client: once more with a renewed one.
  if (!metrics && !metrics.error().cause() && core::http_status_of(metrics.error()) == 401) {
    auto fresh_op = source(true);
    base::Result<core::ShareClient> fresh = co_await std::move(fresh_op);
    if (!fresh) co_return std::unexpected(fresh.error());
    // The version and health calls below then use the renewed client too.
    client = std::move(fresh);
    auto again_op = core::get_metrics_or_error(*client);
    metrics = co_await std::move(again_op);
  }
  std::optional<records::HealthReply> health;
  auto version_op = core::get_version(*client);
  auto version = co_await std::move(version_op);
  // A ptys of 0 or a failed version call skips the health request; health then stays empty, which
  // is not an error.
  if (version && version->ptys != 0) {
    auto health_op = core::get_health_or_error(*client);
    auto got = co_await std::move(health_op);
    if (got) health = std::move(*got);
  }
  if (!metrics) co_return std::unexpected(metrics.error());
  co_return MetricsRefresh{std::move(*metrics), std::move(health)};
}

Entity<MetricsView> MetricsView::make(Window& window, App& app, std::string name,
                                      core::ClientSource source, MetricsViewOptions options) {
  return app.make<MetricsView>([&](Cx& cx) {
    MetricsView v;
    v.name_ = std::move(name);
    v.source_ = std::move(source);
    v.options_ = options;
    // A handle is kept and not a pointer: a poll looks the window up again and gets null once it
    // has closed.
    v.window_handle_ = window.handle();
    // v is still a local that is returned by value, so the first poll is put off until it can run
    // on the entity. Passing true lets a tab opened in a background window read once.
    cx.defer([](MetricsView& self, Cx& c) { self.poll_metrics(true, c); });
    return v;
  });
}

void MetricsView::poll_metrics(bool first, Cx& cx) {
  Window* w = cx.app().window(window_handle_);
  if (!w) return;  // the window closed: the poll ends
  // A window in the background asks nothing; it looks again a period later.
  if (!first && !w->is_active()) {
    poll_ =
        cx.timer(options_.period, [](MetricsView& self, Cx& c) { self.poll_metrics(false, c); });
    return;
  }
  core::ClientSource source = source_;
  poll_ = Task();
  core::run_entity_task(
      cx, [source] { return refresh_metrics(source); },
      [](MetricsView& self, std::optional<base::Result<MetricsRefresh>> v, Cx& c) {
        // A task that ended without a value is passed on as an error, so the counter, the message
        // and the next timer work the same for it.
        self.apply_metrics_result(
            v ? std::move(*v)
              : base::Result<MetricsRefresh>(std::unexpected(base::Error("stopped"))),
            c);
        // The period starts at the answer: with answers after 150 ms and a period of 10 ms,
        // requests start about 160 ms apart and do not overlap.
        self.poll_ = c.timer(self.options_.period,
                             [](MetricsView& me, Cx& c2) { me.poll_metrics(false, c2); });
      });
}

// A success replaces the figures and clears the error. A failure sets the error and leaves
// metrics_ and slots_ as they were, so the charts stay on screen. Both raise refreshes_, which
// counts refreshes that ended, not those that gave figures.
void MetricsView::apply_metrics_result(base::Result<MetricsRefresh> result, Cx& cx) {
  ++refreshes_;
  if (!result) {
    const base::Error& e = result.error();
    error_ = !e.cause() && core::http_status_of(e) == 404
                 ? "This machine's qv does not report metrics (too old, or Windows). `qv upgrade` "
                   "there."
                 : fmt::format("Could not read the metrics: {}", e.text());
  } else {
    metrics_ = std::move(result->metrics);
    // Without a health reply the slots are cleared, so the terminals row goes away and does not
    // show old counts.
    slots_ = result->health ? result->health->ptys : std::nullopt;
    error_.reset();
  }
  cx.notify();
}

AnyElement metrics_chart(App& app, std::string id, const std::vector<std::string>& labels,
                         std::vector<ChartSeries> series) {
  // The first series decides for the whole chart: values in the later ones alone draw nothing.
  bool any = !series.empty() && std::any_of(series[0].samples.begin(), series[0].samples.end(),
                                            [](const auto& v) { return v.has_value(); });
  if (!any) return div().id(id);
  // Taken by value for the canvas, which paints after this call has returned, when the labels
  // reference may be dead. The series must have one value for each label; both come from the same
  // axis.
  size_t n = labels.size();
  return div()
      .id(id)
      .relative_pos()
      .w_full()
      .h(px(150))
      .child(kit::line_chart_frame(app, id + "-frame", labels, 24, 150))
      .child(div().absolute().inset(px(0)).child(
          canvas([series = std::move(series), n](const Bounds& b, PaintContext& cx) {
            paint_chart(b, cx, n, series);
          })
              .id(id + "-canvas")
              .size(relative(1), relative(1))));
}

namespace {

struct SeriesDef {
  SeriesKind kind;
  uint32_t dark, light;
  bool fill;
};

// The machine's series goes first because metrics_chart looks at the first one to decide whether
// to draw. It is also the one with a fill.
std::vector<ChartSeries> chart_series(const records::Metrics& m, const ChartAxis& axis,
                                      MetricsChart chart, const theme::Palette& p) {
  std::vector<ChartSeries> out;
  auto add = [&](SeriesKind kind, Hsla color, bool fill) {
    out.push_back({series_values(m, axis, chart, kind), color, fill});
  };
  auto hex = [&](uint32_t dark, uint32_t light) { return rgb(p.dark ? dark : light); };
  switch (chart) {
    case MetricsChart::Memory:
      add(SeriesKind::Machine, hex(0x7dd3fc, 0x358eb5), true);
      add(SeriesKind::QvTree, hex(0xa78bfa, 0x9073df), false);
      add(SeriesKind::QvSelf, hex(0xe879f9, 0xc557d6), false);
      break;
    case MetricsChart::Swap:
      add(SeriesKind::Machine, p.warning_text, true);
      add(SeriesKind::SwapLine, p.error_text, false);
      break;
    case MetricsChart::Cpu:
      add(SeriesKind::Machine, hex(0xfcd34d, 0xa18200), true);
      add(SeriesKind::QvTree, hex(0xa78bfa, 0x9073df), false);
      add(SeriesKind::QvSelf, hex(0xe879f9, 0xc557d6), false);
      break;
  }
  return out;
}

Div panel(App& app, const std::string& id, const std::string& title, const std::string& caption,
          const std::vector<std::string>& labels, std::vector<ChartSeries> series,
          const theme::Palette& p) {
  return std::move(
      div()
          .id(id)
          .flex_col()
          .gap(rems(0.25f))
          .child(div()
                     .id(id + "-heading")
                     .flex_col()
                     .child(div().text_size(rems(0.875f)).text_color(p.text).child(text(title)))
                     .child(div()
                                .id(id + "-caption")
                                .text_size(rems(0.75f))
                                .text_color(p.muted_text)
                                .child(text(caption))))
          .child(metrics_chart(app, id + "-chart", labels, std::move(series))));
}

}  // namespace

AnyElement MetricsView::render(Window&, Cx& cx) {
  App& app = cx.app();
  theme::Palette p = theme::app_palette(app);
  auto weak = cx.weak_entity();
  Div column = div();
  column.id("metrics").flex_col().size_full().overflow_y_scroll().p(rems(1.25f)).gap(rems(1.25f));

  Div heading = div();
  heading.flex_row().items_center().gap(rems(0.75f));
  heading.child(div()
                    .id("metrics-title")
                    .text_size(rems(1.125f))
                    .text_color(p.text)
                    .child(text(fmt::format("{} · last 10 minutes", name_))));
  // level_word decides whether there is a badge and what it says; the level picks its colour, 0
  // for success, 1 for warning and anything higher for error.
  if (metrics_) {
    uint8_t level = summarize_metrics(*metrics_).level;
    if (auto word = level_word(*metrics_)) {
      Hsla c = level == 0 ? p.success : level == 1 ? p.warning_text : p.error_text;
      heading.child(div()
                        .id("metrics-level")
                        .text_size(rems(0.75f))
                        .text_color(c)
                        .border(1)
                        .border_color(c)
                        .rounded(6)
                        .px_(rems(0.5f))
                        .child(text(*word)));
    }
  }
  column.child(std::move(heading));
  if (error_)
    column.child(div()
                     .id("metrics-error")
                     .text_size(rems(0.875f))
                     .text_color(p.warning_text)
                     .child(text(*error_)));
  if (!metrics_ || metrics_->samples.size() < 2) {
    column.child(div()
                     .id("metrics-body")
                     .text_size(rems(0.875f))
                     .text_color(p.muted_text)
                     .child(text(!metrics_ ? "Reading\u2026"
                                           : "Collecting: qv takes a sample every few seconds.")));
  } else {
    const records::Metrics& m = *metrics_;
    // One axis serves the three panels, so they drop the same samples and their points stand over
    // the same times.
    ChartAxis axis = chart_axis(m.samples);
    column.child(panel(app, "metrics-memory", "Memory", memory_caption(m), axis.labels,
                       chart_series(m, axis, MetricsChart::Memory, p), p));
    column.child(panel(app, "metrics-swap", "Swap", swap_caption(m), axis.labels,
                       chart_series(m, axis, MetricsChart::Swap, p), p));
    column.child(panel(app, "metrics-cpu", "CPU", cpu_caption(m), axis.labels,
                       chart_series(m, axis, MetricsChart::Cpu, p), p));
  }
  // This row depends on slots_ alone, so it also appears while the charts still wait for samples.
  if (slots_) {
    PtysLabel label = ptys_label(*slots_);
    Hsla c = slots_->level == "warn"       ? p.warning_text
             : slots_->level == "critical" ? p.error_text
                                           : p.muted_text;
    Div row = div();
    row.id("metrics-terminals").flex_row().items_center().gap(rems(0.75f));
    row.child(div().text_size(rems(0.875f)).text_color(p.text).child(text("Terminals")));
    row.child(
        div().id("metrics-slots").text_size(rems(0.875f)).text_color(c).child(text(label.text)));
    if (label.mentions_ghosts)
      row.child(kit::small_button(app, "review-ghosts", "Review ghost shells",
                                  kit::ButtonStyle::Outlined, false, [weak](EventContext& ecx) {
                                    // The handler holds the view weakly, so the button does not
                                    // keep a closed tab alive. The view just emits the event;
                                    // acting on it is left to the subscribers.
                                    weak.update(ecx.app, [](MetricsView&, Cx& c) {
                                      c.emit(ReviewGhosts{});
                                    });
                                  }));
    column.child(std::move(row));
  }
  return div().size_full().bg(p.background).track_focus(focus_handle).child(std::move(column));
}

}  // namespace desktop::status
