// The web engine module: views over QtWebEngine. The page's messages come
// through a QWebChannel (its transport is the engine's own, which no
// content security policy of the page governs) to one bridge object; a
// document-creation script in the main world sets up `window.ipc` on top
// of it. Built as a module the program loads on its first view.
#include "desktop/ui/web/web_engine.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QWebChannel>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <QWidget>
#include <type_traits>

#include "quorvel/version.h"

namespace desktop::ui {

namespace {

std::optional<WebOrigin> origin_of(const QUrl& url) {
  return web_origin_of(url.toString(QUrl::FullyEncoded).toStdString());
}

// The one object the page reaches: each text it posts goes to the view.
class Bridge final : public QObject {
  Q_OBJECT
 public:
  std::function<void(std::string)> deliver;
  Q_INVOKABLE void post(const QString& text) {
    if (deliver) deliver(text.toStdString());
  }
};

class HeaderInterceptor final : public QWebEngineUrlRequestInterceptor {
 public:
  explicit HeaderInterceptor(WebViewOptions::OriginHeader h)
      : origin_(std::move(h.origin)),
        name_(QByteArray::fromStdString(h.name)),
        value_(QByteArray::fromStdString(h.value)) {}
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    auto o = origin_of(info.requestUrl());
    if (o && *o == origin_) info.setHttpHeader(name_, value_);
  }

 private:
  WebOrigin origin_;
  QByteArray name_, value_;
};

class FilteredPage final : public QWebEnginePage {
 public:
  FilteredPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}
  std::function<bool(const std::string&, bool)> filter;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool main_frame) override {
    if (!filter) return true;
    return filter(url.toString(QUrl::FullyEncoded).toStdString(), main_frame);
  }
  // The page's console is the page's own business (and the engine's error
  // pages are chatty): nothing of it reaches our output.
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                const QString&) override {}
};

// window.ipc.postMessage over the channel; texts posted before the channel
// is up wait in order.
constexpr const char* kIpcShim = R"JS(
  var queue = [], bridge = null;
  function connect() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) { setTimeout(connect, 10); return; }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects.bridge;
      var waiting = queue; queue = null;
      waiting.forEach(function (m) { bridge.post(m); });
    });
  }
  connect();
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage: function (m) {
        m = String(m);
        if (bridge) bridge.post(m); else queue.push(m);
      }
    })
  });
)JS";

