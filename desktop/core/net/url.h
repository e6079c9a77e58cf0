// Absolute URLs of the special schemes (http, https, ws, wss) as the URL
// Standard parses and writes them, the application/x-www-form-urlencoded
// serializer and parser, and the encoding of one path segment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace desktop::core {

struct Url {
  std::string scheme;  // lower case
  std::string username;
  std::string password;
  std::string host;              // lower case; an IPv6 address keeps its brackets
  std::optional<uint16_t> port;  // none when absent or the scheme's default
  std::string path = "/";
  std::optional<std::string> query;     // without its "?"
  std::optional<std::string> fragment;  // without its "#"

  std::string text() const;
};

// None for a text that is no absolute URL of a special scheme with a host.
std::optional<Url> parse_url(std::string_view text);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// "a=1&b=x+y": bytes other than letters, digits and *-._ as %XX, a space as +.
std::string form_encode(const FormPairs& pairs);
// The pairs of a query, + as a space and %XX decoded; empty pieces skipped.
FormPairs form_decode(std::string_view query);

// The text as one path segment: tab, line feed and carriage return dropped;
// controls, space, "#%/<>?\`{} DEL and every byte of a non-ASCII character
// as %XX; "." and ".." give empty text.
std::string encode_path_segment(std::string_view text);

}  // namespace desktop::core
