// Small tools for the wire's field tables: a field that one side requires,
// field kinds beside base/record.h's own, and a table written into an
// object being built. A table is written in the order it is declared in:
// where two sides take a record's fields in different orders, each side's
// table lists the fields in its own order, from field functions declared
// once (see agents.h).
#pragma once

#include <string_view>
#include <tuple>

#include "base/record.h"

namespace base::wire {

// Read as none when missing (the desktop holds it optional); written only
// when it holds something (the share holds it plain, 0 or "" for none).
template <class R, class M>
constexpr base::records::Field<R, M> optional_omit_empty(std::string_view key, M R::*member) {
  return {key, member, base::records::Kind::OptionalDefaulted, base::records::Write::OmitEmpty};
}

// The same key and member, required: a side that refuses a record without it.
template <class R, class M>
constexpr base::records::Field<R, M> required_field(base::records::Field<R, M> f) {
  f.kind = base::records::Kind::Required;
  return f;
}

// The same table with no field required: a reader that takes whatever
// stands there and leaves a missing field at its default.
template <class T>
constexpr auto none_required(const T& table) {
  return std::apply(
      [](auto... f) {
        ((f.kind =
              f.kind == base::records::Kind::Required ? base::records::Kind::Defaulted : f.kind),
         ...);
        return std::tuple{f...};
      },
      table);
}

// The same key and member, written only when it holds something: a side
// that leaves out what the other always writes.
template <class R, class M>
constexpr base::records::Field<R, M> omit_when_empty(base::records::Field<R, M> f) {
  f.write = base::records::Write::OmitEmpty;
  return f;
}

// A field written only when it holds something, which a reader of the
// array form requires: its element must be there, null or not.
template <class R, class M>
constexpr base::records::Field<R, M> optional_element_omit_empty(std::string_view key,
                                                                 M R::*member) {
  return {key, member, base::records::Kind::Optional, base::records::Write::OmitEmpty};
}

// Adds the fields of a table to an object being built, in the table's order:
// for a record written in parts around keys of its own.
template <class J, class T, class R>
void write_fields_into(J& out, const T& table, const R& in) {
  std::apply([&](const auto&... f) { (base::records::detail::write_field(out, in, f), ...); },
             table);
}

// Whether every key of `R` is a key of one of `Of`: a record that another
// program's form of an answer keeps under the same keys (a static_assert
// beside it, so that a key renamed on one side fails the build).
template <base::records::Record R, base::records::Record... Of>
constexpr bool keys_within() {
  constexpr auto known = [](std::string_view key) {
    return (base::records::declares<Of>(key) || ...);
  };
  return std::apply([&](const auto&... f) { return (known(f.key) && ...); },
                    base::records::Decl<R>::fields);
}

}  // namespace base::wire
