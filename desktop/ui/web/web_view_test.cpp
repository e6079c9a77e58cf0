// The web view host against pages served on loopback: the page's messages
// through a strict content security policy, the document-creation script,
// the load hook, scripts run in the page, the header for one origin only,
// the navigation and new-window filters, placement, showing and hiding,
// and in-process developer tools. Offscreen nothing is painted: every
// check reads the page by script or the requests the server took.
#include "desktop/ui/web/web_view.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/testing/http_fake.h"
#include "base/testing/testing.h"
#include "desktop/ui/app.h"
#include "desktop/ui/element.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"

namespace desktop::ui {
namespace {

using namespace std::chrono_literals;
using base::testing::FakeRequest;
using base::testing::HttpFake;

std::string answer(std::string_view type, std::string_view body, std::string_view extra = {}) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\ncontent-type: {}\r\ncontent-length: {}\r\n{}connection: close\r\n\r\n{}",
      type, body.size(), extra, body);
}

// A page whose policy lets only its own scripts run (no inline script, no
// connections): what the share's pages allow, and less.
constexpr std::string_view kStrict =
    "content-security-policy: default-src 'none'; script-src 'self'; img-src *\r\n";

struct WebViewTest : ::testing::Test {
  App app;
  Window* window = nullptr;
  std::unique_ptr<testing::Harness> h;
  void SetUp() override {
    window = testing::open_window(app, {800, 600});
    ASSERT_NE(window, nullptr);
    h = std::make_unique<testing::Harness>(*window);
  }
  // The script's result as JSON text, waited for.
  base::Result<std::string> eval(WebView& view, const std::string& script) {
    std::optional<base::Result<std::string>> got;
    view.run_script(script, [&](base::Result<std::string> r) { got = std::move(r); });
    EXPECT_TRUE(h->run_until([&] { return got.has_value(); }, 20s)) << script;
    if (!got) return std::unexpected(base::Error("no answer"));
    return *got;
  }
};

TEST_F(WebViewTest, PagePostsThroughItsPolicyInOrderAfterTheCreationScript) {
  HttpFake server([](const FakeRequest& r) -> std::optional<std::string> {
    if (r.target == "/page.js")
      return answer("text/javascript",
                    "window.ipc.postMessage('first ' + window.__early);"
                    "window.ipc.postMessage(JSON.stringify({method:'second'}));"
                    "try { window.ipc = null; } catch (e) {}"
                    "window.ipc.postMessage('third');");
    return answer("text/html", "<!doctype html><script src=\"/page.js\"></script>", kStrict);
  });
  std::vector<std::string> messages;
  int loads = 0;
  WebViewOptions o;
  o.url = fmt::format("http://127.0.0.1:{}/", server.port());
  o.init_script = "window.__early = 'set before the page';";
  o.on_message = [&](std::string m) { messages.push_back(std::move(m)); };
  o.on_load_finished = [&] { ++loads; };
  auto view = WebView::create(*window, o);
  ASSERT_TRUE(view) << view.error().text();
  ASSERT_TRUE(h->run_until([&] { return messages.size() >= 3 && loads >= 1; }, 30s))
      << messages.size() << " messages, " << loads << " loads";
  EXPECT_EQ(messages, (std::vector<std::string>{"first set before the page",
                                                "{\"method\":\"second\"}", "third"}));

  // A script of ours runs where the page's own inline scripts may not.
  auto sum = eval(**view, "return 40 + 2;");
  ASSERT_TRUE(sum) << sum.error().text();
  EXPECT_EQ(*sum, "42");
  auto text = eval(**view, "return {a: [1, 'x']};");
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "{\"a\":[1,\"x\"]}");
  auto nothing = eval(**view, "window.ipc.postMessage('from a script');");
  ASSERT_TRUE(nothing) << nothing.error().text();
  EXPECT_EQ(*nothing, "null");
  auto thrown = eval(**view, "throw new Error('no such thing');");
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().text(), "Error: no such thing");
  ASSERT_TRUE(h->run_until([&] { return messages.size() >= 4; }, 20s));
  EXPECT_EQ(messages.back(), "from a script");

  // Loading again runs the creation script and the hook again.
  messages.clear();
  ASSERT_TRUE((*view)->load(o.url));
  ASSERT_TRUE(h->run_until([&] { return messages.size() >= 3 && loads >= 2; }, 30s));
  EXPECT_EQ(messages.front(), "first set before the page");
}

