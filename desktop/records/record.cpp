#include "desktop/records/record.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace desktop::records::detail {

namespace {

// One field's value; a null given for a field that takes null as its
// default leaves the default.
bool read_field(JsonReader& r, void* out, const FieldSlot& f) {
  if (f.kind == Kind::NullDefaulted && r.skip_ws() == 'n') {
    r.advance();
    return r.ident("ull");
  }
  return f.read(r, out);
}

std::string length_text(const RecordTable& t) {
  size_t n = t.count;
  return "struct " + std::string(t.name) + " with " + std::to_string(n) +
         (n == 1 ? " element" : " elements");
}

// What an array form with elements beyond its fields fails with off the
// text path, `given` being the whole array's length.
std::string surplus_text(const JsonReader& r, const RecordTable& t, size_t given) {
  size_t n = t.count;
  std::string expected =
      r.path() == ReadPath::Value
          ? "fewer elements in array"
          : std::to_string(n) + (n == 1 ? " element" : " elements") + " in sequence";
  return "invalid length " + std::to_string(given) + ", expected " + expected;
}

// After the closing brace of a record's object form: the first required
// field that did not come fails the record.
bool settle_missing(JsonReader& r, const RecordTable& t, uint64_t seen) {
  for (size_t i = 0; i < t.count; ++i) {
    if (!(seen & (uint64_t{1} << i)) && t.fields[i].kind == Kind::Required) {
      r.fail_later("missing field `" + std::string(t.keys[i]) + "`");
      r.end_object_after_failure();
      r.settle_position();
      return false;
    }
  }
  return true;
}

// A known key of the object form: refused when given twice, else read.
bool read_known(JsonReader& r, void* out, const RecordTable& t, size_t i, std::string_view key,
                uint64_t& seen) {
  if (seen & (uint64_t{1} << i)) {
    r.fail_later("duplicate field `" + std::string(key) + "`");
    r.end_object_after_failure();
    r.settle_position();
    return false;
  }
  seen |= uint64_t{1} << i;
  if (!r.colon()) return false;
  if (!read_field(r, out, t.fields[i])) {
    r.end_object_after_failure();
    r.settle_position();
    return false;
  }
  return true;
}

bool read_array_form(JsonReader& r, void* out, const RecordTable& t) {
  const size_t n = t.count;
  if (!r.enter()) return false;
  bool first = true;
  bool ended = false;
  for (size_t i = 0; i < n; ++i) {
    if (!ended) {
      int e = r.next_element(first);
      if (e < 0) return false;
      ended = e == 0;
    }
    if (!ended) {
      if (read_field(r, out, t.fields[i])) continue;
    } else {
      Kind k = t.fields[i].kind;
      if (k == Kind::Defaulted || k == Kind::OptionalDefaulted || k == Kind::NullDefaulted)
        continue;
      r.fail_later("invalid length " + std::to_string(i) + ", expected " + length_text(t));
    }
    r.end_array_after_failure();
    r.settle_position();
    return false;
  }
  if (!ended && r.path() != ReadPath::Text) {
    size_t given = n;
    for (;;) {
      int e = r.next_element(first);
      if (e < 0) return false;
      if (e == 0) break;
      if (!r.skip_value()) return false;
      ++given;
    }
    if (given > n) {
      r.fail_later(surplus_text(r, t, given));
      r.end_array_after_failure();
      r.settle_position();
      return false;
    }
  }
  r.leave();
  return r.end_array();
}

bool read_object_form(JsonReader& r, void* out, const RecordTable& t) {
  if (!r.enter()) return false;
  uint64_t seen = 0;
  bool first = true;
  std::string scratch;
  for (;;) {
    std::string_view key;
    int e = r.next_key(first, scratch, key);
    if (e < 0) return false;
    if (e == 0) break;
    size_t i = match_key(key, t.keys, t.count);
    if (i < t.count) {
      if (!read_known(r, out, t, i, key, seen)) return false;
    } else {
      if (!r.colon() || !r.skip_value()) return false;
    }
  }
  if (!settle_missing(r, t, seen)) return false;
  r.leave();
  return r.end_object();
}

}  // namespace

size_t match_key(std::string_view key, const std::string_view* keys, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (key == keys[i]) return i;
  return count;
}

bool read_record(JsonReader& r, void* out, const RecordTable& table) {
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c == '[') return read_array_form(r, out, table);
  if (c == '{') return read_object_form(r, out, table);
  return r.invalid_type("struct " + std::string(table.name));
}

bool read_flattened(JsonReader& r, void* out, const RecordTable& table) {
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '{') return r.invalid_type("struct " + std::string(table.name));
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
    size_t i = match_key(key, table.keys, table.count);
    if (i < table.count) {
      if (!read_known(r, out, table, i, key, seen)) return false;
    } else {
      std::string name(key);
      if (!r.colon()) return false;
      Content value;
      if (!read(r, value)) return false;
      kept.emplace_back(std::move(name), std::move(value));
    }
  }
  if (!settle_missing(r, table, seen)) return false;
  // The inner record reads what was kept, as one object; its failures stand
  // just after the outer object's closing brace.
  Content members;
  members.kind = Content::Kind::Map;
  members.entries = std::move(kept);
  if (!table.read_inner(r, members, out)) {
    r.end_object_after_failure();
    r.settle_position();
    return false;
  }
  r.leave();
  return r.end_object();
}

}  // namespace desktop::records::detail
