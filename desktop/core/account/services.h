// The maker's services as settings: the identity provider (an OpenID
// Connect realm), the OAuth client, the control plane and the download
// site. The first three are read from the environment at every use; the
// download site is a setting of the build. Tokens and codes go only over
// https, or plain http to this machine's loopback addresses.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace desktop::core {

// The variable's value when it is set, valid UTF-8 and not empty (unchanged,
// not trimmed); else `fallback`.
std::string env_or(const char* name, std::string_view fallback);

// QUORVEL_ISSUER, else the maker's realm.
std::string issuer_address();
// QUORVEL_CLIENT_ID, else "qv-cli".
std::string client_id();
// QUORVEL_CONTROL, else the maker's control plane.
std::string control_address();
// Whether the control plane is the maker's reserved default.
bool control_is_default();
// The download site's root, a setting of the build.
std::string download_site();

// Whether a request that carries a token, a refresh token or a device code
// may go to `url`: https, or http to localhost, 127.0.0.0/8 or ::1.
base::Status check_secret_address(std::string_view url);

}  // namespace desktop::core
