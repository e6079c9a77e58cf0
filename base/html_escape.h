// Text made safe inside HTML and XML, as element content or as a quoted
// attribute value.
#pragma once

#include <string>
#include <string_view>

namespace base {

// "&", "<", ">", "'" and '"' become "&amp;", "&lt;", "&gt;", "&#39;" and
// "&quot;"; every other byte stays as it is.
std::string html_escape(std::string_view text);

}  // namespace base
