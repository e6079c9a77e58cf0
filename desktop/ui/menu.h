// The menu bar's model: menus of items that dispatch action values.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "desktop/ui/action.h"

namespace desktop::ui {

enum class OsAction { None, Copy, Paste };

struct MenuItem {
  enum class Kind { Separator, Submenu, SystemServices, Action };
  Kind kind = Kind::Separator;
  std::string label;
  std::shared_ptr<const Action> action;  // Action items
  OsAction os_action = OsAction::None;
  std::vector<MenuItem> items;  // Submenu items

  static MenuItem separator() { return {}; }
  static MenuItem services() {
    MenuItem m;
    m.kind = Kind::SystemServices;
    m.label = "Services";
    return m;
  }
  static MenuItem submenu(std::string label, std::vector<MenuItem> items) {
    MenuItem m;
    m.kind = Kind::Submenu;
    m.label = std::move(label);
    m.items = std::move(items);
    return m;
  }
  static MenuItem action_item(std::string label, const Action& action,
                              OsAction os = OsAction::None) {
    MenuItem m;
    m.kind = Kind::Action;
    m.label = std::move(label);
    m.action = std::shared_ptr<const Action>(action.boxed_clone());
    m.os_action = os;
    return m;
  }
};

struct Menu {
  std::string title;
  std::vector<MenuItem> items;
};

}  // namespace desktop::ui
