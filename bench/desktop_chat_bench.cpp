// The desktop chat view with the conversation of bench/web_chat_bench.mjs
// (1,000 messages, 200 tool calls) in an offscreen 1280 x 800 window: the
// first draw of the whole conversation as one snapshot (apply, render,
// layout and paint), and one appended message (the same four steps).
// Reports the median and the 99th percentile; the web front's figures for
// the same conversation are 570 ms and 19.7 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/desktop_bench.h"
#include "desktop/chat/chat_view.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/paint.h"
#include "desktop/ui/window.h"

namespace {
using namespace desktop;
using records::ChatBlock;
using records::ChatMessage;

boost::asio::awaitable<base::Result<core::ShareClient>> nowhere() {
  co_return std::unexpected(base::Error("no share here"));
}

ChatBlock block(std::string type, std::string text) {
  ChatBlock b;
  b.type = std::move(type);
  b.text = std::move(text);
  return b;
}

ChatMessage message(std::string id, std::string role, std::string turn, int64_t ts,
                    std::vector<ChatBlock> blocks) {
  ChatMessage m;
  m.id = std::move(id);
  m.role = std::move(role);
  m.turn = std::move(turn);
  m.ts = ts;
  m.agent = "claude";
  m.blocks = std::move(blocks);
  return m;
}

// 200 turns of five messages: the question, an answer in Markdown, a tool
// call, its result, and a closing answer.
records::ChatSnapshot conversation() {
  records::ChatSnapshot s;
  s.pane = "%1";
  s.agent = "claude";
  s.sessionId = "s-bench";
  int64_t t0 = 1'800'000'000'000;
  for (int t = 0; t < 200; ++t) {
    std::string n = std::to_string(t), turn = "turn-" + n;
    int64_t ts = t0 + t * 15000;
    s.messages.push_back(message(
        "u" + n, "user", turn, ts,
        {block("text", "Please look at part " + n + " of the parser and tell me what breaks.")}));
    s.messages.push_back(
        message("a" + n, "assistant", turn, ts + 1000,
                {block("text", "Looking at **part " + n +
                                   "**:\n\n- the tokenizer keeps `state`\n- the "
                                   "reader [docs](https://example.com/" +
                                   n + ")\n\n```ts\nconst x = read(" + n + ");\n```")}));
    ChatBlock call = block("tool_call", "");
    call.name = t % 2 ? "Bash" : "Read";
    call.callId = "call" + n;
    call.summary = t % 2 ? "npm test -- part" + n : "src/part" + n + ".ts";
    call.input = records::Json{{"command", "npm test -- part" + n}};
    s.messages.push_back(message("c" + n, "assistant", turn, ts + 2000, {call}));
    ChatBlock result = block("tool_result", "");
    result.callId = "call" + n;
    result.name = "Bash";
    for (int i = 0; i < 5; ++i) result.output += "ok " + n + "\n";
    result.isError = t % 17 == 0;
    s.messages.push_back(message("r" + n, "tool", turn, ts + 3000, {result}));
    s.messages.push_back(message(
        "e" + n, "assistant", turn, ts + 4000,
        {block("text", "Part " + n + " is fine once the reader stops at the end of the line.")}));
  }
  s.turn = records::ChatTurn{"turn-199", "completed", t0, 4000};
  return s;
}

struct Fixture {
  ui::App app;
  ui::Window* win = nullptr;
  ui::Entity<chat::ChatView> view;
  QImage image{1280, 800, QImage::Format_ARGB32_Premultiplied};

  bool open() {
    ui::kit::init(app);
    ui::WindowOptions o;
    o.bounds = {{0, 0}, {1280, 800}};
    auto w = ui::Window::open(app, o);
    if (!w) return false;
    win = *w;
    win->resize({1280, 800});
    chat::ChatViewOptions opts;
    opts.live_stream = false;
    opts.poll = std::chrono::hours(1);
    view = chat::ChatView::make_agent(
        *win, app, [](bool) { return nowhere(); }, "%1", std::nullopt, opts);
    win->set_root(view);
    frame();
    return true;
  }
  void frame() {
    win->invalidate();
    win->draw();
    image.fill(Qt::transparent);
    QPainter p(&image);
    ui::PaintContext cx(p, win);
    win->paint(cx);
  }
  void apply(core::ChatUpdate u) {
    view.update(
        app, [&](chat::ChatView& v, chat::ChatView::Cx& cx) { v.apply_update(std::move(u), cx); });
  }
};

using qvbench::report;

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ChatFirstDraw(benchmark::State& state) {
  Fixture f;
  if (!f.open()) return state.SkipWithError("no window");
  records::ChatSnapshot snapshot = conversation();
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    f.apply(core::ChatUpdate{core::ChatUpdate::Reset{"switched"}});
    f.frame();
    records::ChatSnapshot copy = snapshot;
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    f.apply(core::ChatUpdate{core::ChatUpdate::Snapshot{std::move(copy)}});
    f.frame();
    ms.push_back(since(t0));
  }
  report(state, ms);
}

void BM_ChatAppend(benchmark::State& state) {
  Fixture f;
  if (!f.open()) return state.SkipWithError("no window");
  f.apply(core::ChatUpdate{core::ChatUpdate::Snapshot{conversation()}});
  f.frame();
  std::vector<double> ms;
  int n = 0;
  for (auto _ : state) {
    auto m = message("x" + std::to_string(n++), "assistant", "turn-199", 1'800'000'000'000,
                     {block("text", "One more thing: **the last line** has no line break.")});
    auto t0 = std::chrono::steady_clock::now();
    f.apply(core::ChatUpdate{core::ChatUpdate::Append{{m}}});
    f.frame();
    ms.push_back(since(t0));
  }
  report(state, ms);
}

BENCHMARK(BM_ChatFirstDraw)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatAppend)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qvbench::run_offscreen(argc, argv);
}
