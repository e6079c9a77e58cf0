// Renaming a machine of the account: PATCH <control>/api/machines/<slug>
// with {"name": text}, or {"name": null} to give it back its hostname.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "desktop/records/machine.h"

namespace desktop::core {

// The machine as the control plane answers it. A slug outside
// ^[a-z0-9-]{1,64}$ is refused before anything is sent, so that the token
// never travels with an address it could change.
boost::asio::awaitable<base::Result<records::Machine>> rename_machine(
    std::string slug, std::optional<std::string> name);

// The body of the request.
std::string rename_machine_body(const std::optional<std::string>& name);
// The error of an answer other than 200, from its status and body.
base::Error rename_machine_error(int status, std::string_view body);

}  // namespace desktop::core
