/*
 * Keeps an application-wide list of workspace windows in the order they were claimed, and the
 * order decides which is the main one. Claiming appends, releasing removes by window number, and
 * the lookups walk from the front, so the oldest live entry comes first. Entries hold their
 * workspace weakly, so each reader has to cope with one that is already gone.
 */
#include "desktop/workspace/main_window.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {
struct WorkspaceWindows {
  std::vector<std::pair<uint64_t, ui::WeakEntity<Workspace>>> open;
};
struct WindowOpenerGlobal {
  WindowOpener open;
};
}  // namespace

bool claim_main_window(ui::App& app, uint64_t window, ui::WeakEntity<Workspace> workspace) {
  auto* g = app.try_global<WorkspaceWindows>();
  if (!g) {
    app.set_global(WorkspaceWindows{});
    g = app.try_global<WorkspaceWindows>();
  }
  // Dropped before counting, or an entry whose workspace is gone would keep the new window from
  // being the main one.
  std::erase_if(g->open, [](const auto& e) { return e.second.released(); });
  g->open.emplace_back(window, std::move(workspace));
  return g->open.size() == 1;
}

void release_main_window(ui::App& app, uint64_t window) {
  auto* g = app.try_global<WorkspaceWindows>();
  if (!g) return;
  std::erase_if(g->open, [&](const auto& e) { return e.first == window; });
}

std::optional<ui::Entity<Workspace>> next_main_window(ui::App& app, uint64_t except) {
  auto* g = app.try_global<WorkspaceWindows>();
  if (!g) return std::nullopt;
  for (const auto& [handle, weak] : g->open)
    if (handle != except)
      if (auto e = weak.upgrade()) return e;
  return std::nullopt;
}

std::vector<std::pair<uint64_t, ui::Entity<Workspace>>> open_workspaces(ui::App& app) {
  std::vector<std::pair<uint64_t, ui::Entity<Workspace>>> out;
  auto* g = app.try_global<WorkspaceWindows>();
  if (!g) return out;
  for (const auto& [handle, weak] : g->open)
    if (auto e = weak.upgrade()) out.emplace_back(handle, std::move(*e));
  return out;
}

void set_window_opener(ui::App& app, WindowOpener opener) {
  app.set_global(WindowOpenerGlobal{std::move(opener)});
}

ui::Window* open_program_window(ui::App& app, ui::WindowOptions options) {
  // An empty opener counts as none, since calling an empty `std::function` throws.
  if (auto* g = app.try_global<WindowOpenerGlobal>(); g && g->open)
    return g->open(app, std::move(options));
  auto w = ui::Window::open(app, options);
  return w ? *w : nullptr;
}

}  // namespace desktop::workspace
