// What's new: the release notes between two versions laid out for a
// terminal (a bar down the left, bold tags, dates at the right edge) or as
// plain text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qv/upgrade/site.h"

namespace qv::upgrade {

// The text made literal for the terminal Markdown renderer.
std::string escapeMD(std::string_view text);

// The whole text; empty without releases. `localDate` turns an RFC 3339 time
// into the local YYYY-MM-DD ("" when it does not read).
std::string renderWhatsNew(const std::vector<Release>& releases, std::string_view oldVersion,
                           std::string_view newVersion, int width, bool colour);

// YYYY-MM-DD in the local time zone, or "" when the text is no RFC 3339 time.
std::string localDate(std::string_view rfc3339);

}  // namespace qv::upgrade
