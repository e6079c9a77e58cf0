// This machine's own network addresses, read from its interfaces each time
// they are asked for: an address added or dropped since counts at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base {

// The addresses of every interface that has one (IPv4 and IPv6, loopback
// included), as text without a zone.
std::vector<std::string> interface_addresses();

// Whether the address (IPv4 or IPv6 text, brackets and an IPv4-mapped IPv6
// form accepted) is one of this machine's interface addresses; false for
// text that is no address.
bool is_interface_address(std::string_view ip);

}  // namespace base
