// The Tailscale route: the share served on the tailnet, through `tailscale
// serve` with https when the tailnet can, else (or when serve fails) through
// a listener on the tailnet address that pipes to the share's port.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "qv/route/tailscale.h"

namespace qv::route {

// The class of `tailscale serve` failures: an error of kind Unsupported whose
// own sentence is "tailscale serve", its cause beneath.
inline constexpr const char* kServeFailure = "tailscale serve";
bool isServeFailure(const base::Error& e);

struct ServeOptions {
  std::chrono::milliseconds noAddress{20000};  // serve must show its address within this
  std::chrono::milliseconds drain{5000};       // output read after serve has ended
  std::chrono::milliseconds dialLocal{5000};
};

// Serves until `stop` is asked (the error then reads "stopped") or serving
// fails. `out` gets serve's lines and the "tailscale url: " line.
base::Error RunTailscale(std::stop_token stop, const std::string& to,
                         const std::function<void(const std::string&)>& out,
                         const ServeOptions& how = {});

// The parts, for tests.
base::Error runServe(std::stop_token stop, const Tailnet& t, const std::string& to,
                     const std::function<void(const std::string&)>& out, const ServeOptions& how);
base::Error forward(std::stop_token stop, const std::string& ip, const std::string& to,
                    const std::function<void(const std::string&)>& out, const ServeOptions& how);

}  // namespace qv::route
