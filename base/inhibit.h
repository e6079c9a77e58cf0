// Holding this system awake: a `systemd-inhibit --what=sleep:idle` child
// whose command runs until its standard input closes. The hold counts as
// taken only once systemd-inhibit has started that command (without a
// system bus it exits 1 at once). It ends when released, and with this
// process even when it is killed: the child dies with the thread that holds
// it, and its command sees its input, a pipe only we write, close.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base {

// systemd-inhibit's command line (looked up on PATH), naming who holds and why.
std::vector<std::string> inhibit_args(std::string_view who, std::string_view why);

// Takes the hold: the function that ends it (and waits for the child to go),
// or why it could not be taken within `limit`.
Result<std::function<void()>> inhibit_hold(
    std::string_view who, std::string_view why,
    std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace base
