// The vault web page view: its theme, the links it keeps and sends away,
// and its bridge with a page served on loopback (a stand-in of the share's
// vault page with window.quorvelVault), headless. Offscreen nothing is
// painted: the page is read by script.
#include "desktop/vault/vault_web.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "base/testing/http_fake.h"
#include "base/testing/testing.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/testing/opened_urls.h"
#include "desktop/ui/window.h"

namespace desktop::vault {
namespace {

using namespace std::chrono_literals;
using base::testing::FakeRequest;
using base::testing::HttpFake;

// The colours are HSL plus alpha with each part from 0 to 1. Hue 210/360, saturation 0.5 and
// lightness 0.4 give a largest channel of 0.4 * 1.5 = 0.6 and a smallest of 0.2, so 153 and 51,
// with green halfway at 102. Lightness 0.25 at full saturation gives blue 127.5, which must round
// up to 128.
TEST(VaultTheme, ColoursAndTheObject) {
  struct Case {
    ui::Hsla colour;
    const char* value;
  } cases[] = {
      {{0, 0, 1, 1}, "rgba(255,255,255,1.000)"},
      {{0.3f, 0.7f, 0, 1}, "rgba(0,0,0,1.000)"},
      {{0, 1, 0.5f, 0.35f}, "rgba(255,0,0,0.350)"},
      {{1, 1, 0.5f, 1}, "rgba(255,0,0,1.000)"},  // a hue of 1 is 0
      {{1.0f / 3, 1, 0.5f, 1}, "rgba(0,255,0,1.000)"},
      {{2.0f / 3, 1, 0.25f, 1}, "rgba(0,0,128,1.000)"},
      {{210.0f / 360, 0.5f, 0.4f, 1}, "rgba(51,102,153,1.000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(vault_colour_value(c.colour), c.value);
  }
  // The alpha of 0.2 leaves the three bytes as they are in the opaque row above: it is not blended
  // in.
  EXPECT_EQ(vault_rgb({210.0f / 360, 0.5f, 0.4f, 0.2f}), (std::array<uint8_t, 3>{51, 102, 153}));

  theme::Palette p;
  p.dark = false;
  p.background = {0, 0, 1, 1};
  p.panel = {0, 0, 0.9f, 1};
  p.accent = {210.0f / 360, 0.455f, 0.5f, 1};
  p.border = {0, 0, 0.8f, 0.35f};
  auto t = vault_theme_object(p);
  EXPECT_EQ(t.begin().key(), "dark");
  EXPECT_EQ(t["dark"], false);
  const auto& v = t["vars"];
  // Stops the test here on a wrong size, since names[9], front() and back() below need the entries
  // to exist.
  ASSERT_EQ(v.size(), 18u);
  std::vector<std::string> names;
  for (auto it = v.begin(); it != v.end(); ++it) names.push_back(it.key());
  // These positions hold only while the object keeps insertion order; a sorted one would put the
  // --accent names first.
  EXPECT_EQ(names.front(), "--background-primary");
  EXPECT_EQ(names[9], "--text-normal");
  EXPECT_EQ(names.back(), "--accent-l");
  for (const char* same :
       {"--background-secondary-alt", "--titlebar-background", "--status-bar-background"})
    EXPECT_EQ(v[same], v["--background-secondary"]) << same;
  EXPECT_EQ(v["--tab-background-active"], v["--background-primary"]);
  EXPECT_EQ(v["--background-primary"], "rgba(255,255,255,1.000)");
  // A lightness of 0.8 without saturation is 0.8 * 255 = 204 in each channel, and the border's
  // alpha of 0.35 passes through.
  EXPECT_EQ(v["--background-modifier-border"], "rgba(204,204,204,0.350)");
  // The accent also goes out in parts, in CSS units: 210/360 of a turn becomes 210.0 degrees, and
  // 0.455 becomes 45.5%.
  EXPECT_EQ(v["--accent-h"], "210.0");
  EXPECT_EQ(v["--accent-s"], "45.5%");
  EXPECT_EQ(v["--accent-l"], "50.0%");
  EXPECT_EQ(vault_theme_init_script(p), "window.__quorvelVaultTheme=" + t.dump() + ";");
  EXPECT_EQ(vault_theme_push_script(p),
            "window.quorvelVault&&window.quorvelVault.theme(" + t.dump() + ")");
  EXPECT_EQ(t.dump().find(' '), std::string::npos);
}

TEST(VaultWebLinks, PageOriginStaysOutsideGoesToTheSystemOnlyForTheWeb) {
  auto page = ui::web_origin_of("http://127.0.0.1:8080/vault?theme=dark");
  struct Case {
    const char* address;
    bool stays;
    bool opened;
  } cases[] = {
      {"http://127.0.0.1:8080/vault/assets/a.js", true, false},
      {"about:blank", true, false},
      {"http://127.0.0.1:80801/vault", false, true},
      {"http://127.0.0.1:8081/", false, true},
      {"https://127.0.0.1:8080/", false, true},
      {"https://example.com/a", false, true},
      {"mailto:someone@example.com", false, true},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"http:/", false, false},
  };
  ui::testing::OpenedUrls opened;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(allow_page_navigation(page, c.address), c.stays);
    // Emptied for each row so that the count below belongs to this address alone.
    opened.urls.clear();
    if (!c.stays) open_outside_link(c.address);
    EXPECT_EQ(opened.urls.size(), c.opened ? 1u : 0u);
  }
}

// The stand-in page: its save answers as window.__answer says ("ok",
// "fail", "silent" or "reject"), and it records saves and themes.
constexpr std::string_view kVaultScript = R"JS(
window.__themes = []; window.__flushes = 0; window.__answer = 'ok';
window.quorvelVault = {
  flush: function () {
    window.__flushes++;
    var a = window.__answer;
    if (a === 'silent') return new Promise(function () {});
    if (a === 'reject') return Promise.reject(new Error('disk full'));
    return Promise.resolve(a === 'ok' ? {ok: true} : {ok: false, why: 'no answer in 3 s'});
  },
  theme: function (t) { window.__themes.push(t); }
};
window.ipc.postMessage(JSON.stringify({method: 'quit'}));
)JS";