TEST_F(WebViewTest, HeaderGoesToTheExactOriginOnly) {
  HttpFake other([](const FakeRequest&) { return answer("image/png", ""); });
  int port = 0;
  HttpFake server([&](const FakeRequest& r) -> std::optional<std::string> {
    if (r.target == "/page.js") return answer("text/javascript", "window.ipc.postMessage('ran');");
    if (r.target == "/other-host.png") return answer("image/png", "");
    return answer("text/html",
                  fmt::format("<!doctype html><img src=\"http://127.0.0.1:{}/pic.png\">"
                              "<img src=\"http://localhost:{}/other-host.png\">"
                              "<script src=\"/page.js\"></script>",
                              other.port(), port),
                  kStrict);
  });
  port = server.port();
  std::vector<std::string> messages;
  WebViewOptions o;
  o.url = fmt::format("http://127.0.0.1:{}/", server.port());
  o.on_message = [&](std::string m) { messages.push_back(std::move(m)); };
  o.origin_header =
      WebViewOptions::OriginHeader{*web_origin_of(o.url), "x-quorvel-token", "the-secret"};
  auto view = WebView::create(*window, o);
  ASSERT_TRUE(view) << view.error().text();
  auto took = [&](std::string_view target) {
    auto all = server.requests();
    return std::any_of(all.begin(), all.end(), [&](const auto& r) { return r.target == target; });
  };
  ASSERT_TRUE(h->run_until(
      [&] { return !messages.empty() && other.count() >= 1 && took("/other-host.png"); }, 30s));
  for (const auto& r : server.requests())
    EXPECT_EQ(r.header("x-quorvel-token"), r.target == "/other-host.png" ? "" : "the-secret")
        << r.target;
  for (const auto& r : other.requests()) EXPECT_EQ(r.header("x-quorvel-token"), "") << r.target;
}

TEST(WebEngineStart, RootNeedsTheSandboxOff) {
  struct Case {
    bool root;
    std::string_view disable, flags;
    bool problem;
  };
  for (const Case& c : {
           Case{false, "", "", false},
           Case{true, "", "", true},
           Case{true, "1", "", false},
           Case{true, "", "--no-sandbox", false},
           Case{true, "", "--disable-gpu --no-sandbox --mute-audio", false},
           Case{true, "", "--no-sandbox-for-real", true},
           Case{true, "", "--x--no-sandbox", true},
       }) {
    auto p = web_engine_start_problem(c.root, c.disable, c.flags);
    EXPECT_EQ(p.has_value(), c.problem) << c.root << " '" << c.disable << "' '" << c.flags << "'";
    if (p) {
      EXPECT_NE(p->find("QTWEBENGINE_DISABLE_SANDBOX=1"), std::string::npos) << *p;
    }
  }
}

// As root with the sandbox on no view is made, and the process goes on:
// the engine would have ended it.
TEST_F(WebViewTest, RootWithTheSandboxOnIsRefusedWithTheReason) {
  if (::getuid() != 0 && ::geteuid() != 0) GTEST_SKIP() << "the engine's sandbox starts here";
  base::testing::ScopedEnv sandbox(kDisableSandboxEnv, std::nullopt);
  base::testing::ScopedEnv flags("QTWEBENGINE_CHROMIUM_FLAGS", std::nullopt);
  WebViewOptions o;
  o.url = "about:blank";
  auto view = WebView::create(*window, o);
  ASSERT_FALSE(view);
  EXPECT_NE(view.error().text().find("as root"), std::string::npos) << view.error().text();
  h->draw();
}

TEST(WebOrigin, ComparesSchemeHostAndPort) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"http://127.0.0.1:8080/vault?x=1", "http://127.0.0.1:8080/assets/a.js", true},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:80801/", false},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8081/", false},
      {"http://127.0.0.1:8080/", "https://127.0.0.1:8080/", false},
      {"http://127.0.0.1:8080/", "http://localhost:8080/", false},
      {"http://Example.COM/", "http://example.com:80/a", true},
      {"https://example.com/", "https://example.com:443/", true},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080@evil.example/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    auto a = web_origin_of(c.a), b = web_origin_of(c.b);
    ASSERT_TRUE(a);
    EXPECT_EQ(b && *a == *b, c.same);
  }
  EXPECT_FALSE(web_origin_of("about:blank"));
  EXPECT_FALSE(web_origin_of("not an address"));
  EXPECT_EQ(web_origin_of("http://127.0.0.1:9/")->port, 9);
}

