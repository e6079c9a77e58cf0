// The web view host: a view is the web engine module's (web_engine.h),
// which the first view of the process loads. Until then nothing of
// QtWebEngine is mapped and no GL context exists: the windows draw on the
// raster path.
#include "desktop/ui/web/web_view.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QWidget>

#include "desktop/ui/platform_window.h"
#include "desktop/ui/web/web_engine.h"
#include "desktop/ui/window.h"
#include "quorvel/version.h"

// Qt's application-wide share context, which the engine's views draw
// through (exported by QtGui; the engine itself declares them so).
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE

namespace desktop::ui {

namespace {

// What the engine would make itself had it been linked: a context its
// views share, made before the engine loads (the engine warns when it
// finds none), gone with the application before its platform is.
QOpenGLContext* shared_context = nullptr;

void drop_shared_context() {
  if (qt_gl_global_share_context() == shared_context) qt_gl_set_global_share_context(nullptr);
  delete shared_context;
  shared_context = nullptr;
}

// Qt warns that the sharing attribute belongs before the application; it
// is set here as the engine sets it once the application runs (views read
// it when they change windows), so that one warning is dropped.
QtMessageHandler handler_before = nullptr;

void drop_attribute_warning(QtMsgType type, const QMessageLogContext& context,
                            const QString& text) {
  if (type == QtWarningMsg && text.contains(QLatin1String("AA_ShareOpenGLContexts"))) return;
  if (handler_before) handler_before(type, context, text);
}

void share_gl_contexts() {
  if (qt_gl_global_share_context()) return;
  shared_context = new QOpenGLContext;
  shared_context->create();
  qAddPostRoutine(drop_shared_context);
  qt_gl_set_global_share_context(shared_context);
  handler_before = qInstallMessageHandler(drop_attribute_warning);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  qInstallMessageHandler(handler_before);
}

base::Result<web_engine::MakeView> load_module() {
#ifdef QV_WEB_ENGINE_MODULE
  std::string path =
      QCoreApplication::applicationDirPath().toStdString() + "/" + web_engine::kModuleFile;
  share_gl_contexts();
  // Never closed: the engine keeps threads and exit routines of its own.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = ::dlerror();
    return base::fail("the web engine could not be loaded: " + std::string(why ? why : path));
  }
  const auto* version = static_cast<const char*>(::dlsym(module, web_engine::kVersionSymbol));
  if (!version || std::string_view(version) != QUORVEL_VERSION)
    return base::fail(std::string("the web engine beside the program is of version ") +
                      (version ? version : "unknown") + ", the program of " + QUORVEL_VERSION +
                      ": start the program again");
  auto make = reinterpret_cast<web_engine::MakeView>(::dlsym(module, web_engine::kMakeViewSymbol));
  if (!make) return base::fail("the web engine module has no entry: " + path);
  return make;
#else
  return base::fail("this build has no web engine (QtWebEngine)");
#endif
}

// Loaded once, by the first view; a failure stays the answer.
const base::Result<web_engine::MakeView>& engine_module() {
  static const base::Result<web_engine::MakeView> module = load_module();
  return module;
}

}  // namespace

struct WebView::Impl {
  std::unique_ptr<web_engine::View> engine;
  Bounds placed;
  bool shown = true;
};

WebView::WebView() : impl_(std::make_unique<Impl>()) {}
WebView::~WebView() = default;

base::Result<std::shared_ptr<WebView>> WebView::create(Window& window, WebViewOptions options) {
  if (auto problem = web_engine_start_problem()) return std::unexpected(base::Error(*problem));
  auto* platform = window.platform();
  QWidget* surface = platform ? static_cast<QWidget*>(platform->surface_widget()) : nullptr;
  if (!surface) return std::unexpected(base::Error("the window has no surface to hold a web view"));
  const auto& make = engine_module();
  if (!make) return std::unexpected(make.error());
  auto engine = (*make)(surface, std::move(options));
  if (!engine) return std::unexpected(engine.error());
  std::shared_ptr<WebView> out(new WebView());
  out->impl_->engine = std::move(*engine);
  return out;
}

void WebView::set_visible(bool visible) {
  if (impl_->shown == visible) return;
  impl_->shown = visible;
  impl_->engine->set_visible(visible);
}

bool WebView::visible() const {
  return impl_->shown;
}

void WebView::place(Bounds b) {
  impl_->placed = b;
  impl_->engine->set_geometry(qRound(b.origin.x), qRound(b.origin.y), qRound(b.size.width),
                              qRound(b.size.height));
}

Bounds WebView::placed() const {
  return impl_->placed;
}

base::Status WebView::load(const std::string& url) {
  return impl_->engine->load(url);
}

std::string WebView::url() const {
  return impl_->engine->url();
}

void WebView::run_script(const std::string& script,
                         std::function<void(base::Result<std::string>)> done) {
  impl_->engine->run_script(script, std::move(done));
}

bool WebView::devtools_open() const {
  return impl_->engine->devtools_open();
}

void WebViewElement::prepaint(Window&) {
  if (view_ && view_->visible()) view_->place(bounds);
}

}  // namespace desktop::ui