std::string answer(std::string_view type, std::string_view body) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\ncontent-type: {}\r\ncontent-length: {}\r\ncontent-security-policy: "
      "default-src 'self'; script-src 'self'\r\nconnection: close\r\n\r\n{}",
      type, body.size(), body);
}

// Each test gets its own app, window, loopback server and view. The server's handler uses
// `plain_loads` through `this`, so the counter is declared before the server and outlives it; it
// is atomic so that the handler may count on another thread than the test's.
struct VaultWebTest : ::testing::Test {
  ui::App app;
  ui::Window* window = nullptr;
  std::unique_ptr<ui::testing::Harness> h;
  std::atomic<int> plain_loads{0};
  HttpFake server{[this](const FakeRequest& r) -> std::optional<std::string> {
    if (r.target == "/vault.js") return answer("text/javascript", kVaultScript);
    if (r.target.starts_with("/plain")) {
      ++plain_loads;
      return answer("text/html", "<!doctype html><p>not the vault</p>");
    }
    return answer("text/html", "<!doctype html><script src=\"/vault.js\"></script>");
  }};
  // The view's time stands still until a test adds to it. This drives the ten-second hold after a
  // failed save; the flush limit runs out without it moving.
  std::chrono::steady_clock::time_point clock = std::chrono::steady_clock::now();
  std::optional<ui::Entity<VaultWeb>> view;
  std::vector<VaultWebEvent> events;
  ui::Subscription sub;
  // Held here so that a test chooses when the address or its error arrives; until then the view
  // shows its opening text and has no web view.
  std::optional<ui::Sender<base::Result<VaultPage>>> page_sender;

