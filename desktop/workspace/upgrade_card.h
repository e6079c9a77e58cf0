// The qv update card over the window: what the update of a machine brings,
// and its Update and Cancel (Enter and Escape).
#pragma once

#include "desktop/records/releases.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/element.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

// One release of the card's notes: version and day, title, the notes (the
// one Markdown element) with the toggle of its change list, the changes.
ui::AnyElement render_release_entry(const records::Release& release, bool open, float notes_width,
                                    const theme::Palette& p, Workspace::Cx& cx);

}  // namespace desktop::workspace
