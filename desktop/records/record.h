// Records declared once and read by one set of rules. A record type R gets a
// `Decl<R>` with its name (as failures print it after "struct") and its
// fields in declared order, each with its JSON key, its member and its kind;
// `read(reader, record)` then takes the record as a JSON object (keys
// matched exactly, other keys skipped, a repeated key refused) or as a JSON
// array of its fields in declared order. A flattened record also names an
// inner record (`inner`) whose keys stand at its own level: it is read from
// an object only, its own keys as they come and every other member kept
// whole, the inner record then read from what was kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "desktop/records/json_reader.h"
#include "desktop/records/json_value.h"
#include "desktop/records/values.h"

namespace desktop::records {

// The fields are declared as the share declares its records (base/record.h):
// key, member and kind; the share's write flag is unused here.
using base::records::defaulted;
using base::records::defaulted_or_null;
using base::records::Field;
using base::records::Kind;
using base::records::optional;
using base::records::optional_defaulted;
using base::records::required;

namespace detail {

template <size_t I, class F>
struct FieldAt {
  F field;
};

template <class Seq, class... F>
struct FieldList;
template <size_t... I, class... F>
struct FieldList<std::index_sequence<I...>, F...> : FieldAt<I, F>... {};

}  // namespace detail

// A record's fields in declared order. A plain aggregate, not a std::tuple:
// the tuple's constructors cost every file that includes the records'
// headers seconds of overload resolution.
template <class... F>
struct Fields : detail::FieldList<std::index_sequence_for<F...>, F...> {
  static constexpr size_t size = sizeof...(F);
};

template <class... F>
constexpr Fields<F...> record_fields(F... fields) {
  return {{{fields}...}};
}

// The field at place I.
template <size_t I, class F>
constexpr const F& field_at(const detail::FieldAt<I, F>& at) {
  return at.field;
}

// Calls `fn` with each field in declared order.
template <class... F, class Fn>
constexpr void for_each_field(const Fields<F...>& fields, Fn&& fn) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    (fn(field_at<I>(fields)), ...);
  }
  (std::index_sequence_for<F...>{});
}

// Specialised for every record: `static constexpr std::string_view name` and
// `static constexpr auto fields = record_fields(...)`.
template <class R>
struct Decl;

// A record the share and this reader both speak is declared once, with its
// name, where the share declares it (base/wire/): its table here is that
// declaration's fields in the same order.
template <class R>
requires requires {
  base::records::Decl<R>::name;
  base::records::Decl<R>::fields;
}
struct Decl<R> {
  static constexpr std::string_view name = base::records::Decl<R>::name;
  static constexpr auto fields = std::apply([](const auto&... f) { return record_fields(f...); },
                                            base::records::Decl<R>::fields);
};

template <class R>
concept Record = requires {
  Decl<R>::fields;
};

template <class R>
constexpr size_t field_count = std::remove_cvref_t<decltype(Decl<R>::fields)>::size;

// A record whose `Decl` also names the member that holds its flattened inner
// record: `static constexpr auto inner = &R::member`.
template <class R>
concept Flattened = Record<R> && requires {
  Decl<R>::inner;
};

template <class T>
base::Result<T> parse_buffered(const Content& value);
template <class T>
base::Result<T> parse_value_text(std::string_view text);

namespace detail {

// A record's fields as the reading rules see them, the same for every
// record: the rules are compiled once (record.cpp) and reach a member only
// through its field's reader, so that a record type adds its table and one
// small reader a field, not a copy of the rules.
struct FieldSlot {
  Kind kind;
  // Reads the member at the reader's position into the record at `out`.
  bool (*read)(JsonReader& r, void* out);
};

struct RecordTable {
  std::string_view name;
  const std::string_view* keys;
  const FieldSlot* fields;
  size_t count;
  // A flattened record's inner record, read from the members kept for it;
  // a failure is left unplaced on the reader.
  bool (*read_inner)(JsonReader& r, Content& members, void* out) = nullptr;
};

bool read_record(JsonReader& r, void* out, const RecordTable& table);
bool read_flattened(JsonReader& r, void* out, const RecordTable& table);
size_t match_key(std::string_view key, const std::string_view* keys, size_t count);

template <class R, size_t I>
bool read_slot(JsonReader& r, void* out) {
  return read(r, static_cast<R*>(out)->*(field_at<I>(Decl<R>::fields).member));
}

template <class R>
bool read_inner(JsonReader& r, Content& members, void* out) {
  using Inner = std::remove_cvref_t<decltype(static_cast<R*>(out)->*(Decl<R>::inner))>;
  auto inner = r.path() == ReadPath::Value ? parse_value_text<Inner>(object_text(members.entries))
                                           : parse_buffered<Inner>(members);
  if (!inner) return r.fail_later(inner.error().message());
  static_cast<R*>(out)->*(Decl<R>::inner) = std::move(*inner);
  return true;
}

// The keys alone, for the key matchers: no field's reader is compiled for
// them.
template <class R, size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> keys_of(std::index_sequence<I...>) {
  return {field_at<I>(Decl<R>::fields).key...};
}

template <class R>
inline constexpr auto keys = keys_of<R>(std::make_index_sequence<field_count<R>>{});

template <class R, size_t... I>
constexpr std::array<FieldSlot, sizeof...(I)> slots_of(std::index_sequence<I...>) {
  return {{{field_at<I>(Decl<R>::fields).kind, &read_slot<R, I>}...}};
}

template <class R>
inline constexpr auto slots = slots_of<R>(std::make_index_sequence<field_count<R>>{});

template <class R>
constexpr RecordTable table_of() {
  RecordTable t{Decl<R>::name, keys<R>.data(), slots<R>.data(), field_count<R>};
  if constexpr (Flattened<R>) t.read_inner = &read_inner<R>;
  return t;
}

template <class R>
inline constexpr RecordTable table = table_of<R>();

}  // namespace detail

// The place of the field that `key` names, counted from 0 in declared order;
// the number of fields for a key the record does not declare.
template <Record R>
size_t match_key(std::string_view key) {
  return detail::match_key(key, detail::keys<R>.data(), field_count<R>);
}

template <Record R>
bool read(JsonReader& r, R& out) {
  static_assert(field_count<R> <= 64);
  if constexpr (Flattened<R>) return detail::read_flattened(r, &out, detail::table<R>);
  return detail::read_record(r, &out, detail::table<R>);
}

// Reads one whole text as T (a record, or a list of records): one value,
// white space around it, nothing else. The failure's text carries the line
// and column where reading stopped.
template <class T>
base::Result<T> parse(std::string_view text) {
  JsonReader r(text);
  T value{};
  if (!read(r, value) || !r.finish()) return base::fail(r.error_text());
  return value;
}

// Reads a whole text on the value or the buffered path: the failure's text
// carries no position.
template <class T>
base::Result<T> parse_path(std::string_view text, ReadPath path) {
  JsonReader r(text, path);
  T value{};
  if (!read(r, value) || !r.finish()) return base::fail(r.message());
  return value;
}

template <class T>
base::Result<T> parse_value_text(std::string_view text) {
  return parse_path<T>(text, ReadPath::Value);
}

// Reads T from a JSON value already parsed (the value path): a repeated key
// has already kept its last value, and the failure has no position.
template <class T>
base::Result<T> parse_value(const Json& value) {
  return parse_value_text<T>(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Reads T from a buffered value (the buffered path): repeated keys are
// still there to be refused.
template <class T>
base::Result<T> parse_buffered(const Content& value) {
  std::string text;
  write_json(value, text);
  return parse_path<T>(text, ReadPath::Buffered);
}

}  // namespace desktop::records
