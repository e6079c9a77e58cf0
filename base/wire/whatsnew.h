// The release notes the share serves (GET /api/whatsnew): the version it
// runs and the releases of its channel, newest first, or why it could not
// read them. A release is the download site's own (its changelog feeds,
// which the share and the desktop read through the same record); its title
// and notes are written only when they hold something.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/route_row.h"

namespace base::wire {

struct Release {
  std::string version;
  std::string date;
  std::vector<std::string> changes;
  std::string title;
  std::string notes;
};

struct WhatsNew {
  std::string version;
  std::vector<Release> releases;
};

// The changelog could not be read: the text and the version running.
struct WhatsNewRefusal {
  std::string error;
  std::string version;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::Release> {
  using R = base::wire::Release;
  static constexpr std::string_view name = "Release";
  static constexpr auto fields =
      std::tuple{defaulted("version", &R::version), defaulted("date", &R::date),
                 defaulted("changes", &R::changes), omit_empty("title", &R::title),
                 omit_empty("notes", &R::notes)};
};

template <>
struct base::records::Decl<base::wire::WhatsNew> {
  using R = base::wire::WhatsNew;
  static constexpr std::string_view name = "WhatsNew";
  static constexpr auto fields =
      std::tuple{defaulted("version", &R::version), defaulted("releases", &R::releases)};
};

template <>
struct base::records::Decl<base::wire::WhatsNewRefusal> {
  using R = base::wire::WhatsNewRefusal;
  static constexpr std::string_view name = "WhatsNewRefusal";
  static constexpr auto fields =
      std::tuple{defaulted("error", &R::error), defaulted("version", &R::version)};
};

// The route.
namespace base::wire::routes {
inline constexpr Route<NoAsk, OneOf<WhatsNew, WhatsNewRefusal>> whatsnew{"GET", "/api/whatsnew",
                                                                         "whatsnew"};
}  // namespace base::wire::routes
