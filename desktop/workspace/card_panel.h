// The panel every card of the window draws in: width, padding, corners,
// border, shadows, a column; a press inside stays inside.
#pragma once

#include <string>

#include "desktop/theme/palette.h"
#include "desktop/ui/app.h"
#include "desktop/ui/element.h"
#include "desktop/workspace/part_reach.h"

namespace desktop::workspace {

ui::Div card_panel(std::string id, float width, const theme::Palette& p);

// The way from a card's presses back to the part that draws it, held by
// value: `act(app, f)` runs `f(part, window, cx)` in an update of the
// window while it lives, the part found through the window's interface.
template <class Face, class Part, Part& (Face::*part_of)()>
struct CardRoad {
  ui::WeakEntity<Workspace> weak;
  PartReach<Face> reach;
  template <class F>
  void act(ui::App& app, F f) const {
    weak.update(app, [r = reach, &f](Workspace& w, WorkspaceCx& cx) {
      Face& win = r(w);
      f((win.*part_of)(), win, cx);
    });
  }
};

}  // namespace desktop::workspace
