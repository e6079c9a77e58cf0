// The access token for a call to the control plane: the stored one while it
// has more than a minute left, else a new one from the identity provider's
// refresh grant, saved before it is given. The refresh runs under the auth
// lock, so that of many callers (in this program or in qv) one sends the
// request and the others find its token.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "base/error.h"
#include "desktop/core/net/http_client.h"

namespace desktop::core {

// The token, or `SignedOut` (control_error.h) when there is no sign-in or the
// issuer refused the grant (auth.json is then removed). Every other failure
// is an error of its own and leaves auth.json as it was: the lock not had
// ("auth.json is locked"), the issuer unreachable or answering otherwise.
boost::asio::awaitable<base::Result<std::string>> refresh_sign_in();

// GET <control><path> with the fresh token as the bearer, asking for JSON;
// the address must be safe for a secret; "could not reach the control
// plane" when no answer came. The body only comes with a 2xx status.
boost::asio::awaitable<base::Result<HttpResponse>> signed_in_get(std::string path);

// "<issuer>/protocol/openid-connect/token", the issuer as given (a trailing
// "/" gives two).
std::string token_endpoint();

}  // namespace desktop::core
