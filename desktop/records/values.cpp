/*
 * Reads single JSON scalars into C++ values. Each reader skips whitespace and looks at the next
 * character, still unconsumed, to tell end of input and a wrong type from a value it can read. The
 * numeric readers share one step that yields a number tagged with its kind, then range-check or
 * convert it by that kind.
 */
#include "desktop/records/values.h"

#include <limits>

namespace desktop::records {

namespace {

// A number where a number belongs; anything else is the type failure.
bool read_number(JsonReader& r, Number& n, std::string_view expected) {
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  // The minus is consumed here and passed on as the flag, so number() starts at the first digit
  // either way.
  if (c == '-') {
    r.advance();
    return r.number(false, n);
  }
  if (c >= '0' && c <= '9') return r.number(true, n);
  return r.invalid_type(expected);
}

// Writes out only on success. For a u16, 70000 fails as an invalid value because it exceeds max,
// while 1.5 fails as an invalid type.
bool unsigned_value(JsonReader& r, uint64_t& out, uint64_t max, std::string_view expected) {
  Number n;
  if (!read_number(r, n, expected)) return false;
  const std::string tail = ", expected " + std::string(expected);
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u > max) return r.fail_here("invalid value: " + describe(n) + tail);
      out = n.u;
      return true;
    case Number::Kind::Signed:
      return r.fail_here("invalid value: " + describe(n) + tail);
    case Number::Kind::Float:
      break;
  }
  return r.fail_here("invalid type: " + describe(n) + tail);
}

}  // namespace

std::string too_many_text(size_t max) {
  return "invalid length: more than " + std::to_string(max) + " elements, the most kept";
}

bool read(JsonReader& r, std::string& out) {
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '"') return r.invalid_type("a string");
  r.advance();
  return r.string(out);
}

bool read(JsonReader& r, bool& out) {
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c == 't') {
    // The first letter is already matched, so ident() gets only the rest. The output is set before
    // that check, so it means nothing when the result is false.
    r.advance();
    out = true;
    return r.ident("rue");
  }
  if (c == 'f') {
    r.advance();
    out = false;
    return r.ident("alse");
  }
  return r.invalid_type("a boolean");
}

bool read(JsonReader& r, uint16_t& out) {
  uint64_t v = 0;
  // The bound makes the narrowing cast lossless: 65535 passes and 65536 fails.
  if (!unsigned_value(r, v, std::numeric_limits<uint16_t>::max(), "u16")) return false;
  out = static_cast<uint16_t>(v);
  return true;
}

bool read(JsonReader& r, uint32_t& out) {
  uint64_t v = 0;
  if (!unsigned_value(r, v, std::numeric_limits<uint32_t>::max(), "u32")) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

bool read(JsonReader& r, uint64_t& out) {
  return unsigned_value(r, out, std::numeric_limits<uint64_t>::max(), "u64");
}

bool read(JsonReader& r, int64_t& out) {
  Number n;
  if (!read_number(r, n, "i64")) return false;
  switch (n.kind) {
    case Number::Kind::Unsigned:
      // 9223372036854775807 fits, while 9223372036854775808 fails here instead of turning negative
      // in the cast.
      if (n.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return r.fail_here("invalid value: " + describe(n) + ", expected i64");
      out = static_cast<int64_t>(n.u);
      return true;
    case Number::Kind::Signed:
      out = n.i;
      return true;
    case Number::Kind::Float:
      break;
  }
  return r.fail_here("invalid type: " + describe(n) + ", expected i64");
}

bool read(JsonReader& r, double& out) {
  Number n;
  if (!read_number(r, n, "f64")) return false;
  // Each kind is accepted, so 3 reads as 3.0; integers beyond 2^53 may be rounded.
  out = n.kind == Number::Kind::Unsigned ? static_cast<double>(n.u)
        : n.kind == Number::Kind::Signed ? static_cast<double>(n.i)
                                         : n.f;
  return true;
}

bool read(JsonReader& r, float& out) {
  Number n;
  if (!read_number(r, n, "f32")) return false;
  // Integers round straight to the nearest float; fractions go through a
  // double first.
  out = n.kind == Number::Kind::Unsigned ? static_cast<float>(n.u)
        : n.kind == Number::Kind::Signed ? static_cast<float>(n.i)
                                         : static_cast<float>(n.f);
  return true;
}

}  // namespace desktop::records
