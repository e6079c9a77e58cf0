// How requests reach the maker's services (the identity provider and the
// control plane): https everywhere, plain http only to this machine's
// loopback addresses; the certificates checked against the system's store,
// or the CA-file setting's; redirects never followed, so a token goes to the
// address it was meant for and nowhere else.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http/http_client.h"

namespace qv::account {

// The setting naming a file of PEM certificates that the maker's services'
// certificates are checked against in place of the system's store.
inline constexpr const char* kCAFileSetting = "QUORVEL_CA_FILE";

// Whether a token may be sent to the address: https, or http to localhost,
// 127.0.0.0/8 or ::1; otherwise why not.
base::Status CheckAddress(const std::string& url);

// The request under the context (its deadline shortens the request's own time
// limit, its cancellation ends it), after the address check.
base::Result<base::http::Response> Send(base::http::Request request, const base::Context& ctx);

// A POST of the form fields (content-type application/x-www-form-urlencoded).
base::Result<base::http::Response> postForm(
    const base::Context& ctx, std::chrono::milliseconds timeout, const std::string& url,
    const std::vector<std::pair<std::string, std::string>>& fields, size_t maxBody = 1 << 20);

}  // namespace qv::account
