// The web engine module's face. QtWebEngine is a module of its own
// (libquorvel-web.so beside the program), which the host (web_view.cpp)
// loads when the process makes its first view: a process that shows no page
// maps none of the engine (nor Qt Quick, nor GL). Only the host and the
// module (web_engine.cpp) include this; both are built from one tree with
// one compiler, so the types below cross between them as they are.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "desktop/ui/web/web_options.h"

class QWidget;

namespace desktop::ui::web_engine {

// One browser view, a child of a window's surface widget.
class View {
 public:
  virtual ~View() = default;
  virtual void set_visible(bool visible) = 0;
  virtual void set_geometry(int x, int y, int width, int height) = 0;
  virtual base::Status load(const std::string& url) = 0;
  virtual std::string url() const = 0;
  virtual void run_script(const std::string& script,
                          std::function<void(base::Result<std::string>)> done) = 0;
  virtual bool devtools_open() const = 0;
};

// The module's one entry: makes a view, shown, loading `options.url`.
using MakeView = base::Result<std::unique_ptr<View>> (*)(QWidget* surface, WebViewOptions options);
inline constexpr const char* kModuleFile = "libquorvel-web.so";
inline constexpr const char* kMakeViewSymbol = "quorvel_web_make_view";
// The module's version (QUORVEL_VERSION of its build), a C string: an update
// may put another module beside a program that is still running.
inline constexpr const char* kVersionSymbol = "quorvel_web_version";

}  // namespace desktop::ui::web_engine
