// Reading a record of named fields out of a buffered JSON value, the way the
// window's files accept them: an object with its keys in any order (unknown
// keys skipped, a repeated known key refused), or an array of the fields in
// declared order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "desktop/records/json_value.h"

namespace desktop::workspace {

using records::Content;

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

}  // namespace desktop::workspace
