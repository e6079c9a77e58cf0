// Addresses as text: the parts of a URL that decide where a request goes, and
// the escapes of path segments and form values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

struct UrlParts {
  std::string scheme;  // lower-cased
  std::string host;    // without brackets around an IPv6 address, lower-cased
  std::string port;    // as written; empty when none
};

// "<scheme>://[user@]host[:port][/path][?query][#fragment]"; nullopt without
// a scheme, "://" or a host.
std::optional<UrlParts> parse_url(std::string_view url);

// "localhost", an address in 127.0.0.0/8, or ::1.
bool is_loopback_host(std::string_view host);

// One path segment: every byte but letters, digits and "-._~" as %XX.
std::string path_escape(std::string_view segment);

// A form value (application/x-www-form-urlencoded): space as "+", every byte
// but letters, digits and "-._~" as %XX.
std::string query_escape(std::string_view value);

// "name=value&..." in the order given.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace base
