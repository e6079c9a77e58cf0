// Actions: small values of named types ("namespace::Name") that keys, menus
// and code dispatch to handlers registered for their type. Every type
// registers one record before the program starts, through a lock-free list of
// static nodes that the registry walks once.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace desktop::ui {

// A value unique to one type, the same for all its values.
template <class T>
const void* type_key() {
  static const char tag = 0;
  return &tag;
}

class Action {
 public:
  virtual ~Action() = default;
  virtual const void* type_id() const = 0;
  virtual std::unique_ptr<Action> boxed_clone() const = 0;
  virtual bool equals(const Action& other) const = 0;
  virtual std::string_view name() const = 0;

  template <class A>
  const A* as() const {
    return type_id() == type_key<A>() ? static_cast<const A*>(this) : nullptr;
  }
};

// The four operations for an action type `Derived` that has a static
// `kName` and, when it carries data, an operator==.
template <class Derived>
class ActionOf : public Action {
 public:
  const void* type_id() const override { return type_key<Derived>(); }
  std::unique_ptr<Action> boxed_clone() const override {
    return std::make_unique<Derived>(static_cast<const Derived&>(*this));
  }
  bool equals(const Action& other) const override {
    const Derived* o = other.as<Derived>();
    return o && static_cast<const Derived&>(*this) == *o;
  }
  std::string_view name() const override { return Derived::kName; }
};

// An action without data: every value equals every other of its type.
template <class Derived>
class UnitAction : public ActionOf<Derived> {
 public:
  friend bool operator==(const Derived&, const Derived&) { return true; }
};

using ActionBuild = std::function<base::Result<std::unique_ptr<Action>>(const nlohmann::json&)>;

struct ActionRegistration {
  std::string_view name;
  const void* type_id = nullptr;
  ActionBuild build;
  // None for every action of the program.
  std::optional<std::string> json_schema;
  std::vector<std::string_view> deprecated_aliases;
  std::optional<std::string_view> deprecation_message;
  std::optional<std::string_view> documentation;
};

struct ActionRegistrationNode {
  ActionRegistration (*record)() = nullptr;
  ActionRegistrationNode* next = nullptr;
};

// Links `node` at the head of the process-wide list (compare-and-swap loop).
void push_action_registration(ActionRegistrationNode* node);
ActionRegistrationNode* action_registrations();

// The record of a type: unit actions build from any JSON; data actions
// override `build` through a static `from_json` returning a Result.
template <class A>
ActionRegistration registration_of() {
  ActionRegistration r;
  r.name = A::kName;
  r.type_id = type_key<A>();
  r.build = [](const nlohmann::json& j) -> base::Result<std::unique_ptr<Action>> {
    return A::from_json(j);
  };
  if constexpr (requires { A::kDocumentation; }) r.documentation = A::kDocumentation;
  return r;
}

template <class A>
struct ActionRegistrar {
  ActionRegistrationNode node{&registration_of<A>, nullptr};
  ActionRegistrar() { push_action_registration(&node); }
};

#define DESKTOP_UI_CONCAT_(a, b) a##b
#define DESKTOP_UI_CONCAT(a, b) DESKTOP_UI_CONCAT_(a, b)
// Registers an action type at static initialisation; use in a .cpp file that
// the program links (see the catalogue's link function).
#define DESKTOP_UI_REGISTER_ACTION(Type) \
  static ::desktop::ui::ActionRegistrar<Type> DESKTOP_UI_CONCAT(action_registrar_, __COUNTER__)

// Declares a unit action `Name` whose full name is "ns::Name".
#define DESKTOP_UI_UNIT_ACTION(ns, Name)                                                           \
  struct Name final : ::desktop::ui::UnitAction<Name> {                                            \
    static constexpr std::string_view kName = #ns "::" #Name;                                      \
    static base::Result<std::unique_ptr<::desktop::ui::Action>> from_json(const nlohmann::json&) { \
      return std::make_unique<Name>();                                                             \
    }                                                                                              \
  }

class ActionRegistry {
 public:
  // Enters every record of the static list (newest first). A name found
  // twice is a programming error: the program stops.
  void fill_from_static_list();
  void add(ActionRegistration record);

  const ActionRegistration* find(std::string_view name) const;
  // Builds by name; "no action named {}" for an unknown name.
  base::Result<std::unique_ptr<Action>> build(std::string_view name,
                                              const nlohmann::json& data) const;
  std::vector<std::string_view> names() const;
  size_t size() const { return by_name_.size(); }

 private:
  std::map<std::string, ActionRegistration, std::less<>> by_name_;
};

}  // namespace desktop::ui
