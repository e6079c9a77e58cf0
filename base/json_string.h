#pragma once

#include <string>
#include <string_view>

namespace base {

// s as a quoted JSON string appended to out: quotes, backslashes and control
// characters escaped, the line and paragraph separators as \u escapes (so the
// text is also a valid script literal), and each byte that begins no valid
// UTF-8 sequence as U+FFFD, so the result is always valid JSON.
void append_json_string(std::string& out, std::string_view s);

}  // namespace base
