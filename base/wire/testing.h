// For tests: a field table as one line of text, so that a test pins what a
// table writes and reads (its keys, their order, each one's kind and when
// it is written) in a literal a change shows against.
#pragma once

#include <string>
#include <tuple>

#include "base/record.h"

namespace base::wire {

// A field as its key with marks: "!" required, "?" optional, "?~" optional
// and none when missing, "~" null read as the default, "*" written only
// when it holds something.
template <class F>
std::string field_text(const F& field) {
  using base::records::Kind;
  std::string out(field.key);
  switch (field.kind) {
    case Kind::Required:
      out += '!';
      break;
    case Kind::Defaulted:
      break;
    case Kind::Optional:
      out += '?';
      break;
    case Kind::OptionalDefaulted:
      out += "?~";
      break;
    case Kind::NullDefaulted:
      out += '~';
      break;
  }
  if (field.write == base::records::Write::OmitEmpty) out += '*';
  return out;
}

// The fields of a table in its order, apart by spaces.
template <class T>
std::string table_text(const T& table) {
  std::string out;
  std::apply([&](const auto&... f) { ((out += (out.empty() ? "" : " ") + field_text(f)), ...); },
             table);
  return out;
}

}  // namespace base::wire
