// Day folders: named for the local date of their uploads.
#pragma once

#include <string>
#include <string_view>

#include "qv/upload/upload.h"

namespace qv::upload {

// The local date of t moved back by `daysBack` calendar days, as YYYY-MM-DD.
std::string localDate(Clock::time_point t, int daysBack = 0);
// Whether a name is a day folder's (four, two and two digits).
bool isDay(std::string_view name);

}  // namespace qv::upload
