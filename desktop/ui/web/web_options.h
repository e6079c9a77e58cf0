// What a web view is made with: its address, colours, scripts, hooks and
// the one origin that gets a header. Plain types only: the web engine
// module (web_engine.h) takes these too.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace desktop::ui {

// Scheme, host and port of an address (lower-cased, the default port filled
// in for http, https, ws and wss); none when it has no scheme or host.
struct WebOrigin {
  std::string scheme, host;
  uint16_t port = 0;
  friend bool operator==(const WebOrigin&, const WebOrigin&) = default;
};
std::optional<WebOrigin> web_origin_of(std::string_view address);

struct WebViewOptions {
  std::string url;
  // Shown before the page paints: 8-bit red, green and blue.
  std::optional<std::array<uint8_t, 3>> background;
  // Runs in the main frame's main world when each document is created,
  // before the page's own scripts; empty runs nothing.
  std::string init_script;
  // Each text the page posts with window.ipc.postMessage, in order.
  std::function<void(std::string)> on_message;
  // A load finished (the page's or an error page).
  std::function<void()> on_load_finished;
  // Whether a navigation of a frame goes ahead; none lets all through.
  std::function<bool(const std::string& url, bool main_frame)> navigation_filter;
  // The page asked for a new window; none ever opens.
  std::function<void(const std::string& url)> on_new_window;
  // A header added to every request whose scheme, host and port are the
  // origin's (never to any other address).
  struct OriginHeader {
    WebOrigin origin;
    std::string name, value;
  };
  std::optional<OriginHeader> origin_header;
  // Developer tools in a window of this process (no debugging port).
  bool devtools = false;
};

}  // namespace desktop::ui