std::string channel_library() {
  QFile f(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

QWebEngineScript document_script(const QString& name, const std::string& source) {
  QWebEngineScript s;
  s.setName(name);
  s.setInjectionPoint(QWebEngineScript::DocumentCreation);
  s.setWorldId(QWebEngineScript::MainWorld);
  s.setRunsOnSubFrames(false);
  s.setSourceCode(QString::fromStdString(source));
  return s;
}

class EngineView final : public web_engine::View {
 public:
  ~EngineView() override {
    *alive_ = false;
    devtools_.reset();
    delete view_.data();  // its page and channel are its children
    bridge_.reset();
    if (profile_) profile_->setUrlRequestInterceptor(nullptr);
  }

  static base::Result<std::unique_ptr<web_engine::View>> make(QWidget* surface,
                                                              WebViewOptions options);

  void set_visible(bool visible) override {
    if (view_) view_->setVisible(visible);
  }
  void set_geometry(int x, int y, int width, int height) override {
    if (view_) view_->setGeometry(QRect(x, y, width, height));
  }
  base::Status load(const std::string& url) override {
    if (!view_) return std::unexpected(base::Error("the web view is gone"));
    QUrl u(QString::fromStdString(url), QUrl::StrictMode);
    if (!u.isValid()) return std::unexpected(base::Error("not a web address: " + url));
    view_->page()->load(u);
    return {};
  }
  std::string url() const override {
    if (!view_) return {};
    return view_->page()->url().toString(QUrl::FullyEncoded).toStdString();
  }
  void run_script(const std::string& script,
                  std::function<void(base::Result<std::string>)> done) override;
  bool devtools_open() const override { return devtools_ && devtools_->isVisible(); }

 private:
  // Destroyed in reverse: the views and the page before their profile.
  std::unique_ptr<QWebEngineProfile> profile_;
  std::unique_ptr<HeaderInterceptor> interceptor_;
  std::unique_ptr<Bridge> bridge_;
  QPointer<QWebEngineView> view_;
  std::unique_ptr<QWebEngineView> devtools_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

base::Result<std::unique_ptr<web_engine::View>> EngineView::make(QWidget* surface,
                                                                 WebViewOptions options) {
  std::string library = channel_library();
  if (library.empty()) return std::unexpected(base::Error("the web channel's script is missing"));
  QUrl first(QString::fromStdString(options.url), QUrl::StrictMode);
  if (!first.isValid()) return std::unexpected(base::Error("not a web address: " + options.url));

  auto out = std::make_unique<EngineView>();
  EngineView& d = *out;
  // No storage name: off the record, nothing of the page kept on disk.
  d.profile_ = std::make_unique<QWebEngineProfile>();
  d.profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  d.profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  if (options.origin_header) {
    d.interceptor_ = std::make_unique<HeaderInterceptor>(*options.origin_header);
    d.profile_->setUrlRequestInterceptor(d.interceptor_.get());
  }
  d.bridge_ = std::make_unique<Bridge>();
  d.bridge_->deliver = std::move(options.on_message);

  auto* view = new QWebEngineView(surface);
  d.view_ = view;
  auto* page = new FilteredPage(d.profile_.get(), view);
  page->filter = std::move(options.navigation_filter);
  if (options.background) {
    const auto& c = *options.background;
    page->setBackgroundColor(QColor(c[0], c[1], c[2]));
  }
  page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  auto* channel = new QWebChannel(page);
  channel->registerObject(QStringLiteral("bridge"), d.bridge_.get());
  page->setWebChannel(channel, QWebEngineScript::MainWorld);
  page->scripts().insert(document_script(QStringLiteral("qv-ipc"),
                                         "(function(){\n" + library + "\n" + kIpcShim + "})();"));
  if (!options.init_script.empty())
    page->scripts().insert(document_script(QStringLiteral("qv-init"), options.init_script));

  auto loaded = std::move(options.on_load_finished);
  QObject::connect(page, &QWebEnginePage::loadFinished, view, [loaded](bool) {
    if (loaded) loaded();
  });
  auto new_window = std::move(options.on_new_window);
  QObject::connect(
      page, &QWebEnginePage::newWindowRequested, view,
      [new_window](QWebEngineNewWindowRequest& request) {
        // Not opened: the request is dropped once this returns.
        if (new_window)
          new_window(request.requestedUrl().toString(QUrl::FullyEncoded).toStdString());
      });
  view->setPage(page);
  if (options.devtools) {
    d.devtools_ = std::make_unique<QWebEngineView>();
    auto* tools = new QWebEnginePage(d.profile_.get(), d.devtools_.get());
    d.devtools_->setPage(tools);
    page->setDevToolsPage(tools);
    d.devtools_->setWindowTitle(QStringLiteral("Developer tools"));
    d.devtools_->resize(900, 600);
    d.devtools_->show();
  }
  view->show();
  page->load(first);
  return out;
}

void EngineView::run_script(const std::string& script,
                            std::function<void(base::Result<std::string>)> done) {
  if (!view_) {
    if (done) done(std::unexpected(base::Error("the web view is gone")));
    return;
  }
  // The script runs as statements in a function; its completion value is
  // the value of a last `return`, when it has one.
  QString wrapped = QStringLiteral(
                        "(function(){try{var r=(function(){\n%1\n})();"
                        "return JSON.stringify({ok:r===undefined?null:r})}"
                        "catch(e){return JSON.stringify({error:String(e)})}})()")
                        .arg(QString::fromStdString(script));
  auto alive = alive_;
  view_->page()->runJavaScript(
      wrapped, QWebEngineScript::MainWorld, [alive, done](const QVariant& v) {
        if (!*alive || !done) return;
        if (v.typeId() != QMetaType::QString) {
          done(std::unexpected(base::Error("the script did not run")));
          return;
        }
        std::string text = v.toString().toStdString();
        // {"ok":<json>} or {"error":"<text>"}, written by the wrapper above.
        constexpr std::string_view kOk = "{\"ok\":";
        if (text.starts_with(kOk) && text.ends_with("}")) {
          done(text.substr(kOk.size(), text.size() - kOk.size() - 1));
          return;
        }
        QString error = QJsonDocument::fromJson(QByteArray::fromStdString(text))
                            .object()
                            .value(QStringLiteral("error"))
                            .toString(QStringLiteral("the script gave no answer"));
        done(std::unexpected(base::Error(error.toStdString())));
      });
}

}  // namespace

}  // namespace desktop::ui

// What the host looks up by name; the only symbols the module exports.
extern "C" __attribute__((visibility("default"))) const char quorvel_web_version[] =
    QUORVEL_VERSION;
extern "C" __attribute__((visibility("default")))
base::Result<std::unique_ptr<desktop::ui::web_engine::View>>
quorvel_web_make_view(QWidget* surface, desktop::ui::WebViewOptions options) {
  return desktop::ui::EngineView::make(surface, std::move(options));
}
static_assert(std::is_same_v<decltype(&quorvel_web_make_view), desktop::ui::web_engine::MakeView>);

#include "web_engine.moc"
