#pragma once

#include <string>
#include <string_view>

namespace base {

// Compact JSON text made safe to embed in HTML and scripts: <, >, & and the
// line and paragraph separators become \u escapes (they occur only inside
// strings, so escaping the text afterwards keeps it valid JSON).
std::string json_html_escape(std::string_view json);

}  // namespace base
