// The JSON text of the window's own files (tabs.json, window.json,
// layouts.json): reading a record of named fields out of a buffered value,
// the way those files accept them (an object with its keys in any order,
// unknown keys skipped, a repeated known key refused, or an array of the
// fields in declared order), and the pieces their text is written with.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "desktop/records/json_value.h"

namespace desktop::records {

// One pointer per declared field, null when absent. An array may leave off
// fields at its end but must hold at least `min_array` and at most all.
base::Result<std::vector<const Content*>> fields_of(const Content& v,
                                                    std::span<const std::string_view> names,
                                                    size_t min_array, std::string_view record);

// The whole text as one buffered value, only white space after it.
base::Result<Content> parse_content(std::string_view bytes);

base::Result<std::string> string_field(const Content* v, std::string_view name);
base::Result<bool> bool_field(const Content* v, std::string_view name);
// Any JSON number, taken as the nearest float.
base::Result<float> float_value(const Content& v, std::string_view name);
base::Result<uint64_t> u64_value(const Content& v, std::string_view name);

// The shortest decimal text that reads back as the same float, always with
// a fraction or an exponent ("0.5", "1.0", "1e20"); "null" when not finite.
std::string float_json(float f);
// A JSON string: \" \\ \b \f \n \r \t and \u00XX for other control
// characters; everything else unchanged.
void append_json_string(std::string& out, std::string_view s);

// Text written two spaces a level: a line break with the indent of the
// current depth, and a key with its colon.
struct JsonOut {
  std::string text;
  int depth = 0;
  void newline() {
    text.push_back('\n');
    text.append(static_cast<size_t>(depth) * 2, ' ');
  }
  void key(std::string_view k) {
    append_json_string(text, k);
    text += ": ";
  }
  // A further member of the object being written: a comma, then its key.
  void member(std::string_view k) {
    text += ",";
    newline();
    key(k);
  }
};

}  // namespace desktop::records