  void SetUp() override {
    ui::kit::init(app);
    window = ui::testing::open_window(app, {900, 700});
    ASSERT_NE(window, nullptr);
    h = std::make_unique<ui::testing::Harness>(*window);
  }
  std::string url(std::string_view path = "/vault?theme=dark") {
    return fmt::format("http://127.0.0.1:{}{}", server.port(), path);
  }
  // Shortens the waits: retries come every 20 ms, and a flush limit left at the default 3000 ms
  // becomes 400 ms, while another value given by the caller is kept. The listener subscribes
  // before the first draw, so what the view emits from then on lands in `events`. A second call
  // replaces the view, its sender and its listener.
  void make(VaultWebTiming timing = {}) {
    timing.retry = 20ms;
    if (timing.flush_limit == 3000ms) timing.flush_limit = 400ms;
    timing.now = [this] { return clock; };
    auto [tx, rx] = ui::oneshot<base::Result<VaultPage>>(app.foreground());
    page_sender.emplace(std::move(tx));
    view = VaultWeb::make(*window, app, std::move(rx), timing);
    window->set_root(*view);
    listener = app.make_value(Listener{});
    sub = listener->update(app, [&](Listener&, ui::Context<Listener>& cx) {
      return cx.subscribe<VaultWebEvent>(
          *view, [this](Listener&, const VaultWebEvent& e, ui::Context<Listener>&) {
            events.push_back(e);
          });
    });
    h->draw();
  }
  // An entity of its own keeps what the view emits.
  struct Listener {};
  std::optional<ui::Entity<Listener>> listener;
  const VaultWeb& v() { return view->read(app); }
  void send_page(std::string address) { page_sender->send(VaultPage{std::move(address), {}}); }
  // Draws before each check, so that the view's render takes part in the wait and not just its
  // tasks and messages.
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    return h->run_until(
        [&] {
          h->draw();
          return done();
        },
        limit);
  }
  // Runs a script in the page and waits for its result, which comes back as JSON text: a number as
  // 1, an object as its compact dump. A script that ends in an error gives "<no answer>"; one that
  // does not answer in 20 s also fails the test.
  std::string eval(const std::string& script) {
    std::optional<base::Result<std::string>> got;
    v().web_view()->run_script(script, [&](base::Result<std::string> r) { got = std::move(r); });
    EXPECT_TRUE(h->run_until([&] { return got.has_value(); }, 20s)) << script;
    if (!got || !*got) return "<no answer>";
    return **got;
  }
  // Hands the text straight to the view's handler, so bridge messages can be tried without a page.
  void message(const std::string& text) {
    view->update(app, [&](VaultWeb& w, VaultWeb::Cx& cx) { w.on_vault_page_message(text, cx); });
  }
  void flush(FlushReason r) {
    view->update(app, [&](VaultWeb& w, VaultWeb::Cx& cx) { w.request_vault_flush(r, cx); });
  }
  size_t count(VaultWebEvent::Kind k) {
    return std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.kind == k; });
  }
  // Waits for the theme as well as for the ready answer, because the theme is pushed only after
  // it; a test that counts scripts or themes then starts from a settled page.
  void ready_page() {
    send_page(url());
    ASSERT_TRUE(until([&] { return v().page_ready(); })) << v().failure_text().value_or("");
    ASSERT_TRUE(until([&] { return eval("return window.__themes.length;") == "1"; }));
  }
};

// The error comes before there is a web view. The text joins the error and its cause with ": ",
// outermost first.
TEST_F(VaultWebTest, AddressErrorShowsTheCausesAndFailsOnce) {
  make();
  EXPECT_EQ(h->text_of("vault-web"), "Opening the vault\u2026");
  page_sender->send(std::unexpected(
      base::Error("qv is not running on this machine", base::Error("agent.json is missing"))));
  ASSERT_TRUE(until([&] { return !events.empty(); }));
  const std::string text =
      "Could not reach the machine: qv is not running on this machine: agent.json is missing";
  EXPECT_EQ(v().failure_text(), text);
  EXPECT_EQ(h->text_of("vault-web"), text);
  // Five retry periods more, to show that the failure is not emitted again.
  h->run_for(100ms);
  EXPECT_EQ(count(VaultWebEvent::Kind::Failed), 1u);
  EXPECT_EQ(events[0].message, text);
  EXPECT_FALSE(v().has_web_view());
}

// Only a JSON true as the first argument counts as ready: the number 1, the string "true" and a
// missing argument are all bad answers. The count climbs from 1 to 5 over the first five rows, and
// the good one sets it back to 0.
TEST_F(VaultWebTest, ReadyAnswersCountUntilTheThirtyFirstFails) {
  make();
  struct Case {
    const char* text;
    bool good;
  } cases[] = {
      {R"({"method":"ready","args":[1]})", false},
      {R"({"method":"ready","args":["true"]})", false},
      {R"({"method":"ready","args":[]})", false},
      {R"({"method":"ready"})", false},
      {R"({"method":"ready","args":[false]})", false},
      {R"({"method":"ready","args":[true],"id":7})", true},
  };
  uint32_t bad = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    message(c.text);
    bad = c.good ? 0 : bad + 1;
    EXPECT_EQ(v().page_ready(), c.good);
    EXPECT_EQ(v().not_ready_count(), bad);
  }
  // Messages the view does not know change nothing.
  for (const char* other : {"not json at all", R"({"method":"quit"})", R"(["ready"])", "{}"}) {
    message(other);
    EXPECT_TRUE(v().page_ready()) << other;
  }
  // Thirty bad answers in a row are still borne; the next one fails. The text's 30 s matches
  // thirty retries at the default of one second and does not follow the shortened retry.
  for (int i = 0; i < 30; ++i) message(R"({"method":"ready","args":[false]})");
  EXPECT_EQ(v().not_ready_count(), 30u);
  EXPECT_FALSE(v().failure_text());
  message(R"({"method":"ready","args":[false]})");
  EXPECT_EQ(v().failure_text(), "the vault page did not come up in 30 s: qv is not answering");
  EXPECT_EQ(count(VaultWebEvent::Kind::Failed), 1u);
}

