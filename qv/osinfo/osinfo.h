// Facts about the operating system that the share reports.
#pragma once

#include <string>
#include <vector>

#include "base/wire/version.h"

namespace qv::osinfo {

// The system as GET /api/version and the heartbeat carry it: the family
// ("linux"), os-release's ID, ID_LIKE, VERSION_ID and PRETTY_NAME, the
// architecture ("amd64", "arm64", ...) and whether it runs under WSL.
using Info = base::wire::OsInfo;

// Worked out on the first call and kept.
const Info& Get();

// The parse behind Get, for other os-release texts and kernel releases.
Info Parse(const std::string& os_release, const std::string& kernel_release);

// The record as JSON text, keys in order, empty ones omitted.
std::string ToJSON(const Info& info);

}  // namespace qv::osinfo
