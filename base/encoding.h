// Byte encodings: hexadecimal, standard base64, unpadded base64url.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// The value of one hexadecimal digit, either case; -1 for any other character.
int hex_value(char c);

std::string hex_encode(std::string_view bytes);
// The same appended to `out`.
void hex_encode_into(std::string& out, std::string_view bytes);
std::optional<std::string> hex_decode(std::string_view text);

std::string base64_encode(std::string_view bytes);
// Accepts padded or unpadded input; nullopt on any character outside the alphabet.
std::optional<std::string> base64_decode(std::string_view text);

// The URL alphabet ("-" and "_") without padding.
std::string base64url_encode(std::string_view bytes);
// Accepts the URL alphabet with or without padding.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace base
