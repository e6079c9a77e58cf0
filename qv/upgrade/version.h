// Version texts of qv's releases: parsing, order and sameness. A text that
// does not parse (a development build's "dev") is never newer than another,
// and nothing is newer than it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::upgrade {

struct Parsed {
  bool valid = false;
  long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // prerelease identifiers; empty for a release
};

Parsed parseFull(std::string_view text);

// A valid version with at least one prerelease identifier.
bool IsPrerelease(std::string_view text);

// Both valid and `a` orders after `b`.
bool Newer(std::string_view a, std::string_view b);

// `a` is not empty and both are equal after Bare (build metadata counts).
bool Same(std::string_view a, std::string_view b);

// White space trimmed and one leading "v" dropped.
std::string Bare(std::string_view text);

}  // namespace qv::upgrade
