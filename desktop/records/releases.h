// Release notes of the download site: a feed holding a list of releases.
#pragma once

#include <string>
#include <vector>

#include "desktop/records/record.h"

namespace desktop::records {

struct Release {
  std::string version;
  std::string date;
  std::vector<std::string> changes;
  std::string title;
  std::string notes;
};

template <>
struct Decl<Release> {
  static constexpr std::string_view name = "Release";
  static constexpr auto fields =
      record_fields(defaulted("version", &Release::version), defaulted("date", &Release::date),
                    defaulted("changes", &Release::changes), defaulted("title", &Release::title),
                    defaulted("notes", &Release::notes));
};

struct ReleaseFeed {
  std::vector<Release> releases;
};

template <>
struct Decl<ReleaseFeed> {
  static constexpr std::string_view name = "Feed";
  static constexpr auto fields = record_fields(defaulted("releases", &ReleaseFeed::releases));
};

}  // namespace desktop::records
