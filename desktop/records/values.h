// Readers of the value types a record field can have: texts, booleans,
// integers of each width, floats, lists and optional values. Each reads one
// value at the reader's position and returns false with the reader's failure
// set when it cannot.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/records/json_reader.h"
#include "desktop/records/list_bound.h"

namespace desktop::records {

bool read(JsonReader& r, std::string& out);
bool read(JsonReader& r, bool& out);
bool read(JsonReader& r, uint16_t& out);
bool read(JsonReader& r, uint32_t& out);
bool read(JsonReader& r, uint64_t& out);
bool read(JsonReader& r, int64_t& out);
bool read(JsonReader& r, double& out);
bool read(JsonReader& r, float& out);

// The failure of a list longer than its bound (list_bound.h).
std::string too_many_text(size_t max);

// A list: a JSON array of elements read in order; the first element that
// fails fails the list, and so does one beyond the list's bound.
template <class T>
bool read(JsonReader& r, std::vector<T>& out) {
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '[') return r.invalid_type("a sequence");
  if (!r.enter()) return false;
  out.clear();
  bool first = true;
  for (;;) {
    int e = r.next_element(first);
    if (e < 0) return false;
    if (e == 0) break;
    if (ListBound<T>::max > 0 && out.size() == ListBound<T>::max) {
      out.clear();
      return r.fail_peek(too_many_text(ListBound<T>::max));
    }
    T value{};
    if (!read(r, value)) return false;
    out.push_back(std::move(value));
  }
  r.leave();
  return r.end_array();
}

// A map from text to T: a JSON object whose values are read as T; a key
// given twice keeps its last value.
template <class T>
bool read(JsonReader& r, std::map<std::string, T>& out) {
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '{') return r.invalid_type("a map");
  if (!r.enter()) return false;
  out.clear();
  bool first = true;
  std::string scratch;
  for (;;) {
    std::string_view key;
    int e = r.next_key(first, scratch, key);
    if (e < 0) return false;
    if (e == 0) break;
    std::string name(key);
    if (!r.colon()) return false;
    T value{};
    if (!read(r, value)) return false;
    out.insert_or_assign(std::move(name), std::move(value));
  }
  r.leave();
  return r.end_object();
}

// An optional value: null is none, anything else is read as T.
template <class T>
bool read(JsonReader& r, std::optional<T>& out) {
  if (r.skip_ws() == 'n') {
    r.advance();
    if (!r.ident("ull")) return false;
    out.reset();
    return true;
  }
  T value{};
  if (!read(r, value)) return false;
  out = std::move(value);
  return true;
}

}  // namespace desktop::records
