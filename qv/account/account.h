// The maker's services as settings, and this machine's identity on the
// account: its name, its lasting identifier and its slug in a join link.
#pragma once

#include <string>
#include <string_view>

namespace qv::account {

// QUORVEL_CONTROL when set and not empty, else the default control plane.
// Read afresh at every call.
std::string Control();
// Whether Control() is still the reserved default, which names no service.
bool ControlIsDefault();

// QUORVEL_ISSUER when set and not empty, else the default issuer (an OpenID
// Connect realm address).
std::string Issuer();
// Whether Issuer() is still the reserved default, which names no service.
bool IssuerIsDefault();

// QUORVEL_CLIENT_ID when set and not empty, else "qv-cli".
std::string ClientID();

// QUORVEL_MACHINE, else the host name's first label: lower-cased, every
// character other than a-z, 0-9 and "-" one "-" (runs kept), dashes trimmed
// from both ends, then cut to 32 characters; "machine" when nothing is left.
std::string MachineName();
// Those rules applied to a name or a host label.
std::string nameFrom(std::string_view label);

// <home>/machine-id: 32 lower-case hexadecimal digits, made once (mode 0600)
// and never replaced once valid; "" when it cannot be had.
std::string MachineID();

struct MachineIdentity {
  std::string name;
  std::string id;  // "" when there is none
};
MachineIdentity Identity();

// The slug of a join link of this control plane ("<control>/m/<slug>"), or ""
// when the link is another or the rest is empty or holds "/", "?" or "#".
std::string SlugOf(const std::string& link);

}  // namespace qv::account
