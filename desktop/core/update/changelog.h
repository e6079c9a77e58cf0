// Versions and release notes: the version rule of the desktop (1.2.3 and
// 1.2.3-rc.4, a release candidate before its release), the looser dotted
// rule, the release feeds of the download site, and the pick of the
// releases a what's-new view shows.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "desktop/records/releases.h"

namespace desktop::core {

struct ParsedVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::optional<uint64_t> rc;  // absent for a release

  friend bool operator==(const ParsedVersion&, const ParsedVersion&) = default;
  friend std::strong_ordering operator<=>(const ParsedVersion& a, const ParsedVersion& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        c != 0)
      return c;
    if (a.rc && b.rc) return *a.rc <=> *b.rc;
    if (a.rc) return std::strong_ordering::less;
    if (b.rc) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
  }
};

// White space trimmed and leading "v"s dropped: three numbers joined by
// dots, optionally "-rc." and a number; none for anything else.
std::optional<ParsedVersion> parse_version(std::string_view text);

// The dotted rule: numbers split at ".", "-" and "+", what does not read
// counting 0, missing places 0. It ranks 0.4.0-rc.1 above 0.4.0.
bool is_older_version(std::string_view a, std::string_view b);

// Which of two copies of qv is older: by the version rule when both texts
// are versions (so a release candidate never outranks its release), by the
// dotted rule only for texts the version rule refuses.
bool is_older_copy(std::string_view a, std::string_view b);

// One release feed: its releases in the feed's order, or the HTTP client's
// error (a status of 400 to 599 as "HTTP <status>", a body that is no feed
// as "error decoding response body").
boost::asio::awaitable<base::Result<std::vector<records::Release>>> fetch_changelog(
    std::string url);

// The releases after `since` (or, with no readable `since`, those of the
// running version), never one newer than `current`, newest first.
std::vector<records::Release> releases_after(const std::vector<records::Release>& releases,
                                             std::string_view since, std::string_view current);

}  // namespace desktop::core
