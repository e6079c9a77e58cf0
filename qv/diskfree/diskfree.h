// Free and total space of the disk that holds a folder.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace qv::diskfree {

struct Space {
  uint64_t free = 0;  // available to this user
  uint64_t total = 0;
};

base::Result<Space> Of(const std::string& folder);

}  // namespace qv::diskfree
