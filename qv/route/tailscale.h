// This machine's tailnet: what `tailscale status --json` says of it, or else
// a tailnet address on a network interface.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace qv::route {

struct Tailnet {
  bool joined = false;
  std::string ip;       // IPv4, dotted
  std::string dnsName;  // without the final "."
  bool https = false;   // the tailnet gives certificates for dnsName
  std::string bin;      // the tailscale program; not sent
};
nlohmann::ordered_json to_json(const Tailnet& t);

// Whether an address is a tailnet address (100.64.0.0/10, also written as
// IPv4 in IPv6 form); its dotted form when it is.
std::optional<std::string> tailnetAddress(const std::string& text);

std::string tailscaleBin();
// The tailnet from the status output; nothing when it is not accepted.
std::optional<Tailnet> parseStatus(const std::string& output);
// The first tailnet address of an interface that is up.
std::string interfaceIP();

Tailnet Detect();

}  // namespace qv::route
