// Asking the platform to hide this application, to hide the other
// applications, or to show them all again. X11 and Wayland have no such
// requests: hiding this application minimizes its windows there, and the
// other two do nothing.
#pragma once

#include <functional>

namespace desktop::ui {

class App;

enum class AppVisibility { HideThis, HideOthers, ShowAll };

void request_app_visibility(App& app, AppVisibility what);

// What request_app_visibility hands its requests to instead of the
// platform, while set (tests: testing/app_requests.h); an empty function
// gives the platform back. UI thread only.
void set_app_visibility_handler(std::function<void(AppVisibility)> handler);

}  // namespace desktop::ui
