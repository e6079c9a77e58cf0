#include "base/interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <optional>

namespace base {

namespace {

// An address as its family and bytes (an IPv4-mapped IPv6 address as IPv4),
// so that two spellings of one address compare equal.
struct Bytes {
  int family = 0;
  std::array<unsigned char, 16> b{};
  bool operator==(const Bytes&) const = default;
};

std::optional<Bytes> parse(std::string_view text) {
  std::string ip(text);
  if (ip.size() > 2 && ip.front() == '[' && ip.back() == ']') ip = ip.substr(1, ip.size() - 2);
  if (size_t zone = ip.find('%'); zone != std::string::npos) ip.resize(zone);
  Bytes a;
  if (::inet_pton(AF_INET, ip.c_str(), a.b.data()) == 1) {
    a.family = AF_INET;
    return a;
  }
  if (::inet_pton(AF_INET6, ip.c_str(), a.b.data()) != 1) return std::nullopt;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(a.b.data(), kMapped, sizeof kMapped) == 0) {
    std::memmove(a.b.data(), a.b.data() + 12, 4);
    std::memset(a.b.data() + 4, 0, 12);
    a.family = AF_INET;
    return a;
  }
  a.family = AF_INET6;
  return a;
}

std::optional<Bytes> of(const sockaddr* sa) {
  if (!sa) return std::nullopt;
  Bytes a;
  if (sa->sa_family == AF_INET) {
    a.family = AF_INET;
    std::memcpy(a.b.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
    return a;
  }
  if (sa->sa_family == AF_INET6) {
    a.family = AF_INET6;
    std::memcpy(a.b.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
    return a;
  }
  return std::nullopt;
}

template <class F>
void eachAddress(F&& f) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return;
  for (ifaddrs* i = list; i; i = i->ifa_next)
    if (auto a = of(i->ifa_addr)) f(*a);
  ::freeifaddrs(list);
}

}  // namespace

std::vector<std::string> interface_addresses() {
  std::vector<std::string> out;
  eachAddress([&](const Bytes& a) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(a.family, a.b.data(), buf, sizeof buf)) out.emplace_back(buf);
  });
  return out;
}

bool is_interface_address(std::string_view ip) {
  auto want = parse(ip);
  if (!want) return false;
  bool found = false;
  eachAddress([&](const Bytes& a) { found = found || a == *want; });
  return found;
}

}  // namespace base
