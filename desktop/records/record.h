// Records declared once and read by one set of rules. A record type R gets a
// `Decl<R>` with its name (as failures print it after "struct") and its
// fields in declared order, each with its JSON key, its member and its kind;
// `read(reader, record)` then takes the record as a JSON object (keys
// matched exactly, other keys skipped, a repeated key refused) or as a JSON
// array of its fields in declared order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/error.h"
#include "desktop/records/json_reader.h"
#include "desktop/records/json_value.h"
#include "desktop/records/values.h"

namespace desktop::records {

// What a missing key (object form) or a missing element (array form) gives.
enum class Kind : uint8_t {
  Required,           // missing key: "missing field"; missing element: "invalid length"
  Defaulted,          // missing key or element: the member's default
  Optional,           // missing key: none; missing element: "invalid length"
  OptionalDefaulted,  // missing key or element: none
};

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  Kind kind;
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

// Specialised for every record: `static constexpr std::string_view name` and
// `static constexpr auto fields = std::tuple{...}`.
template <class R>
struct Decl;

template <class R>
concept Record = requires { Decl<R>::fields; };

template <class R>
constexpr size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Decl<R>::fields)>>;

namespace detail {

template <class R, size_t... I>
size_t match_key(std::string_view key, std::index_sequence<I...>) {
  size_t found = sizeof...(I);
  ((key == std::get<I>(Decl<R>::fields).key ? (found = I, true) : false) || ...);
  return found;
}

template <class R, size_t... I>
bool read_field(JsonReader& r, R& out, size_t i, std::index_sequence<I...>) {
  bool ok = false;
  ((i == I ? (ok = read(r, out.*(std::get<I>(Decl<R>::fields).member)), true) : false) || ...);
  return ok;
}

template <class R, size_t... I>
Kind kind_of(size_t i, std::index_sequence<I...>) {
  Kind k = Kind::Defaulted;
  ((i == I ? (k = std::get<I>(Decl<R>::fields).kind, true) : false) || ...);
  return k;
}

template <class R, size_t... I>
std::string_view key_of(size_t i, std::index_sequence<I...>) {
  std::string_view k;
  ((i == I ? (k = std::get<I>(Decl<R>::fields).key, true) : false) || ...);
  return k;
}

template <class R>
std::string length_text() {
  size_t n = field_count<R>;
  return "struct " + std::string(Decl<R>::name) + " with " + std::to_string(n) +
         (n == 1 ? " element" : " elements");
}

}  // namespace detail

// The place of the field that `key` names, counted from 0 in declared order;
// the number of fields for a key the record does not declare.
template <Record R>
size_t match_key(std::string_view key) {
  return detail::match_key<R>(key, std::make_index_sequence<field_count<R>>{});
}

template <Record R>
bool read(JsonReader& r, R& out) {
  constexpr size_t N = field_count<R>;
  static_assert(N <= 64);
  auto seq = std::make_index_sequence<N>{};
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c == '[') {
    if (!r.enter()) return false;
    bool first = true;
    bool ended = false;
    for (size_t i = 0; i < N; ++i) {
      if (!ended) {
        int e = r.next_element(first);
        if (e < 0) return false;
        ended = e == 0;
      }
      if (!ended) {
        if (detail::read_field(r, out, i, seq)) continue;
      } else {
        Kind k = detail::kind_of<R>(i, seq);
        if (k == Kind::Defaulted || k == Kind::OptionalDefaulted) continue;
        r.fail_later("invalid length " + std::to_string(i) + ", expected " + detail::length_text<R>());
      }
      r.end_array_after_failure();
      r.settle_position();
      return false;
    }
    r.leave();
    return r.end_array();
  }
  if (c == '{') {
    if (!r.enter()) return false;
    uint64_t seen = 0;
    bool first = true;
    std::string scratch;
    for (;;) {
      std::string_view key;
      int e = r.next_key(first, scratch, key);
      if (e < 0) return false;
      if (e == 0) break;
      size_t i = match_key<R>(key);
      if (i < N) {
        if (seen & (uint64_t{1} << i)) {
          r.fail_later("duplicate field `" + std::string(key) + "`");
          r.end_object_after_failure();
          r.settle_position();
          return false;
        }
        seen |= uint64_t{1} << i;
        if (!r.colon()) return false;
        if (!detail::read_field(r, out, i, seq)) {
          r.end_object_after_failure();
          r.settle_position();
          return false;
        }
      } else {
        if (!r.colon() || !r.skip_value()) return false;
      }
    }
    for (size_t i = 0; i < N; ++i) {
      if (!(seen & (uint64_t{1} << i)) && detail::kind_of<R>(i, seq) == Kind::Required) {
        r.fail_later("missing field `" + std::string(detail::key_of<R>(i, seq)) + "`");
        r.end_object_after_failure();
        r.settle_position();
        return false;
      }
    }
    r.leave();
    return r.end_object();
  }
  return r.invalid_type("struct " + std::string(Decl<R>::name));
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

}  // namespace desktop::records
