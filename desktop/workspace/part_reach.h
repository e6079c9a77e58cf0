// How a part of the window comes back to itself. A part asks its window
// through a small interface of its own, which the window implements; its
// tasks and timers hold only the window's weak handle, and the reach the
// window hands the part finds that interface in the window again when an
// answer arrives (none does once the window is gone). So a part never
// names the window's record, and the window never widens its public face
// for it.
#pragma once

namespace desktop::ui {
template <class T>
class Context;
}  // namespace desktop::ui

namespace desktop::workspace {

class Workspace;
using WorkspaceCx = ui::Context<Workspace>;

// The window's way to a part's interface.
template <class Face>
using PartReach = Face& (*)(Workspace&);

}  // namespace desktop::workspace
