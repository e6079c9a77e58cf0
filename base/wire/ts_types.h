// The records as TypeScript types, for the web front (web/src/wire/, which
// the build writes with wire_ts): each record an exported interface named
// as its `Decl` names it, its fields as the C++ writes or reads them.
//
// A record the share writes (an answer) says what a reader may see: a field
// written always is there (null too when its member is optional); an
// `omit_empty` field may be absent, never null. A record the share reads (a
// request body) says what a sender may send: only a required field must be
// there; a missing one takes its default. A record nested in one is of the
// same kind; one name stands for one C++ type and one kind, else the
// program fails (a second name or kind is then asked for in its table).
//
// A record the desktop reads in part (`AgentPane` beside `AgentPaneMore`)
// is written whole by the share: `Also<R>` names the parts the share writes
// after it, and the TypeScript type has them all.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "base/record.h"
#include "base/wire/route_row.h"

namespace base::wire::ts {

// The parts written after a record's own fields wherever the share writes it.
template <class R>
struct Also {
  using type = std::tuple<>;
};

namespace detail {

template <class M>
struct Unwrap {
  using type = M;
};
template <class M>
struct Unwrap<std::optional<M>> {
  using type = M;
};
template <class M>
using unwrap_t = typename Unwrap<M>::type;

template <class M>
inline constexpr bool is_vector = false;
template <class T, class A>
inline constexpr bool is_vector<std::vector<T, A>> = true;
template <class M>
inline constexpr bool is_map = false;
template <class V, class C, class A>
inline constexpr bool is_map<std::map<std::string, V, C, A>> = true;
template <class M>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class M>
inline constexpr bool is_one_of = false;
template <class... R>
inline constexpr bool is_one_of<OneOf<R...>> = true;
template <class M>
struct OneOfTuple;
template <class... R>
struct OneOfTuple<OneOf<R...>> {
  using type = std::tuple<std::tuple<R...>>;
};
template <class M>
inline constexpr bool is_as_given = false;
template <class K>
inline constexpr bool is_as_given<base::records::AsGiven<K>> = true;

}  // namespace detail

enum class Side : uint8_t {
  Answer,  // the share writes it
  Ask,     // the share reads it
};

struct Member {
  std::string key;
  std::string type;
  bool absent = false;  // the key may be missing
};

struct Type {
  std::string name;
  std::string file;  // under web/src/wire, without ".ts"
  std::string about;
  Side side = Side::Answer;
  std::type_index cpp = typeid(void);
  std::vector<Member> members;
  std::set<std::string> uses;  // the other types its members name
  std::string either;          // for an answer of one record or another: "A | B"
};

class Types {
 public:
  // The record (or the records written one after another into one object)
  // as `name`, in `file`.
  template <class R, class... More>
  void answer(std::string_view file, std::string_view about, std::string_view name = {}) {
    root<R, More...>(file, about, name, Side::Answer);
  }
  template <class R, class... More>
  void ask(std::string_view file, std::string_view about, std::string_view name = {}) {
    root<R, More...>(file, about, name, Side::Ask);
  }

  // The name of a record whose `Decl` name another record has too.
  template <class R>
  void rename(std::string name) {
    renamed_[typeid(R)] = std::move(name);
  }

  // The name on the ask side of a record the share also writes (a list's
  // element read in one route's body and written in another's answer).
  template <class R>
  void rename_ask(std::string name) {
    renamed_ask_[typeid(R)] = std::move(name);
  }

  // An answer that is one record or another, as `name`.
  template <class... R>
  void either(std::string_view file, std::string_view about, std::string_view name) {
    std::set<std::string> uses;
    std::string text;
    ((text += (text.empty() ? "" : " | ") + record<R>(std::string(file), Side::Answer, uses)), ...);
    Type* t = claim(std::string(name), typeid(std::tuple<std::tuple<R...>>), file, Side::Answer);
    if (!t) return;
    t->about = std::string(about);
    t->either = std::move(text);
    t->uses = std::move(uses);
  }

  // A route of the share into the route map (routes.ts): its ask and its
  // answer by the names they have, a record no call above declared going
  // into the route's family.
  template <class Ask, class Answer>
  void route(const Route<Ask, Answer>& row) {
    const std::string about = std::string(row.method) + " " + std::string(row.path);
    RouteEntry e{std::string(row.method), std::string(row.path), {}, {}};
    e.ask = name_for<Ask>(row.family, about, Side::Ask);
    e.answer = name_for<Answer>(row.family, about, Side::Answer);
    for (const auto& had : routes_)
      if (had.method == e.method && had.path == e.path) fail(about + ": declared twice");
    routes_.push_back(std::move(e));
  }

  // The files' texts by name, or the first fault.
  std::map<std::string, std::string> files() const;
  const std::string& fault() const { return fault_; }

 private:
  struct RouteEntry {
    std::string method, path, ask, answer;
  };

  // The TypeScript name of a route's ask or answer.
  template <class T>
  std::string name_for(std::string_view family, const std::string& about, Side side) {
    if constexpr (std::is_same_v<T, NoAsk>) {
      return "undefined";
    } else if constexpr (std::is_same_v<T, NoAnswer>) {
      return "unknown";
    } else if constexpr (detail::is_vector<T>) {
      return name_for<typename T::value_type>(family, about, side) + "[]";
    } else if constexpr (detail::is_one_of<T>) {
      // Declared with `either`, under its name.
      if (auto n = declared(typeid(typename detail::OneOfTuple<T>::type), side)) return *n;
      fail(about + ": its answer of one record or another is declared nowhere");
      return "unknown";
    } else {
      // A record, a record declared under a name of its own, or records
      // written into one object (`answer<R, More...>`).
      if (auto n = declared(typeid(T), side)) return *n;
      if (auto n = declared(typeid(std::tuple<T>), side)) return *n;
      if constexpr (base::records::Record<T>) {
        root<T>(family, about, {}, side);
        if (auto n = declared(typeid(T), side)) return *n;
      }
      fail(about + ": its " + (side == Side::Ask ? "ask" : "answer") + " is declared nowhere");
      return "unknown";
    }
  }
  // The name a C++ type was declared under on a side, alone or as a named root.
  std::optional<std::string> declared(std::type_index cpp, Side side) const;
  std::string route_map() const;