TEST_F(WebViewTest, FiltersRefuseNavigationsAndNewWindows) {
  HttpFake other([](const FakeRequest&) { return answer("text/html", "<p>elsewhere</p>"); });
  HttpFake server([&](const FakeRequest& r) -> std::optional<std::string> {
    if (r.target == "/go.js")
      return answer("text/javascript", fmt::format("window.ipc.postMessage('up');"
                                                   "window.open('http://127.0.0.1:{0}/popup');"
                                                   "location.href = 'http://127.0.0.1:{0}/away';",
                                                   other.port()));
    return answer("text/html", "<!doctype html><script src=\"/go.js\"></script>", kStrict);
  });
  std::vector<std::pair<std::string, bool>> asked;
  std::vector<std::string> windows, messages;
  WebViewOptions o;
  o.url = fmt::format("http://127.0.0.1:{}/", server.port());
  o.on_message = [&](std::string m) { messages.push_back(std::move(m)); };
  auto own = *web_origin_of(o.url);
  o.navigation_filter = [&](const std::string& url, bool main_frame) {
    asked.emplace_back(url, main_frame);
    return web_origin_of(url) == own;
  };
  o.on_new_window = [&](const std::string& url) { windows.push_back(url); };
  auto view = WebView::create(*window, o);
  ASSERT_TRUE(view) << view.error().text();
  std::string away = fmt::format("http://127.0.0.1:{}/away", other.port());
  ASSERT_TRUE(h->run_until(
      [&] {
        return !windows.empty() && std::any_of(asked.begin(), asked.end(),
                                               [&](const auto& a) { return a.first == away; });
      },
      30s));
  EXPECT_EQ(windows,
            (std::vector<std::string>{fmt::format("http://127.0.0.1:{}/popup", other.port())}));
  h->run_for(300ms);
  EXPECT_EQ(other.count(), 0u) << "a refused address was loaded";
  EXPECT_EQ(asked.front(), (std::pair<std::string, bool>{o.url, true}));
  auto where = eval(**view, "return location.href;");
  ASSERT_TRUE(where) << where.error().text();
  EXPECT_EQ(*where, "\"" + o.url + "\"");
}

TEST_F(WebViewTest, ElementPlacesTheViewWhileShown) {
  HttpFake server(answer("text/html", "<!doctype html><p>page</p>"));
  WebViewOptions o;
  o.url = fmt::format("http://127.0.0.1:{}/", server.port());
  o.background = std::array<uint8_t, 3>{10, 20, 30};
  auto made = WebView::create(*window, o);
  ASSERT_TRUE(made) << made.error().text();
  std::shared_ptr<WebView> view = *made;
  EXPECT_TRUE(view->visible());
  testing::show(app, *window, [view](Window&) -> AnyElement {
    return div()
        .size_full()
        .flex_col()
        .child(div().h(px(100)))
        .child(web_view_element(view).id("page").flex_grow().min_h(px(0)));
  });
  h->draw();
  auto b = h->bounds_of("page");
  ASSERT_TRUE(b);
  EXPECT_EQ(view->placed(), *b);
  EXPECT_EQ(b->origin.y, 100);
  EXPECT_EQ(b->size.height, 500);

  view->set_visible(false);
  EXPECT_FALSE(view->visible());
  window->resize({600, 400});
  h->draw();
  EXPECT_EQ(view->placed().size.height, 500) << "a hidden view is not moved";
  view->set_visible(true);
  window->invalidate();
  h->draw();
  EXPECT_EQ(view->placed().size, (Size{600, 300}));
}

TEST_F(WebViewTest, DeveloperToolsOpenInThisProcessOnlyWhenAsked) {
  HttpFake server(answer("text/html", "<!doctype html><p>page</p>"));
  for (bool tools : {false, true}) {
    SCOPED_TRACE(tools);
    WebViewOptions o;
    o.url = fmt::format("http://127.0.0.1:{}/", server.port());
    o.devtools = tools;
    auto view = WebView::create(*window, o);
    ASSERT_TRUE(view) << view.error().text();
    EXPECT_EQ((*view)->devtools_open(), tools);
  }
}

TEST_F(WebViewTest, RefusesAnAddressItCannotRead) {
  WebViewOptions o;
  o.url = "http://[::1";
  auto view = WebView::create(*window, o);
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().text(), "not a web address: http://[::1");
}

}  // namespace
}  // namespace desktop::ui
