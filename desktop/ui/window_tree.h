// The last frame's hit list as a window drew it (every element drawn, in
// paint order, with the bounds left of it by its ancestors' clips), and
// what is read from it: elements by id, the path to the focused element and
// the key contexts along it. A part of `Window` (its base); the window's
// prepaint fills it, and the window keeps the tree itself.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "desktop/ui/element.h"
#include "desktop/ui/keymap.h"

namespace desktop::ui {

class Window;

class WindowTree {
 public:
  WindowTree(const WindowTree&) = delete;
  WindowTree& operator=(const WindowTree&) = delete;

  Element* find(std::string_view id) const;
  std::vector<Element*> find_all(std::string_view id) const;
  // The key contexts from the root to the focused element.
  std::vector<KeyContext> context_stack() const;
  // Whether the focused element is the handle's or inside it.
  bool contains_focused(uint64_t focus_id) const;

 protected:
  explicit WindowTree(Window& window);
  struct Hit {
    Element* el;
    Bounds visible;
  };
  // From the focused element (the root when none is drawn) to the root,
  // root first.
  std::vector<Element*> focus_path() const;
  // An element and its ancestors, root first.
  std::vector<Element*> path_to(Element* target) const;

  std::vector<Hit> hits_;

 private:
  Window& window_;
};

}  // namespace desktop::ui
