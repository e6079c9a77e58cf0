/*
 * Keeps a one-way flag as an application global: the first mark sets it and redraws every window,
 * later ones return early.
 */
#include "desktop/settings/ci_board_seen.h"

#include "desktop/ui/app.h"
#include "desktop/ui/window.h"

namespace desktop::settings {

bool ci_board_seen(ui::App& app) {
  const auto* g = app.try_global<CiBoardSeen>();
  return g && g->seen;
}

void mark_ci_board_seen(ui::App& app) {
  if (ci_board_seen(app)) return;
  app.set_global(CiBoardSeen{true});
  for (ui::Window* w : app.windows()) w->invalidate();
}

}  // namespace desktop::settings
