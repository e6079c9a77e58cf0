// Records declared once: a record type R gets a `Decl<R>` with its fields in
// declared order, each with its JSON key, its member and its kind, and one
// set of templates reads it from and writes it to JSON. The desktop's reader
// (desktop/records) declares its records with these same fields; the
// templates here work over nlohmann's values (the share's JSON): `read<R>`
// takes a record from a value already parsed, `write(r)` makes its object
// with the keys in declared order.
//
// Reading: a missing key and null are the same (but for an `AsGiven`
// member, which keeps null); a required field missing fails the read. A
// value of the wrong type fails a strict read and reads as the member's
// default in a loose one (an element of the wrong type in a list or map is
// then skipped). Writing: every field, in declared order,
// except an `omit_empty` field holding its empty value ("", 0, false, an
// empty list or map, no value, a record equal to a fresh one).
//
// Only <nlohmann/json_fwd.hpp> here: the templates take the JSON type as a
// parameter and are instantiated where the full header is included.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"

namespace base::records {

// What a missing key gives. The desktop's reader also reads records as
// arrays of their fields, where the kinds differ on a missing element; here
// every kind but `Required` leaves the member's default.
enum class Kind : uint8_t {
  Required,           // missing key: "missing field"; missing element: "invalid length"
  Defaulted,          // missing key or element: the member's default
  Optional,           // missing key: none; missing element: "invalid length"
  OptionalDefaulted,  // missing key or element: none
  NullDefaulted,      // missing key or element, or null: the member's default
};

// When a field is written.
enum class Write : uint8_t {
  Always,
  OmitEmpty,  // not when the member holds its empty value
};

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  Kind kind;
  Write write = Write::Always;
};

template <class R, class M>
constexpr Field<R, M> required(std::string_view key, M R::*member) {
  return {key, member, Kind::Required};
}
template <class R, class M>
constexpr Field<R, M> defaulted(std::string_view key, M R::*member) {
  return {key, member, Kind::Defaulted};
}
template <class R, class M>
constexpr Field<R, M> optional(std::string_view key, M R::*member) {
  return {key, member, Kind::Optional};
}
template <class R, class M>
constexpr Field<R, M> optional_defaulted(std::string_view key, M R::*member) {
  return {key, member, Kind::OptionalDefaulted};
}
template <class R, class M>
constexpr Field<R, M> defaulted_or_null(std::string_view key, M R::*member) {
  return {key, member, Kind::NullDefaulted};
}
// A defaulted field written only when it holds something.
template <class R, class M>
constexpr Field<R, M> omit_empty(std::string_view key, M R::*member) {
  return {key, member, Kind::Defaulted, Write::OmitEmpty};
}

// Specialised for every record: `static constexpr auto fields =
// std::tuple{...}` (and, for the desktop's reader, `name`).
template <class R>
struct Decl;

template <class R>
concept Record = requires {
  Decl<R>::fields;
};

struct Rules {
  bool strict = false;  // a value of the wrong type fails the read
  // An integer member also takes a number with a fraction, cut toward zero.
  bool floats_as_integers = false;
};
inline constexpr Rules kLoose{};
inline constexpr Rules kStrict{.strict = true};

// Where a value stands, for the failure's text: "snapshot.sessions[0].name".
// Built only when a read fails.
struct Place {
  const Place* up = nullptr;
  std::string_view name;  // the root's name, or a member's key
  size_t index = 0;
  bool element = false;  // an element of the list above, at `index`

  std::string text() const;
};

// A read in progress: its rules and, once it failed, the failure's text.
struct Reading {
  Rules rules;
  std::string fault;
};

enum class Got : uint8_t {
  Ok,
  Wrong,   // the value is of another type (the caller says so, or skips it)
  Failed,  // a value inside failed; `Reading::fault` says why
};

// How one member's value is read, written and found empty; specialise it
// for a type of your own:
//   template <class J> static Got read(const J&, T&, Reading&, const Place&);
//   template <class J> static J write(const T&);
//   static bool empty(const T&);
template <class T>
struct Value;

