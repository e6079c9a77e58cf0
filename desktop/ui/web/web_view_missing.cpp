// The web view host of a build without QtWebEngine: no view can be made.
#include "desktop/ui/web/web_view.h"

namespace desktop::ui {

struct WebView::Impl {};

WebView::WebView() : impl_(std::make_unique<Impl>()) {}
WebView::~WebView() = default;

base::Result<std::shared_ptr<WebView>> WebView::create(Window&, WebViewOptions) {
  return std::unexpected(base::Error("this build has no web engine (QtWebEngine)"));
}
void WebView::set_visible(bool) {}
bool WebView::visible() const {
  return false;
}
void WebView::place(Bounds) {}
Bounds WebView::placed() const {
  return {};
}
base::Status WebView::load(const std::string&) {
  return std::unexpected(base::Error("this build has no web engine (QtWebEngine)"));
}
std::string WebView::url() const {
  return {};
}
void WebView::run_script(const std::string&, std::function<void(base::Result<std::string>)> done) {
  if (done) done(std::unexpected(base::Error("this build has no web engine (QtWebEngine)")));
}
bool WebView::devtools_open() const {
  return false;
}
void WebViewElement::prepaint(Window&) {}

}  // namespace desktop::ui
