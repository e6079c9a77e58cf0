// The kit's select: a button showing the chosen item that opens a list of
// the items below it. The list is drawn above everything else and takes
// the pointer first; a click on an item, or Enter on the highlighted one,
// chooses it, closes the list and emits `SelectConfirmed`. Escape, a press
// outside the select and a native menu opening close it unchosen. Up and
// Down (also Home, End, Page Up and Page Down) move the highlight, opening
// the list when it is shut; letters typed within a second of each other
// move it to the first item that starts with them (case aside), opening
// the list too. The highlighted row is kept in the list's view. Items are
// plain text, never markup.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "desktop/ui/app.h"
#include "desktop/ui/element.h"
#include "desktop/ui/focus.h"
#include "desktop/ui/list_keys.h"

namespace desktop::ui {

struct SelectConfirmed {
  std::optional<std::string> item;
};

class Select {
 public:
  // `id` names the button; the list is "<id>-list", the items
  // "<id>-item-<n>".
  static Entity<Select> make(App& app, std::string id, std::vector<std::string> items,
                             std::optional<size_t> selected);

  AnyElement render(Window& window, Context<Select>& cx);

  const std::vector<std::string>& items() const { return items_; }
  std::optional<size_t> selected() const { return selected_; }
  // The item the keyboard points at while the list is open.
  std::optional<size_t> highlighted() const { return highlighted_; }
  bool is_open() const { return open_; }
  const FocusHandle& focus_handle() const { return focus_; }
  // Chooses an item (none when out of range), closes and emits.
  void confirm(size_t index, Context<Select>& cx);
  // Shows an item as the chosen one (none when out of range) without
  // emitting: a choice made elsewhere.
  void set_selected(std::optional<size_t> index, Context<Select>& cx);
  // Opening highlights the chosen item (the first when none is).
  void set_open(bool open, Context<Select>& cx);
  // Moves the highlight by `delta` items, kept inside the list.
  void move_highlight(long delta, Context<Select>& cx);

  float width = 280;  // the button's and the list's width; 0: full width
  // Each item drawn in the font family it names (a font list), the kit's
  // fallbacks drawing what that family lacks.
  bool items_in_their_font = false;

 private:
  // Handles a key while the button has the focus; true when it was taken.
  bool on_key(const KeyDownEvent& e, Context<Select>& cx);

  std::string id_;
  std::vector<std::string> items_;
  std::optional<size_t> selected_;
  std::optional<size_t> highlighted_;
  bool open_ = false;
  ListKeys keys_;
  FocusHandle focus_;
  BoundsHandle bounds_ = std::make_shared<BoundsRecord>();
  ScrollHandle list_scroll_ = make_scroll_handle();
};

}  // namespace desktop::ui