template <class T>
requires(std::integral<T> && !std::same_as<T, bool>) struct Value<T> {
  template <class J>
  static Got read(const J& v, T& out, Reading& r, const Place&) {
    // A number the member cannot hold is of the wrong type, never wrapped
    // round into another value.
    if (v.is_number_unsigned()) {
      const auto u = v.template get<uint64_t>();
      if (!std::in_range<T>(u)) return Got::Wrong;
      out = static_cast<T>(u);
      return Got::Ok;
    }
    if (v.is_number_integer()) {
      const auto i = v.template get<int64_t>();
      if (!std::in_range<T>(i)) return Got::Wrong;
      out = static_cast<T>(i);
      return Got::Ok;
    }
    if (r.rules.floats_as_integers && v.is_number_float()) {
      // Both bounds are powers of two (or zero), so exact as doubles.
      constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
      constexpr double past = 2.0 * static_cast<double>(std::numeric_limits<T>::max() / 2 + 1);
      const double d = v.template get<double>();
      if (!(d > lo - 1.0 && d < past)) return Got::Wrong;
      out = static_cast<T>(d);
      return Got::Ok;
    }
    return Got::Wrong;
  }
  template <class J>
  static J write(T v) {
    return J(v);
  }
  static bool empty(T v) { return v == 0; }
};

template <std::floating_point T>
struct Value<T> {
  template <class J>
  static Got read(const J& v, T& out, Reading&, const Place&) {
    if (!v.is_number()) return Got::Wrong;
    out = v.template get<T>();
    return Got::Ok;
  }
  template <class J>
  static J write(T v) {
    return J(v);
  }
  static bool empty(T v) { return v == 0; }
};

template <>
struct Value<bool> {
  template <class J>
  static Got read(const J& v, bool& out, Reading&, const Place&) {
    if (!v.is_boolean()) return Got::Wrong;
    out = v.template get<bool>();
    return Got::Ok;
  }
  template <class J>
  static J write(bool v) {
    return J(v);
  }
  static bool empty(bool v) { return !v; }
};

template <>
struct Value<std::string> {
  template <class J>
  static Got read(const J& v, std::string& out, Reading&, const Place&) {
    if (!v.is_string()) return Got::Wrong;
    out = v.template get_ref<const std::string&>();
    return Got::Ok;
  }
  template <class J>
  static J write(const std::string& v) {
    return J(v);
  }
  static bool empty(const std::string& v) { return v.empty(); }
};

// A JSON value kept whole (either kind: the other is converted).
template <class K>
struct RawValue {
  template <class J>
  static Got read(const J& v, K& out, Reading&, const Place&) {
    out = K(v);
    return Got::Ok;
  }
  template <class J, class X>
  static J write(const X& v) {
    return J(v);
  }
  template <class X>
  static bool empty(const X& v) {
    return v.is_null();
  }
};
template <>
struct Value<nlohmann::json> : RawValue<nlohmann::json> {};
template <>
struct Value<nlohmann::ordered_json> : RawValue<nlohmann::ordered_json> {};

// A value exactly as it came, null included; none when the key is missing.
// For a key whose null says something a missing key does not.
template <class K>
struct AsGiven : std::optional<K> {
  using std::optional<K>::optional;
  using std::optional<K>::operator=;
};
template <class K>
struct Value<AsGiven<K>> {
  static constexpr bool takes_null = true;
  template <class J>
  static Got read(const J& v, AsGiven<K>& out, Reading&, const Place&) {
    out = K(v);
    return Got::Ok;
  }
  template <class J>
  static J write(const AsGiven<K>& v) {
    return v ? J(*v) : J(nullptr);
  }
  static bool empty(const AsGiven<K>& v) { return !v.has_value(); }
};

namespace detail {

// The text of a value of the wrong type at `at`: a record in a list (or at
// the root) "is not an object", anything else "has the wrong type".
std::string wrong_text(const Place& at, bool record);

template <class T>
Got read_element(const auto& v, T& out, Reading& r, const Place& at) {
  Got got = Value<T>::read(v, out, r, at);
  if (got == Got::Wrong && r.rules.strict) {
    r.fault = wrong_text(at, Record<T>);
    return Got::Failed;
  }
  return got;
}

}  // namespace detail

// A list: in a loose read, an element of the wrong type is left out.
template <class T, class A>
struct Value<std::vector<T, A>> {
  template <class J>
  static Got read(const J& v, std::vector<T, A>& out, Reading& r, const Place& at) {
    if (!v.is_array()) return Got::Wrong;
    std::vector<T, A> list;
    list.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      Place here{&at, {}, i, true};
      T one{};
      Got got = detail::read_element(v[i], one, r, here);
      if (got == Got::Failed) return got;
      if (got == Got::Ok) list.push_back(std::move(one));
    }
    out = std::move(list);
    return Got::Ok;
  }
  template <class J>
  static J write(const std::vector<T, A>& v) {
    J out = J::array();
    for (const auto& one : v) out.push_back(Value<T>::template write<J>(one));
    return out;
  }
  static bool empty(const std::vector<T, A>& v) { return v.empty(); }
};

