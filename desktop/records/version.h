// What a share is and offers (GET /api/version): its version, machine and
// multiplexer, and one capability number per feature (0 or absent: not
// offered; larger: a later revision).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/wire/version.h"
#include "desktop/records/record.h"

namespace desktop::records {

// Declared with the share's (base/wire/version.h): the upload facts and the
// update entry read as their fields.
using UpgradeInfo = base::wire::UpgradeInfo;
using UploadCaps = base::wire::UploadCaps;
using VersionReply = base::wire::VersionReplyOf<base::wire::VersionClient>;

inline size_t match_version_key(std::string_view key) {
  return match_key<VersionReply>(key);
}

}  // namespace desktop::records