TEST_F(VaultWebTest, PageWithoutItsSaveFunctionIsLoadedAgainThirtyTimes) {
  make();
  send_page(url("/plain?theme=dark"));
  ASSERT_TRUE(until([&] { return v().failure_text().has_value(); }, 60s))
      << v().not_ready_count() << " bad answers";
  EXPECT_EQ(*v().failure_text(), "the vault page did not come up in 30 s: qv is not answering");
  // The first load and thirty more: each of the first thirty bad answers loads the page again, and
  // the thirty-first fails instead.
  EXPECT_EQ(plain_loads.load(), 31);
  EXPECT_EQ(count(VaultWebEvent::Kind::Failed), 1u);
  h->draw();
  EXPECT_EQ(h->text_of("vault-web"), *v().failure_text());
  EXPECT_FALSE(h->find("vault-web-page"));
}

TEST_F(VaultWebTest, ReadyPageTakesTheThemeOnceAndTheSaveBeforeQuit) {
  make();
  ready_page();
  auto theme = eval("return window.__themes[0];");
  // Can be compared as text because both sides are compact JSON with the keys in the same order.
  EXPECT_EQ(theme, vault_theme_object(theme::app_palette(app)).dump());
  EXPECT_EQ(eval("return window.__quorvelVaultTheme;"), theme) << "set before the page's scripts";
  EXPECT_TRUE(h->find("vault-web-page"));
  // The same palette at the next frames sends nothing.
  uint64_t sent = v().scripts_sent();
  window->invalidate();
  h->draw();
  window->invalidate();
  h->draw();
  // Were the theme sent at each frame, two redraws would have raised the count.
  EXPECT_EQ(v().scripts_sent(), sent);

  // True means that the quit now waits for the page, so the caller must not quit by itself.
  EXPECT_TRUE(flush_vault_webs_before_quit(app));
  ASSERT_TRUE(until([&] { return app.quitting(); }));
  EXPECT_EQ(eval("return window.__flushes;"), "1");
}

// The hold runs from the latest failure. The first save fails at 0 s; at 11 s the hold of 10 s is
// over, so the page is asked again and fails again; at 20 s only 9 s have passed since that second
// failure, so the quit goes ahead.
TEST_F(VaultWebTest, FailedSaveHoldsTheQuitAndASecondOneWithinTenSecondsGoesAhead) {
  make();
  ready_page();
  eval("window.__answer = 'fail';");
  flush(FlushReason::Quit);
  ASSERT_TRUE(until([&] { return !v().pending_flush(); }));
  h->run_for(200ms);
  EXPECT_FALSE(app.quitting());
  // Ten seconds later the page is asked again.
  clock += 11s;
  flush(FlushReason::Quit);
  ASSERT_TRUE(until([&] { return !v().pending_flush(); }));
  EXPECT_FALSE(app.quitting());
  EXPECT_EQ(eval("return window.__flushes;"), "2");
  // Within ten seconds it goes ahead without asking.
  clock += 9s;
  flush(FlushReason::Quit);
  // Checked with no wait in between: the quit happens within the request itself.
  EXPECT_TRUE(app.quitting());
  EXPECT_EQ(eval("return window.__flushes;"), "2");
}