// An object of values under any keys, written in the map's order.
template <class V, class C, class A>
struct Value<std::map<std::string, V, C, A>> {
  using Map = std::map<std::string, V, C, A>;
  template <class J>
  static Got read(const J& v, Map& out, Reading& r, const Place& at) {
    if (!v.is_object()) return Got::Wrong;
    Map map;
    for (auto it = v.begin(); it != v.end(); ++it) {
      Place here{&at, it.key()};
      V one{};
      Got got = detail::read_element(*it, one, r, here);
      if (got == Got::Failed) return got;
      if (got == Got::Ok) map.insert_or_assign(it.key(), std::move(one));
    }
    out = std::move(map);
    return Got::Ok;
  }
  template <class J>
  static J write(const Map& v) {
    J out = J::object();
    auto& object = out.template get_ref<typename J::object_t&>();
    // An ordered object looks a key up one by one: the map's keys are
    // unique already, so they are appended as they come.
    if constexpr (requires { object.reserve(0); }) {
      object.reserve(v.size());
      for (const auto& [key, one] : v) object.emplace_back(key, Value<V>::template write<J>(one));
    } else {
      for (const auto& [key, one] : v) out[key] = Value<V>::template write<J>(one);
    }
    return out;
  }
  static bool empty(const Map& v) { return v.empty(); }
};

// No value reads and writes as null.
template <class T>
struct Value<std::optional<T>> {
  template <class J>
  static Got read(const J& v, std::optional<T>& out, Reading& r, const Place& at) {
    if (v.is_null()) {
      out.reset();
      return Got::Ok;
    }
    T one{};
    Got got = Value<T>::read(v, one, r, at);
    if (got == Got::Ok) out = std::move(one);
    return got;
  }
  template <class J>
  static J write(const std::optional<T>& v) {
    return v ? Value<T>::template write<J>(*v) : J(nullptr);
  }
  static bool empty(const std::optional<T>& v) { return !v.has_value(); }
};

namespace detail {

// Whether a member reads null as a value of its own rather than as missing.
template <class M>
constexpr bool takes_null = requires {
  requires Value<M>::takes_null;
};

template <class J, class R, class M>
bool read_field(const J& v, R& out, const Field<R, M>& f, Reading& r, const Place& at) {
  auto it = v.find(f.key);
  if (it == v.end() || (it->is_null() && !takes_null<M>)) {
    if (f.kind != Kind::Required) return true;
    r.fault = Place{&at, f.key}.text() + " is missing";
    return false;
  }
  Place here{&at, f.key};
  switch (Value<M>::read(*it, out.*(f.member), r, here)) {
    case Got::Ok:
      return true;
    case Got::Wrong:
      if (!r.rules.strict) return true;
      r.fault = wrong_text(here, false);
      return false;
    case Got::Failed:
      return false;
  }
  return false;
}

template <class J, class R, class M>
void write_field(J& out, const R& in, const Field<R, M>& f) {
  const M& m = in.*(f.member);
  if (f.write == Write::OmitEmpty && Value<M>::empty(m)) return;
  out[std::string(f.key)] = Value<M>::template write<J>(m);
}

}  // namespace detail

namespace detail {

template <class J, class R, class Fields>
Got read_table(const J& v, R& out, const Fields& fields, Reading& r, const Place& at) {
  if (!v.is_object()) return Got::Wrong;
  bool ok = std::apply(
      [&](const auto&... f) { return (detail::read_field(v, out, f, r, at) && ...); }, fields);
  return ok ? Got::Ok : Got::Failed;
}

}  // namespace detail

// A record: an object of its fields; other keys are skipped.
template <Record R>
struct Value<R> {
  template <class J>
  static Got read(const J& v, R& out, Reading& r, const Place& at) {
    return detail::read_table(v, out, Decl<R>::fields, r, at);
  }
  template <class J>
  static J write(const R& in) {
    J out = J::object();
    std::apply([&](const auto&... f) { (detail::write_field(out, in, f), ...); }, Decl<R>::fields);
    return out;
  }
  // Empty when equal to a record made fresh; one without `==` never is.
  static bool empty(const R& v) {
    if constexpr (std::equality_comparable<R>)
      return v == R{};
    else
      return false;
  }
};

