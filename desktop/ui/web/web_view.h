// The web view host: a browser view (QtWebEngine) laid over an element's
// bounds in a window, on an off-the-record profile of its own. The page
// talks back through `window.ipc.postMessage(text)`, which a bridge outside
// the page's content security policy carries; the host adds a request
// header for one origin only, filters navigations and new windows, and runs
// scripts in the page. QtWebEngine lives in a module of its own
// (web_engine.h), loaded when the process makes its first view: until then
// the program maps none of the engine and starts no GL.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "desktop/ui/element.h"
#include "desktop/ui/geometry.h"
#include "desktop/ui/web/web_options.h"

namespace desktop::ui {

class Window;

// The variable that starts the web engine without its sandbox.
inline constexpr const char* kDisableSandboxEnv = "QTWEBENGINE_DISABLE_SANDBOX";
// Why no web view can start in this process, none when one can: as root
// the engine's sandbox cannot work, and the engine would end the process
// unless the sandbox is turned off (`kDisableSandboxEnv` set, or
// "--no-sandbox" among QTWEBENGINE_CHROMIUM_FLAGS).
std::optional<std::string> web_engine_start_problem(bool root, std::string_view disable_sandbox,
                                                    std::string_view chromium_flags);
std::optional<std::string> web_engine_start_problem();
// Run once at start, before the application object: as root the engine's
// sandbox is turned off (it cannot work there), with a line in the log.
void prepare_web_engine_for_root();

namespace web_engine {
class View;
}

class WebView {
 public:
  // Creates the view as a child of the window's surface, shown, at the
  // system's default place until an element places it. Refused, with the
  // reason, when `web_engine_start_problem` has one.
  static base::Result<std::shared_ptr<WebView>> create(Window& window, WebViewOptions options);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  void set_visible(bool visible);
  bool visible() const;
  // Moves and sizes the view (logical pixels of the window).
  void place(Bounds bounds);
  Bounds placed() const;

  // Loads the address again (or another one).
  base::Status load(const std::string& url);
  std::string url() const;
  // Runs the script in the page's main world; `done` (optional) gets the
  // result as JSON text ("null" for none), or the error the script threw.
  void run_script(const std::string& script,
                  std::function<void(base::Result<std::string>)> done = {});
  bool devtools_open() const;

 private:
  struct Impl;
  WebView();
  std::unique_ptr<Impl> impl_;
};

// The element that holds a web view's place: when it is laid out while the
// view is shown, the view is moved and sized to its bounds.
class WebViewElement : public Element {
 public:
  explicit WebViewElement(std::shared_ptr<WebView> view) : view_(std::move(view)) {}
  WebViewElement& id(std::string v) {
    Element::id = std::move(v);
    return *this;
  }
  WebViewElement& flex_grow(float g = 1) {
    style.grow = g;
    return *this;
  }
  WebViewElement& flex_shrink(float s = 1) {
    style.shrink = s;
    return *this;
  }
  WebViewElement& flex_basis(Length l) {
    style.basis = l;
    return *this;
  }
  WebViewElement& min_h(Length l) {
    style.min_height = l;
    return *this;
  }
  std::optional<Size> measure(std::optional<float> width, std::optional<float> height,
                              LayoutContext&) override {
    return Size{width.value_or(0), height.value_or(0)};
  }
  void prepaint(Window&) override;

 private:
  std::shared_ptr<WebView> view_;
};
inline WebViewElement web_view_element(std::shared_ptr<WebView> view) {
  return WebViewElement(std::move(view));
}

}  // namespace desktop::ui
