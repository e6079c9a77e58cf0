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

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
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

// Specialised for every record: `static constexpr std::string_view name` and
// `static constexpr auto fields = std::tuple{...}`.
template <class R>
struct Decl;

template <class R>
concept Record = requires {
  Decl<R>::fields;
};

template <class R>
constexpr size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Decl<R>::fields)>>;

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

// One field's value; a null given for a field that takes null as its
// default leaves the default.
template <class M>
bool read_member(JsonReader& r, M& member, Kind kind) {
  if (kind == Kind::NullDefaulted && r.skip_ws() == 'n') {
    r.advance();
    return r.ident("ull");
  }
  return read(r, member);
}

template <class R, size_t... I>
size_t match_key(std::string_view key, std::index_sequence<I...>) {
  size_t found = sizeof...(I);
  ((key == std::get<I>(Decl<R>::fields).key ? (found = I, true) : false) || ...);
  return found;
}

template <class R, size_t... I>
bool read_field(JsonReader& r, R& out, size_t i, std::index_sequence<I...>) {
  bool ok = false;
  ((i == I ? (ok = read_member(r, out.*(std::get<I>(Decl<R>::fields).member),
                               std::get<I>(Decl<R>::fields).kind),
              true)
           : false) ||
   ...);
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

// What an array form with elements beyond its fields fails with off the
// text path, `given` being the whole array's length.
template <class R>
std::string surplus_text(const JsonReader& r, size_t given) {
  size_t n = field_count<R>;
  std::string expected =
      r.path() == ReadPath::Value
          ? "fewer elements in array"
          : std::to_string(n) + (n == 1 ? " element" : " elements") + " in sequence";
  return "invalid length " + std::to_string(given) + ", expected " + expected;
}

// After the closing brace of a record's object form: the first required
// field that did not come fails the record.
template <class R>
bool settle_missing(JsonReader& r, uint64_t seen) {
  constexpr size_t N = field_count<R>;
  auto seq = std::make_index_sequence<N>{};
  for (size_t i = 0; i < N; ++i) {
    if (!(seen & (uint64_t{1} << i)) && kind_of<R>(i, seq) == Kind::Required) {
      r.fail_later("missing field `" + std::string(key_of<R>(i, seq)) + "`");
      r.end_object_after_failure();
      r.settle_position();
      return false;
    }
  }
  return true;
}

template <Record R>
bool read_flattened(JsonReader& r, R& out);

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
  if constexpr (Flattened<R>) return detail::read_flattened(r, out);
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
        if (k == Kind::Defaulted || k == Kind::OptionalDefaulted || k == Kind::NullDefaulted)
          continue;
        r.fail_later("invalid length " + std::to_string(i) + ", expected " +
                     detail::length_text<R>());
      }
      r.end_array_after_failure();
      r.settle_position();
      return false;
    }
    if (!ended && r.path() != ReadPath::Text) {
      size_t given = N;
      for (;;) {
        int e = r.next_element(first);
        if (e < 0) return false;
        if (e == 0) break;
        if (!r.skip_value()) return false;
        ++given;
      }
      if (given > N) {
        r.fail_later(detail::surplus_text<R>(r, given));
        r.end_array_after_failure();
        r.settle_position();
        return false;
      }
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
    if (!detail::settle_missing<R>(r, seen)) return false;
    r.leave();
    return r.end_object();
  }
  return r.invalid_type("struct " + std::string(Decl<R>::name));
}

namespace detail {

template <Record R>
bool read_flattened(JsonReader& r, R& out) {
  constexpr size_t N = field_count<R>;
  auto seq = std::make_index_sequence<N>{};
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '{') return r.invalid_type("struct " + std::string(Decl<R>::name));
  if (!r.enter()) return false;
  uint64_t seen = 0;
  bool first = true;
  std::string scratch;
  std::vector<std::pair<std::string, Content>> kept;
  for (;;) {
    std::string_view key;
    int e = r.next_key(first, scratch, key);
    if (e < 0) return false;
    if (e == 0) break;
    size_t i = records::match_key<R>(key);
    if (i < N) {
      if (seen & (uint64_t{1} << i)) {
        r.fail_later("duplicate field `" + std::string(key) + "`");
        r.end_object_after_failure();
        r.settle_position();
        return false;
      }
      seen |= uint64_t{1} << i;
      if (!r.colon()) return false;
      if (!read_field(r, out, i, seq)) {
        r.end_object_after_failure();
        r.settle_position();
        return false;
      }
    } else {
      std::string name(key);
      if (!r.colon()) return false;
      Content value;
      if (!read(r, value)) return false;
      kept.emplace_back(std::move(name), std::move(value));
    }
  }
  if (!settle_missing<R>(r, seen)) return false;
  // The inner record reads what was kept, as one object; its failures stand
  // just after the outer object's closing brace.
  using Inner = std::remove_cvref_t<decltype(out.*(Decl<R>::inner))>;
  Content members;
  members.kind = Content::Kind::Map;
  members.entries = std::move(kept);
  auto inner = r.path() == ReadPath::Value ? parse_value_text<Inner>(object_text(members.entries))
                                           : parse_buffered<Inner>(members);
  if (!inner) {
    r.fail_later(inner.error().message());
    r.end_object_after_failure();
    r.settle_position();
    return false;
  }
  out.*(Decl<R>::inner) = std::move(*inner);
  r.leave();
  return r.end_object();
}

}  // namespace detail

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