// Whether one of the record's fields has that key.
template <Record R>
constexpr bool declares(std::string_view key) {
  return std::apply([&](const auto&... f) { return ((f.key == key) || ...); }, Decl<R>::fields);
}

// Reads the fields of `v` into `out`, over what it holds: a field whose key
// is missing keeps its value. On failure `out` is left part read.
template <Record R, class J>
Status read_into(const J& v, R& out, Rules rules = {}, std::string_view where = "record") {
  Reading r{rules, {}};
  Place root{nullptr, where};
  Got got = Value<R>::read(v, out, r, root);
  if (got == Got::Ok) return {};
  if (got == Got::Wrong) r.fault = detail::wrong_text(root, true);
  return fail(std::move(r.fault));
}

// A record from a JSON value: "<where> is not an object" unless it is one,
// and in a strict read "<where>.<key> has the wrong type" for the first
// field of another type.
template <Record R, class J>
Result<R> read(const J& v, Rules rules = {}, std::string_view where = "record") {
  R out{};
  if (auto st = read_into(v, out, rules, where); !st) return std::unexpected(std::move(st.error()));
  return out;
}

// Any value the layer reads, at the root (a list of records, say): "<where>
// has the wrong type" (for a record, "is not an object") unless it is one.
template <class T, class J>
Result<T> read_value(const J& v, Rules rules = {}, std::string_view where = "value") {
  T out{};
  Reading r{rules, {}};
  Place root{nullptr, where};
  Got got = Value<T>::read(v, out, r, root);
  if (got == Got::Ok) return out;
  if (got == Got::Wrong) r.fault = detail::wrong_text(root, Record<T>);
  return fail(std::move(r.fault));
}

// A record read by another table than its own (a tuple of its fields, as
// in a `Decl`): another program's form of the same record. Nested records
// are read by their own `Decl`.
template <class R, class J, class Fields>
Result<R> read_fields(const J& v, const Fields& fields, Rules rules = {},
                      std::string_view where = "record") {
  R out{};
  Reading r{rules, {}};
  Place root{nullptr, where};
  Got got = detail::read_table(v, out, fields, r, root);
  if (got == Got::Ok) return out;
  if (got == Got::Wrong) r.fault = detail::wrong_text(root, true);
  return fail(std::move(r.fault));
}

// The record's JSON object, keys in declared order (an ordered_json unless
// another kind is asked for).
template <class J = nlohmann::ordered_json, Record R>
J write(const R& in) {
  return Value<R>::template write<J>(in);
}

// A record written by another table than its own (see `read_fields`).
template <class J = nlohmann::ordered_json, class R, class Fields>
J write_fields(const Fields& fields, const R& in) {
  J out = J::object();
  std::apply([&](const auto&... f) { (detail::write_field(out, in, f), ...); }, fields);
  return out;
}

// Adds the record's fields to an object being built (`out` null or an object).
template <Record R, class J>
void write_into(J& out, const R& in) {
  if (out.is_null()) out = J::object();
  std::apply([&](const auto&... f) { (detail::write_field(out, in, f), ...); }, Decl<R>::fields);
}

// One value by key, for readers of JSON that other programs wrote whose
// keys are no record's (a transcript's many shapes, a request's one or two
// keys): a value that is not an object, a missing key and a value of
// another type all read as absent, never as a failure.
template <class J>
inline const J null_of{};
inline const std::string no_text;

// The value under `key`; null when absent.
template <class J>
const J& value_at(const J& o, std::string_view key) {
  if (!o.is_object()) return null_of<J>;
  auto it = o.find(key);
  return it == o.end() ? null_of<J> : *it;
}

// The text under `key`; empty when absent or not a string.
template <class J>
const std::string& text_at(const J& o, std::string_view key) {
  const J& v = value_at(o, key);
  return v.is_string() ? v.template get_ref<const std::string&>() : no_text;
}

// Whether `key` holds true; anything but a boolean is false.
template <class J>
bool flag_at(const J& o, std::string_view key) {
  const J& v = value_at(o, key);
  return v.is_boolean() && v.template get<bool>();
}

// A list of records (or values) as a JSON array.
template <class J = nlohmann::ordered_json, class T>
J write_list(const std::vector<T>& in) {
  return Value<std::vector<T>>::template write<J>(in);
}

}  // namespace base::records
