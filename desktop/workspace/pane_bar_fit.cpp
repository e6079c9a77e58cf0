#include "desktop/workspace/pane_bar_fit.h"

namespace desktop::workspace {

BarFit choose_bar_fit(BarFitState& s, const std::string& controls, float strip_min,
                      const std::string& title, bool& needs_frame) {
  needs_frame = false;
  float bar = s.bar->bounds.size.width;
  // What the last frame drew: its group at its fit, its title at full
  // length unless the menu fit let it shrink.
  if (controls != s.controls) {
    s.controls = controls;
    s.right_widths = {};
  } else if (bar > 0) {
    s.right_widths[size_t(s.fit)] = s.right->bounds.size.width;
  }
  if (title != s.title_text) {
    s.title_text = title;
    s.title_width.reset();
  } else if (bar > 0 && s.fit != BarFit::Menu && !title.empty()) {
    s.title_width = s.title->bounds.size.width;
  }
  BarFit want = BarFit::Full;
  if (bar > 0) {
    float room = bar - kBarChrome - strip_min - (title.empty() ? 0 : s.title_width.value_or(0));
    want = BarFit::Menu;
    for (BarFit f : {BarFit::Full, BarFit::Icons}) {
      const auto& w = s.right_widths[size_t(f)];
      // Not measured with these controls: drawn once to learn its width.
      if (!w || *w <= room + 0.5f) {
        want = f;
        break;
      }
    }
  }
  if (want != s.fit) needs_frame = true;
  s.fit = want;
  return want;
}

}  // namespace desktop::workspace
