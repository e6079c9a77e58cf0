// The kit's select: a button showing the chosen item that opens a list of
// the items below it; a click on an item chooses it, closes the list and
// emits `SelectConfirmed`. Items are plain text, never markup.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/ui/app.h"
#include "desktop/ui/element.h"

namespace desktop::ui {

struct SelectConfirmed {
  std::optional<std::string> item;
};

class Select {
 public:
  // `id` names the button; the items are "<id>-item-<n>".
  static Entity<Select> make(App& app, std::string id, std::vector<std::string> items,
                             std::optional<size_t> selected);

  AnyElement render(Window& window, Context<Select>& cx);

  const std::vector<std::string>& items() const { return items_; }
  std::optional<size_t> selected() const { return selected_; }
  bool is_open() const { return open_; }
  // Chooses an item (none when out of range), closes and emits.
  void confirm(size_t index, Context<Select>& cx);
  void set_open(bool open, Context<Select>& cx);

  float width = 280;  // the button's and the list's width; 0: full width

 private:
  std::string id_;
  std::vector<std::string> items_;
  std::optional<size_t> selected_;
  bool open_ = false;
};

}  // namespace desktop::ui