  template <class R, class... More>
  void root(std::string_view file, std::string_view about, std::string_view name, Side side) {
    std::set<std::string> uses;
    if constexpr (sizeof...(More) == 0) {
      if (name.empty() || name == base::records::Decl<R>::name) {
        std::string n = record<R>(std::string(file), side, uses);
        if (types_.contains(n) && types_[n].about.empty()) types_[n].about = std::string(about);
        return;
      }
    }
    std::string n(name.empty() ? std::string(base::records::Decl<R>::name) : std::string(name));
    Type* t = claim(n, typeid(std::tuple<R, More...>), file, side);
    if (!t) return;
    t->about = std::string(about);
    std::vector<Member> members;
    add_fields<R>(members, uses, std::string(file), side);
    (add_fields<More>(members, uses, std::string(file), side), ...);
    types_[n].members = std::move(members);
    types_[n].uses = std::move(uses);
  }

  // A record's name, declared on first sight in `file`.
  template <class R>
  std::string record(const std::string& file, Side side, std::set<std::string>& uses) {
    std::string n(base::records::Decl<R>::name);
    if (auto a = renamed_ask_.find(typeid(R)); side == Side::Ask && a != renamed_ask_.end())
      n = a->second;
    else if (auto re = renamed_.find(typeid(R)); re != renamed_.end())
      n = re->second;
    uses.insert(n);
    auto it = types_.find(n);
    if (it != types_.end()) {
      if (it->second.cpp != std::type_index(typeid(R)) || it->second.side != side)
        fail(n + ": two records or two sides under one name");
      return n;
    }
    Type* t = claim(n, typeid(R), file, side);
    if (!t) return n;
    std::vector<Member> members;
    std::set<std::string> used;
    add_fields<R>(members, used, file, side);
    std::apply([&](auto... more) { (add_fields<decltype(more)>(members, used, file, side), ...); },
               typename Also<R>::type{});
    types_[n].members = std::move(members);
    types_[n].uses = std::move(used);
    return n;
  }

  template <class R>
  void add_fields(std::vector<Member>& out, std::set<std::string>& uses, const std::string& file,
                  Side side) {
    std::apply([&](const auto&... f) { (add_field(out, uses, file, side, f), ...); },
               base::records::Decl<R>::fields);
  }

  template <class R, class M>
  void add_field(std::vector<Member>& out, std::set<std::string>& uses, const std::string& file,
                 Side side, const base::records::Field<R, M>& f) {
    using base::records::Kind;
    using base::records::Write;
    Member m{std::string(f.key), {}, false};
    if (side == Side::Answer) {
      // An omitted member is the empty one: an optional then never stands as null.
      m.absent = f.write == Write::OmitEmpty;
      m.type = m.absent ? of<detail::unwrap_t<M>>(file, side, uses) : of<M>(file, side, uses);
    } else {
      m.absent = f.kind != Kind::Required;
      m.type = of<M>(file, side, uses);
    }
    for (auto& had : out)
      if (had.key == m.key) {
        fail(std::string(base::records::Decl<R>::name) + ": \"" + m.key + "\" twice");
        return;
      }
    out.push_back(std::move(m));
  }

  // The TypeScript type of a member.
  template <class M>
  std::string of(const std::string& file, Side side, std::set<std::string>& uses) {
    if constexpr (std::is_same_v<M, bool>) {
      return "boolean";
    } else if constexpr (std::is_arithmetic_v<M>) {
      return "number";
    } else if constexpr (std::is_same_v<M, std::string>) {
      return "string";
    } else if constexpr (std::is_same_v<M, nlohmann::json> ||
                         std::is_same_v<M, nlohmann::ordered_json> || detail::is_as_given<M>) {
      return "unknown";
    } else if constexpr (detail::is_optional<M>) {
      return of<typename M::value_type>(file, side, uses) + " | null";
    } else if constexpr (detail::is_vector<M>) {
      std::string e = of<typename M::value_type>(file, side, uses);
      return e.find(' ') == std::string::npos ? e + "[]" : "(" + e + ")[]";
    } else if constexpr (detail::is_map<M>) {
      return "Record<string, " + of<typename M::mapped_type>(file, side, uses) + ">";
    } else if constexpr (base::records::Record<M>) {
      return record<M>(file, side, uses);
    } else {
      static_assert(sizeof(M) == 0, "a member type with no TypeScript form");
    }
  }

  Type* claim(const std::string& name, std::type_index cpp, std::string_view file, Side side);
  void fail(std::string why) {
    if (!fault_.empty()) fault_ += "\n";
    fault_ += why;
  }

  std::map<std::type_index, std::string> renamed_;
  std::map<std::type_index, std::string> renamed_ask_;
  std::map<std::string, Type> types_;
  std::vector<std::string> order_;  // names in the order declared
  std::vector<RouteEntry> routes_;
  std::string fault_;
};

}  // namespace base::wire::ts
