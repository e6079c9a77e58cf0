/*
 * Answers queries about the last drawn frame from its flat hit list and the parent links of its
 * elements. The focus queries share focus_path(), which finds the element carrying the focused
 * handle and climbs to the root. The pointers returned belong to the element tree, not to this
 * class.
 */
#include "desktop/ui/window_tree.h"

#include <algorithm>

#include "desktop/ui/window.h"

namespace desktop::ui {

WindowTree::WindowTree(Window& window) : window_(window) {}

Element* WindowTree::find(std::string_view id) const {
  for (const auto& h : hits_)
    if (h.el->id == id) return h.el;
  return nullptr;
}

std::vector<Element*> WindowTree::find_all(std::string_view id) const {
  std::vector<Element*> out;
  for (const auto& h : hits_)
    if (h.el->id == id) out.push_back(h.el);
  return out;
}

std::vector<Element*> WindowTree::path_to(Element* target) const {
  std::vector<Element*> path;
  for (Element* e = target; e; e = e->parent) path.push_back(e);
  std::reverse(path.begin(), path.end());
  return path;
}

std::vector<Element*> WindowTree::focus_path() const {
  if (auto focused = window_.focused()) {
    for (const auto& h : hits_)
      if (h.el->interactivity && h.el->interactivity->focus &&
          h.el->interactivity->focus->id() == *focused)
        return path_to(h.el);
  }
  // A focused handle that was not drawn falls back to the root, so key contexts set there still
  // apply.
  if (Element* root = window_.root_element()) return {root};
  return {};
}

bool WindowTree::contains_focused(uint64_t focus_id) const {
  // Without this check the fallback path would let the root's own handle count as focused.
  if (!window_.focused()) return false;
  for (Element* e : focus_path())
    if (e->interactivity && e->interactivity->focus && e->interactivity->focus->id() == focus_id)
      return true;
  return false;
}

std::vector<KeyContext> WindowTree::context_stack() const {
  std::vector<KeyContext> stack;
  for (Element* e : focus_path())
    if (e->interactivity && e->interactivity->key_context)
      stack.push_back(*e->interactivity->key_context);
  return stack;
}

}  // namespace desktop::ui
