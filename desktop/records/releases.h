// Release notes of the download site: a feed holding a list of releases.
#pragma once

#include <string>
#include <vector>

#include "base/wire/whatsnew.h"
#include "desktop/records/record.h"

namespace desktop::records {

// Declared with the share's release notes (base/wire/whatsnew.h).
using Release = base::wire::Release;

struct ReleaseFeed {
  std::vector<Release> releases;
};

template <>
struct Decl<ReleaseFeed> {
  static constexpr std::string_view name = "Feed";
  static constexpr auto fields = record_fields(defaulted("releases", &ReleaseFeed::releases));
};

}  // namespace desktop::records