// The hold after a failed save belongs to its reason: the clock has not moved since the failed
// Release, yet the Quit asks the page again. A rejected promise counts as a failed save, just like
// an answer without ok.
TEST_F(VaultWebTest, OtherReasonAsksAgainAndAFlushInFlightTakesTheLatestReason) {
  make();
  ready_page();
  // A failed Release, then a Quit: the page is asked again.
  eval("window.__answer = 'reject';");
  flush(FlushReason::Release);
  ASSERT_TRUE(until([&] { return !v().pending_flush(); }));
  EXPECT_EQ(count(VaultWebEvent::Kind::Released), 0u);
  // This promise never settles, so only the flush limit can end the request.
  eval("window.__answer = 'silent';");
  flush(FlushReason::Quit);
  EXPECT_EQ(v().pending_flush(), FlushReason::Quit);
  EXPECT_EQ(eval("return window.__flushes;"), "2");
  // Release and Close during that flush: no second script; the latest
  // reason is the one carried out when the time limit goes ahead.
  flush(FlushReason::Release);
  flush(FlushReason::Close);
  EXPECT_EQ(eval("return window.__flushes;"), "2");
  ASSERT_TRUE(until([&] { return v().closing(); }, 5s));
  EXPECT_FALSE(app.quitting());
  EXPECT_EQ(count(VaultWebEvent::Kind::Released), 0u);
  ASSERT_TRUE(until([&] { return h->window() == nullptr; }, 5s));
  // A late answer finds nothing pending.
  message(R"({"method":"flushed","args":[true,""]})");
  EXPECT_FALSE(app.quitting());
}

// A hidden web view still runs the save, which a Release of a tab out of sight depends on.
TEST_F(VaultWebTest, ReleaseAfterAGoodSaveAndAClosedWindowAfterIt) {
  make();
  ready_page();
  view->update(app, [](VaultWeb& w, VaultWeb::Cx&) { w.set_web_view_visible(false); });
  EXPECT_FALSE(v().web_view()->visible());
  flush(FlushReason::Release);
  ASSERT_TRUE(until([&] { return count(VaultWebEvent::Kind::Released) == 1; }));
  EXPECT_EQ(eval("return window.__flushes;"), "1");
  view->update(app, [](VaultWeb& w, VaultWeb::Cx&) { w.set_web_view_visible(true); });
  // The window's close waits for the page's save, then closes.
  EXPECT_FALSE(window->request_close());
  EXPECT_EQ(v().pending_flush(), FlushReason::Close);
  ASSERT_TRUE(until([&] { return h->window() == nullptr; }));
  EXPECT_TRUE(v().closing());
  EXPECT_EQ(count(VaultWebEvent::Kind::Released), 1u);
}

TEST_F(VaultWebTest, LinksAwayGoToTheSystemAndThePageStays) {
  ui::testing::OpenedUrls opened;
  make();
  ready_page();
  eval("location.href = 'https://example.com/elsewhere';");
  ASSERT_TRUE(until([&] { return !opened.urls.empty(); }));
  eval("window.open('mailto:someone@example.com'); location.href = 'file:///etc/passwd';");
  ASSERT_TRUE(until([&] { return opened.urls.size() >= 2; }));
  // Leaves time for the file: address to turn up, so that the exact list below shows it was
  // dropped.
  h->run_for(200ms);
  EXPECT_EQ(opened.urls, (std::vector<std::string>{"https://example.com/elsewhere",
                                                   "mailto:someone@example.com"}));
  EXPECT_EQ(v().web_view()->url(), url());
  EXPECT_EQ(eval("return window.__flushes;"), "0") << "still the same page";
}

// The variable counts by being set, whatever its text. The unset round stands between two set
// ones, so a state carried over from the round before would show.
TEST_F(VaultWebTest, DeveloperToolsFollowTheEnvironmentEvenWhenEmpty) {
  for (std::optional<std::string> value :
       {std::optional<std::string>(""), std::optional<std::string>(),
        std::optional<std::string>("1")}) {
    SCOPED_TRACE(value ? "\"" + *value + "\"" : "unset");
    base::testing::ScopedEnv tools("VAULT_DEVTOOLS", value);
    make();
    send_page(url());
    ASSERT_TRUE(until([&] { return v().has_web_view(); }));
    EXPECT_EQ(v().web_view()->devtools_open(), value.has_value());
  }
}

// No address was sent, so there is no web view and nothing to save: the quit is left to the caller
// and the close is not held.
TEST_F(VaultWebTest, WindowWithoutAPageClosesAtOnceAndQuitAsksNoOne) {
  make();
  EXPECT_FALSE(flush_vault_webs_before_quit(app));
  EXPECT_TRUE(window->request_close());
}

}  // namespace
}  // namespace desktop::vault
